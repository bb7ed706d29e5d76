; Installer script of one Sundrift screensaver, compiled by Tools/InnoSetup/ISCC.
; The builder passes the project's texts as /d defines and writes
; ImageFileList.inc, Credits.txt, ScreenSaverQuotes.txt and
; ScreenSaverWebPage.url beside this script.

#ifndef SSNAME
#error SSNAME is not defined: run this script through the builder.
#endif
#ifndef SDREXEDIR
#error SDREXEDIR is not defined: run this script through the builder.
#endif

[Setup]
AppName={#SSLONGNAME}
AppVersion={#SSVERSION}
AppPublisher={#SSCOMPANY}
AppId={#SSIDNAME}
#ifdef SSURL
AppPublisherURL={#SSURL}
#endif
DefaultDirName={#SSNAME}
OutputDir={#OUTPUTDIR}
OutputBaseFilename={#SSNAME}-{#SSVERSION}-setup

[Messages]
WelcomeLabel2={#EXTRAINTRO}
FinishedLabel={#EXTRAFINISH}

[Files]
; The display program is installed as "ss" + the ID name, its help page as
; "<ID name>.html" (the flags saverprogram and saverhelp): each screensaver
; is a program of its own, with its own settings file.
Source: "{#SDREXEDIR}/Sundrift"; DestDir: "{app}"; Flags: ignoreversion saverprogram
; The libraries and Qt plugins the display program carries, and the qt.conf
; that points Qt at them: a program that needs only the system's has none.
Source: "{#SDREXEDIR}/qt.conf"; DestDir: "{app}"; Flags: ignoreversion skipifsourcedoesntexist
Source: "{#SDREXEDIR}/lib/*"; DestDir: "{app}/lib"; Flags: ignoreversion recursesubdirs skipifsourcedoesntexist
Source: "{#SDREXEDIR}/plugins/*"; DestDir: "{app}/plugins"; Flags: ignoreversion recursesubdirs skipifsourcedoesntexist
Source: "{#SDREXEDIR}/Sundrift.html"; DestDir: "{app}"; Flags: ignoreversion saverhelp
Source: "{#SSCREDITSFILE}"; DestDir: "{app}/QavMedia"; Flags: ignoreversion
#ifdef SSFILE
Source: "{#SSFILE}"; DestDir: "{app}"; Flags: ignoreversion
#endif
#include "ImageFileList.inc"
