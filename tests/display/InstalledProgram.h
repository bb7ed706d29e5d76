#pragma once
// The built display program copied into a folder of its own, with the media
// folder it looks for beside it: a picture folder and one quote book. For
// tests that run the real program.

#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>
#include <sys/stat.h>

namespace sd::test {

inline QString BuiltProgram()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../display/Sundrift"));
}

// The copy's path, or empty when it could not be made. Pictures go into
// app/QavMedia/DefaultImages.
inline std::string InstallProgram(TempDir& dir)
{
    const std::string program = dir.MakeDir("app") + "/Sundrift";
    if (!QFile::copy(BuiltProgram(), QString::fromStdString(program)))
        return {};
    ::chmod(program.c_str(), 0755);
    dir.MakeDir("app/QavMedia/DefaultImages");
    dir.Write("app/QavMedia/Books/Sayings.txt",
        "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\nSecond saying.\r\n");
    return program;
}

} // namespace sd::test
