[Setup]
AppName={#A}
#include "1.inc"
[Files]
Source: "a;b""c{{d"; DestDir: {app}\x\..\..\y
#ifdef B
Source: q; DestDir: {app}; DestName: n
#else
#error e
#endif
