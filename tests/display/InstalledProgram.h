#pragma once
// The built display program copied into a folder of its own, with the media
// folder it looks for beside it: a picture folder and one quote book. For
// tests that run the real program.

#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::test {

inline QString BuiltProgram()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../display/Sundrift"));
}

// Why the built program cannot run from a copy here; empty when it can: the
// copy and what the test puts beside it need room in the temp folder.
inline std::string InstalledProgramUnavailable()
{
    const QFileInfo built(BuiltProgram());
    if (!built.exists())
        return "the display program is not built";
    return TempSpaceShort(2 * static_cast<std::uintmax_t>(built.size()) + (64 << 20));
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

// The program with one photograph among its pictures: a colour gradient
// (many colours, always blue 160, so text colours stand apart from it).
inline std::string InstallProgramWithPhoto(TempDir& dir)
{
    const std::string program = InstallProgram(dir);
    QImage photo(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 480, 160));
    if (program.empty()
        || !photo.save(
            QString::fromStdString(dir / "app/QavMedia/DefaultImages/gradient.jpg"), "JPEG", 95))
        return {};
    return program;
}

// The program with its photograph, and a home and a private runtime folder
// for the user who runs it. program is empty when it could not be made.
struct UserInstall {
    std::string program;
    std::string home;
    std::string runtime;

    explicit UserInstall(TempDir& dir)
        : program(InstallProgramWithPhoto(dir))
        , home(dir.MakeDir("home"))
        , runtime(dir.MakeDir("run"))
    {
        ::chmod(runtime.c_str(), 0700);
    }
    // The test's environment with the user's folders.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
        return env;
    }
};

} // namespace sd::test
