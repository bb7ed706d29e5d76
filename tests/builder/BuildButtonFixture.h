#pragma once
// A builder main form with its options and progress dialogs, a filled-in
// project of one picture, and a compiler that is a shell script of the
// test's: the ground of the tests of "Build ScreenSaver Now".

#include "builder/qt/MainFormUnit.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "platform/qt/Shell.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

class NoShell : public sd::platform::Shell {
public:
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string&, sd::platform::OpenFailed) override { return true; }
};

// A form with its dialogs whose compiler is a shell script of the test's.
class BuildButtonTest : public testing::Test {
protected:
    BuildButtonTest()
    {
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
        dir.Write("prog/Tools/Model/SDRBuilderTemplate_SS.iss", "; template\r\n");
        form = std::make_unique<TMainForm>(dir / "prog/");
        form->SetOptionsForm(new TOptionsForm(form.get(), form.get()));
        form->StartUp();
        progress = std::make_unique<TProgressForm>(form.get());
        form->SetProgressForm(progress.get());
        form->acEdit_SS_NameShort->setText(QStringLiteral("Sunny"));
        form->acEdit_SS_LongLabel->setText(QStringLiteral("Sunny Days"));
        form->acEdit_SS_NameCompany->setText(QStringLiteral("Acme"));
        form->AdvMemoInput->setPlainText(QStringLiteral("Q1\nQ2"));
        form->AddImageFile(dir.Write("pics/a.jpg", "a"));
        form->show();
    }
    ~BuildButtonTest() override { progress.reset(); }

    // The compiler: a script that writes its arguments to "ran", then body.
    void Compiler(const std::string& body)
    {
        const std::string path = dir.Write("prog/Tools/InnoSetup/ISCC",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir / "ran" + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    bool Ran() const { return std::filesystem::exists(dir / "ran"); }
    std::string View() const { return progress->LogText(); }

    sd::test::FakeMachine machine;
    NoShell shell;
    sd::platform::ScopedOverride<sd::platform::Shell> useShell { shell };
    sd::test::TempDir dir;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TProgressForm> progress;
};
