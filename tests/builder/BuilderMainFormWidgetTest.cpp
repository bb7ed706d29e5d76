/*
 * Drives the builder's main form and its options dialog through their Qt widgets, against a
 * temporary program and data folder. It covers settings save and load, the operations log, the
 * caption and status, shell commands, single-instance handling, window messages, close handling,
 * editor keys and the find dialog. Message boxes, folder lookups and the clock's date come from a
 * FakeMachine. RecordingShell replaces the shell for the fixture's lifetime. Start builds a form,
 * gives it an options form and runs StartUp. Dialogs that would block are answered by a zero-delay
 * QTimer, which fires once the dialog's own event loop runs.
 */
#include "builder/qt/MainFormUnit.h"

#include "builder/core/BuilderVersion.h"
#include "builder/qt/MemoFindDialog.h"
#include "builder/qt/OptionsFormUnit.h"
#include "platform/core/QtText.h"
#include "platform/qt/Shell.h"
#include "platform/qt/SingleInstance.h"
#include "storage/qt/rsPropSaver.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/TempDir.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// Every expected log line is built from this date text, so the fake services must report exactly
// it.
const std::string kDate = "Tuesday November 14, 2023 at 10:13 PM";
// Start-up writes this banner to the log once per run; a second run adds another, as the
// second-copy test expects.
const std::string kBanner = "::: [ Starting SdrBuilder v.1.0.0 on " + kDate + " ] :::";

// StartProgram always fails with -1. OpenDocument records each path in order and returns opens, so
// a test can make every open fail.
class RecordingShell : public sd::platform::Shell {
public:
    std::vector<std::string> opened;
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string& path, sd::platform::OpenFailed) override
    {
        opened.push_back(path);
        return opens;
    }
    bool opens = true;
};

// The events go straight to the widget with sendEvent, so the widget needs no window focus to
// receive them.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
    // Released with the modifiers: Qt keeps the last key event's modifiers
    // as the keyboard's state, which selection commands read.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

class MainFormTest : public testing::Test {
protected:
    MainFormTest()
    {
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir / "docs";
        dir.MakeDir("docs");
        dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
        dir.Write("prog/ProjectData/Template.sdrproject", "<x/>");
        // A single tool file, so ToolFiles is expected to hold exactly one record, whose name
        // value is Resize.
        dir.Write("prog/Tools/resize.tool", "@name=Resize\n");
    }

    // A main form with its options dialog, started up.
    std::unique_ptr<TMainForm> Start()
    {
        // The options form is set before StartUp. The settings round trip keeps the same order,
        // setting it before LoadSettings.
        auto form = std::make_unique<TMainForm>(prog);
        form->SetOptionsForm(new TOptionsForm(form.get(), form.get()));
        form->StartUp();
        return form;
    }

    std::string Ini() const { return ReadAll(dir / "data/SdrBuilder.ini"); }
    std::string Log() const { return ReadAll(dir / "data/OperationsLog.txt"); }

    sd::test::FakeMachine machine;
    RecordingShell shell;
    // Declared after shell, so the override is built after the shell it points to and undone
    // before that shell is destroyed.
    sd::platform::ScopedOverride<sd::platform::Shell> useShell { shell };
    TempDir dir;
    std::string prog = dir / "prog/";
};

} // namespace

TEST_F(MainFormTest, FirstStartShowsTheDesignedSettings)
{
    auto form = Start();
    TOptionsForm* options = form->OptionsForm();
    // With no settings file, start-up uses the designed values shown in the dialog and reports
    // nothing.
    EXPECT_TRUE(machine.messages.shown.empty()) << "a missing settings file is no error";
    EXPECT_TRUE(form->Started());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/ProjectData"));
    EXPECT_EQ(ReadAll(dir / "data/ProjectData/Template.sdrproject"), "<x/>");
    EXPECT_EQ(options->ComboBoxAfterScriptDoneProgress->currentIndex(), 1);
    EXPECT_EQ(options->ComboBox_FilenameDisplayMode->currentIndex(), 2);
    EXPECT_TRUE(options->CheckBoxShowMainTabHelpPanels->isChecked());
    EXPECT_TRUE(options->CheckBoxShowFrontPathParts->isChecked());
    EXPECT_FALSE(options->CheckBox_FirstUse->isChecked()) << "first use has run";
    EXPECT_EQ(options->OptionTreePageControl->currentWidget(), options->TabSheet_UserInterface);
    EXPECT_EQ(form->MainPageControl->currentWidget(), form->TabSheetIntro);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Sdr Builder"));
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(form->ModifiedPanelText(), "");
    EXPECT_EQ(form->ToolFiles().Count(), 1);
    EXPECT_EQ(form->ToolFiles().Record(0)->GetValue("name"), "Resize");
    // The log holds only the banner, and the options page shows the same text without its CRLF.
    EXPECT_EQ(Log(), kBanner + "\r\n");
    EXPECT_EQ(options->RichEditLog->toPlainText(), sd::ToQ(kBanner));
    // Start-up itself writes no settings file.
    EXPECT_FALSE(std::filesystem::exists(dir / "data/SdrBuilder.ini")) << "nothing saved yet";

    EXPECT_TRUE(form->ButtonDoAll->isEnabled());
    for (QAction* now : { form->ExitItem, form->OptionsandPreferencesItem, form->HelpContentsItem,
             form->UpdateCheckItem, form->VisitHomepageItem, form->VisitForumItem,
             form->NewClientAccountItem, form->LoadClientAccountItem, form->SaveClientAccountItem,
             form->SaveClientAccountAsItem })
        EXPECT_TRUE(now->isEnabled()) << sd::FromQ(now->text());

    // The log still holds a single banner afterwards, so the second call wrote nothing.
    form->StartUp(); // a second call does nothing
    // Destroying the form appends the end line and a blank line to the log.
    form.reset();
    EXPECT_EQ(Log(), kBanner + "\r\n::: [ Program ends on " + kDate + " ] :::\r\n\r\n");
}

TEST_F(MainFormTest, EveryStoredKeyRoundTripsWithItsDefault)
{
    // Each entry names a section, the exact line that section holds for the designed value, a
    // change to make, and a check that the change survived a save and a reload.
    struct Key {
        const char* section;
        const char* line; // as the settings file holds it with the designed value
        std::function<void(TMainForm&)> change;
        std::function<bool(TMainForm&)> changed;
    };
    auto opt = [](TMainForm& f) { return f.OptionsForm(); };
    const std::vector<Key> keys {
        { "MainForm.rsPropSaver", "MRUFiles.pFFiles=",
            [](TMainForm& f) {
                f.findChild<QObject*>(QStringLiteral("MRUFiles"))
                    ->setProperty("pFFiles",
                        QStringList {
                            QStringLiteral("/p/a.sdrproject"), QStringLiteral("/p/b.sdrproject") });
            },
            [](TMainForm& f) {
                return f.findChild<QObject*>(QStringLiteral("MRUFiles"))
                           ->property("pFFiles")
                           .toStringList()
                    == QStringList { QStringLiteral("/p/a.sdrproject"),
                           QStringLiteral("/p/b.sdrproject") };
            } },
        { "MainForm.rsPropSaver", "MainPageControl.ActivePage=\"TabSheetIntro\"",
            [](TMainForm& f) { f.MainPageControl->setCurrentWidget(f.TabSheetQuotes); },
            [](TMainForm& f) { return f.MainPageControl->currentWidget() == f.TabSheetQuotes; } },
        { "MainForm.rsPropSaver", "acEdit_SS_NameCompany.Text=",
            [](TMainForm& f) { f.acEdit_SS_NameCompany->setText(QStringLiteral("Acme & Co")); },
            [](TMainForm& f) {
                return f.acEdit_SS_NameCompany->text() == QStringLiteral("Acme & Co");
            } },
        { "MainForm.rsPropSaver", "acEdit_SS_InstallMessage.Text=",
            [](TMainForm& f) { f.acEdit_SS_InstallMessage->setText(QStringLiteral("Hi\\nthere")); },
            [](TMainForm& f) {
                return f.acEdit_SS_InstallMessage->text() == QStringLiteral("Hi\\nthere");
            } },
        { "MainForm.rsPropSaver", "acEdit_SS_Url.Text=",
            [](TMainForm& f) { f.acEdit_SS_Url->setText(QStringLiteral("https://example.org/")); },
            [](TMainForm& f) {
                return f.acEdit_SS_Url->text() == QStringLiteral("https://example.org/");
            } },
        { "MainForm.rsPropSaver", "AdvMemoCredits.Lines=",
            [](TMainForm& f) {
                f.AdvMemoCredits->setPlainText(QStringLiteral("Made by me\n\nThanks"));
            },
            [](TMainForm& f) {
                return f.AdvMemoCredits->toPlainText() == QStringLiteral("Made by me\n\nThanks");
            } },
        { "MainForm.rsPropSaver", "acEdit_SS_FinishMessage.Text=",
            [](TMainForm& f) { f.acEdit_SS_FinishMessage->setText(QStringLiteral("Bye")); },
            [](TMainForm& f) {
                return f.acEdit_SS_FinishMessage->text() == QStringLiteral("Bye");
            } },
        { "OptionsForm.rsPropSaver", "ComboBoxAfterScriptDoneProgress.ItemIndex=1",
            [&](TMainForm& f) { opt(f)->ComboBoxAfterScriptDoneProgress->setCurrentIndex(0); },
            [&](TMainForm& f) {
                return opt(f)->ComboBoxAfterScriptDoneProgress->currentIndex() == 0;
            } },
        { "OptionsForm.rsPropSaver", "CheckBox_FirstUse.Checked=\"False\"",
            [&](TMainForm& f) { opt(f)->CheckBox_FirstUse->setChecked(true); },
            [&](TMainForm& f) { return opt(f)->CheckBox_FirstUse->isChecked(); } },
        { "OptionsForm.rsPropSaver", "CheckBoxShowMainTabHelpPanels.Checked=\"True\"",
            [&](TMainForm& f) { opt(f)->CheckBoxShowMainTabHelpPanels->setChecked(false); },
            [&](TMainForm& f) {
                // Loading the help-panel option also hides the panels, checked here through
                // PanelHelp_Quotes.
                return !opt(f)->CheckBoxShowMainTabHelpPanels->isChecked()
                    && f.PanelHelp_Quotes->isHidden();
            } },
        { "OptionsForm.rsPropSaver", "OptionTreePageControl.ActivePage=\"TabSheet_UserInterface\"",
            [&](TMainForm& f) {
                opt(f)->OptionTreePageControl->setCurrentWidget(opt(f)->TabSheet_OperationsLog);
            },
            [&](TMainForm& f) {
                return opt(f)->OptionTreePageControl->currentWidget()
                    == opt(f)->TabSheet_OperationsLog;
            } },
        { "OptionsForm.rsPropSaver", "ComboBox_FilenameDisplayMode.ItemIndex=2",
            [&](TMainForm& f) { opt(f)->ComboBox_FilenameDisplayMode->setCurrentIndex(5); },
            [&](TMainForm& f) {
                return opt(f)->ComboBox_FilenameDisplayMode->currentIndex() == 5;
            } },
        { "OptionsForm.rsPropSaver", "CheckBoxShowFrontPathParts.Checked=\"True\"",
            [&](TMainForm& f) { opt(f)->CheckBoxShowFrontPathParts->setChecked(false); },
            [&](TMainForm& f) { return !opt(f)->CheckBoxShowFrontPathParts->isChecked(); } },
    };

    {
        auto form = Start();
        form->SaveSettings();
        const std::string ini = Ini();
        for (const Key& key : keys) {
            // A section is found by its header line. Its body runs to the next "\r\n[" or, when
            // there is none, to the end: next is then npos, and substr stops at the end of the
            // string.
            const size_t section = ini.find(std::string("[") + key.section + "]\r\n");
            ASSERT_NE(section, std::string::npos) << key.section;
            const size_t next = ini.find("\r\n[", section + 1);
            const std::string body = ini.substr(section, next - section);
            // The CRLF on both sides makes the whole line match. "acEdit_SS_Url.Text=" therefore
            // matches only an empty value, not a prefix of a longer one. Booleans are quoted, item
            // indexes are not, and an empty text has nothing after "=".
            EXPECT_NE(body.find(std::string("\r\n") + key.line + "\r\n"), std::string::npos)
                << key.line << "\n"
                << body;
            // Every section also stores its form's placement.
            EXPECT_NE(body.find("\r\nFormPlacement=\""), std::string::npos) << key.section;
        }
        for (const Key& key : keys)
            key.change(*form);
        form->SaveSettings();
    }
    // Loaded as start-up loads them (start-up itself would act on the
    // first-use flag and clear it).
    TMainForm again(prog);
    again.SetOptionsForm(new TOptionsForm(&again, &again));
    // InitFolders runs first, as in start-up, to set the folder the settings are read from.
    again.InitFolders();
    again.LoadSettings();
    for (const Key& key : keys)
        EXPECT_TRUE(key.changed(again)) << key.line;
    EXPECT_TRUE(machine.messages.shown.empty());
}

TEST_F(MainFormTest, ADamagedSettingsFileLoadsWhatItCan)
{
    // Junk bytes, an index given as "three", an unquoted False, a line without "=", an unclosed
    // section header, then 100000 NUL bytes. The expected result is one error message, the
    // unquoted False still read, the bad index left at the designed 2, the options applied, and
    // the project unmodified.
    std::string ini = std::string("\x01\x02garbage\x00\x7f\r\n", 13)
        + "[OptionsForm.rsPropSaver]\r\n"
          "ComboBox_FilenameDisplayMode.ItemIndex=\"three\"\r\n"
          "CheckBoxShowFrontPathParts.Checked=False\r\n"
          "CheckBoxShowMainTabHelpPanels.Checked=False\r\n"
          "no equals sign here\r\n[MainForm.rsPropSaver\r\n"
          "acEdit_SS_Url.Text=\"https://example.org/\"\r\n";
    ini.append(std::string(100000, '\0'));
    dir.Write("data/SdrBuilder.ini", ini);
    auto form = Start();
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text, "ERROR: settings could not be loaded.");
    EXPECT_FALSE(form->OptionsForm()->CheckBoxShowFrontPathParts->isChecked());
    EXPECT_EQ(form->OptionsForm()->ComboBox_FilenameDisplayMode->currentIndex(), 2);
    EXPECT_TRUE(form->PanelHelp_Information->isHidden()) << "the options are applied all the same";
    EXPECT_FALSE(form->Modified());
}

TEST_F(MainFormTest, OptionsDialogSavesFirstAndCancelRestores)
{
    auto form = Start();
    TOptionsForm* options = form->OptionsForm();
    std::string iniWhenShown;
    // This runs inside the dialog's event loop, after ShowOptionsDialog has saved the settings and
    // shown the dialog.
    QTimer::singleShot(0, options, [&] {
        iniWhenShown = Ini();
        options->ComboBox_FilenameDisplayMode->setCurrentIndex(4);
        form->acEdit_SS_NameCompany->setText(QStringLiteral("changed meanwhile"));
        options->ButtonCancelClick();
    });
    form->ShowOptionsDialog();
    EXPECT_NE(iniWhenShown.find("ComboBox_FilenameDisplayMode.ItemIndex=2"), std::string::npos)
        << "saved before the dialog shows";
    EXPECT_EQ(options->ComboBox_FilenameDisplayMode->currentIndex(), 2);
    // The company name, edited on the main form while the dialog was open, also goes back to its
    // value from when the dialog opened.
    EXPECT_EQ(form->acEdit_SS_NameCompany->text(), QString());
    EXPECT_FALSE(options->isVisible());

    // Cancel with nothing changed leaves the project unmodified.
    form->SetModified(false);
    QTimer::singleShot(0, options, [&] { static_cast<QDialog*>(options)->reject(); });
    form->ShowOptionsDialog();
    EXPECT_FALSE(form->Modified());

    // Apply shows the effect at once and saves nothing; Accept saves.
    const std::string before = Ini();
    options->CheckBoxShowMainTabHelpPanels->setChecked(false);
    options->ButtonApplyClick();
    for (QFrame* panel : { form->PanelHelp_Information, form->PanelHelp_Images,
             form->PanelHelp_Quotes, form->PanelHelp_Credits })
        EXPECT_TRUE(panel->isHidden()) << sd::FromQ(panel->objectName());
    EXPECT_EQ(Ini(), before);
    QTimer::singleShot(0, options, [&] { options->ButtonAcceptClick(); });
    // exec is called directly, skipping ShowOptionsDialog's save, so the new value in the file can
    // only come from Accept.
    options->exec();
    EXPECT_NE(Ini().find("CheckBoxShowMainTabHelpPanels.Checked=\"False\""), std::string::npos);
}

TEST_F(MainFormTest, TheLogPageMirrorsAndClearsTheLog)
{
    dir.Write("data/OperationsLog.txt", "older line\r\n");
    auto form = Start();
    TOptionsForm* options = form->OptionsForm();
    for (int i = 0; i < 200; ++i)
        form->LogLine("line " + std::to_string(i));
    // The older line, the banner and the 200 logged lines give 1 + 1 + 200 = 202 blocks.
    EXPECT_EQ(options->RichEditLog->document()->blockCount(), 202);
    EXPECT_TRUE(options->RichEditLog->toPlainText().startsWith(
        QStringLiteral("older line\n") + sd::ToQ(kBanner)));
    options->show();
    // Opening the log page moves the cursor to the end and scrolls down, so the newest line is in
    // view.
    options->OptionTreePageControl->setCurrentWidget(options->TabSheet_OperationsLog);
    EXPECT_TRUE(options->RichEditLog->textCursor().atEnd());
    EXPECT_GT(options->RichEditLog->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(
        options->RichEditLog->viewport()->rect().contains(options->RichEditLog->cursorRect()))
        << "the last line is in view";

    // The first popup action clears both the file and the page. Later lines go to the emptied file
    // without a new banner.
    options->PopupMenuOperationsLog->actions().at(0)->trigger();
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(options->RichEditLog->toPlainText().isEmpty());
    form->LogLine("after clearing");
    EXPECT_EQ(Log(), "after clearing\r\n");
    options->hide();
}

TEST_F(MainFormTest, CaptionStatusAndShellCommands)
{
    auto form = Start();
    // The caption shows the file's base name only up to its first dot: "My.Show" gives "My", and
    // ".hidden" gives an empty name.
    form->SetCurrentProjectFile("/p/My.Show.sdrproject");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Sdr Builder - My"));
    form->SetCurrentProjectFile("/p/.hidden.sdrproject");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Sdr Builder - "));

    form->ShowStatus("busy");
    form->acEdit_SS_NameShort->setText(QStringLiteral("x")); // an edit marks the project modified
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(form->ModifiedPanelText(), "Modified");
    // The edit also cleared the status text set just before it.
    EXPECT_EQ(form->StatusText(), "");
    form->SetModified(false);
    EXPECT_EQ(form->ModifiedPanelText(), "") << "the mark goes once the project is saved";

    // The expected opens, in order: the output folder, the help file beside the program, the
    // homepage and the forum.
    const std::vector<std::string> targets { dir / "data/OutputBuilds", prog + "SdrBuilder.html",
        kHomepageAddress, kForumAddress };
    const auto openAll = [&] {
        shell.opened.clear();
        machine.messages.shown.clear();
        form->ButtonBrowseCreatedFiles->click();
        form->HelpContentsItem->trigger();
        form->VisitHomepageItem->trigger();
        form->VisitForumItem->trigger();
        EXPECT_EQ(shell.opened, targets);
    };
    openAll();
    EXPECT_TRUE(machine.messages.shown.empty());
    // Where nothing opens them, each is named so the user can open it by hand.
    const auto expectEachTold = [&] {
        ASSERT_EQ(machine.messages.shown.size(), targets.size());
        for (const std::string& target : targets) {
            const auto naming = std::count_if(machine.messages.shown.begin(),
                machine.messages.shown.end(), [&](const sd::platform::MessageRequest& shown) {
                    // The message must show the target on a line of its own, under the program's
                    // caption, and exactly one message may name each target.
                    return shown.text.find("\n" + target + "\n") != std::string::npos
                        && shown.caption == "SDR Builder";
                });
            EXPECT_EQ(naming, 1) << target;
        }
    };
    shell.opens = false;
    openAll();
    expectEachTold();
    shell.opens = true;
    // The same where the production shell starts the desktop's opener and
    // it fails: each is told once it has.
    {
        // The default shell starts the fake opener, which fails. The failure is reported later, so
        // the test waits until no opener is being watched.
        sd::test::FakeOpener opener(sd::test::kOpenerThatFails);
        sd::platform::ScopedOverride<sd::platform::Shell> realShell {
            sd::platform::DefaultService<sd::platform::Shell>()
        };
        machine.messages.shown.clear();
        form->ButtonBrowseCreatedFiles->click();
        form->HelpContentsItem->trigger();
        form->VisitHomepageItem->trigger();
        form->VisitForumItem->trigger();
        ASSERT_TRUE(sd::test::WaitFor(
            [&] { return sd::platform::OpenersWatchedCount() == 0; }));
        // Delivers the failure reports queued by the watcher before they are counted.
        QCoreApplication::processEvents();
        expectEachTold();
    }

    EXPECT_TRUE(form->PanelImagePreview->isHidden());
    // Choosing the third top-level tree item switches to the images page and shows the preview
    // panel.
    form->MainTreeTreeView->setCurrentItem(form->MainTreeTreeView->topLevelItem(2));
    EXPECT_EQ(form->MainPageControl->currentWidget(), form->TabSheet_Images);
    EXPECT_FALSE(form->PanelImagePreview->isHidden());
}

TEST_F(MainFormTest, ASecondCopyLogsItsRunAndStaysHidden)
{
    TempDir sockets;
    ::chmod(sockets.path().c_str(), 0700);
    auto first = std::make_unique<TMainForm>(prog);
    first->SetOptionsForm(new TOptionsForm(first.get(), first.get()));
    // false means this form is not a second copy; it goes on to start and show as usual.
    EXPECT_FALSE(first->CheckOneInstance({}, sockets.path()));
    first->StartUp();
    first->show();

    {
        auto second = std::make_unique<TMainForm>(prog);
        second->SetOptionsForm(new TOptionsForm(second.get(), second.get()));
        // The first copy answers from this thread's event loop, so the
        // second one's check (its socket alone) runs on a thread of its own.
        std::atomic<bool> checked = false;
        bool isSecond = false;
        std::thread check([&] {
            // The second copy hands its arguments to the first and learns that it is the second
            // copy.
            isSecond = second->CheckOneInstance({ "--anything" }, sockets.path());
            checked = true;
        });
        sd::test::WaitFor([&] { return checked.load(); });
        check.join();
        EXPECT_TRUE(isSecond);
        // The second copy's start-up still logs its own banner, but it never shows its window.
        // Leaving this scope destroys it, which adds the only end line the log expects.
        second->StartUp();
        EXPECT_FALSE(second->isVisible());
    }
    // The first copy shows the activation message once its event loop has taken the second copy's
    // call.
    ASSERT_TRUE(sd::test::WaitFor([&] {
        return first->StatusText()
            == "You have attempted to start a second instance; activating first.";
    }));
    EXPECT_EQ(Log(),
        kBanner + "\r\n" + kBanner + "\r\n::: [ Program ends on " + kDate + " ] :::\r\n\r\n");
}

TEST_F(MainFormTest, ACopyThatTookTheNameLaterIsActivatedUntilItsCloseIsAccepted)
{
    using Role = sd::platform::SingleInstance::Role;
    TempDir sockets;
    ::chmod(sockets.path().c_str(), 0700);
    // A later copy's start, on a thread of its own: the form answers from
    // this thread's event loop.
    const auto startElsewhere = [&](std::chrono::milliseconds answerTimeout) {
        // Atomic because the other thread sets it while WaitFor polls it and runs this thread's
        // event loop, where the form answers.
        std::atomic<Role> role = Role::NotStarted;
        std::thread other([&] {
            sd::platform::SingleInstance copy("Fernquill");
            copy.SetSocketFolder(sockets.path());
            copy.SetAnswerTimeout(answerTimeout);
            role = copy.Start({ "--anything" });
        });
        sd::test::WaitFor([&] { return role != Role::NotStarted; });
        other.join();
        return role.load();
    };
    // The copy that holds the name does not answer (it is stopped, say).
    sd::platform::SingleInstance probe("Fernquill");
    probe.SetSocketFolder(sockets.path());
    const int holder = ::open(probe.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // The exclusive lock, held through this open descriptor, makes the name look taken by a copy
    // that never answers.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto form = std::make_unique<TMainForm>(prog);
    form->SetOptionsForm(new TOptionsForm(form.get(), form.get()));
    sd::platform::SingleInstance& instance = form->OneInstanceComponent();
    // A short answer timeout lets the check against the silent holder end quickly.
    instance.SetAnswerTimeout(std::chrono::milliseconds(200));
    EXPECT_FALSE(form->CheckOneInstance({}, sockets.path()));
    // With the holder silent, the form neither becomes the first copy nor hands itself over; it
    // runs alone.
    EXPECT_EQ(instance.role(), Role::Alone);
    form->StartUp();
    form->show();

    // That copy gone, this one takes the name and is activated by a start.
    ::close(holder);
    // Taking over the name happens in the event loop after the lock is released, so the test waits
    // for it.
    ASSERT_TRUE(sd::test::WaitFor([&] { return instance.role() == Role::First; }));
    EXPECT_EQ(startElsewhere(sd::test::kPatience), Role::Second);
    ASSERT_TRUE(sd::test::WaitFor([&] {
        return form->StatusText()
            == "You have attempted to start a second instance; activating first.";
    }));

    // Its close accepted, it is ending: a start is not handed to it, and
    // runs on its own while the name is still held.
    form->close();
    ASSERT_FALSE(form->isVisible());
    EXPECT_EQ(startElsewhere(std::chrono::milliseconds(500)), Role::Alone);
}

TEST_F(MainFormTest, WindowMessages)
{
    using sd::platform::WinMsg;
    // Close closes the form except when wParam is 98 and lParam is 98 or 0. User closes only for
    // the pair 98 and 99. Every case is reported as handled and leaves no session ending.
    const struct {
        WinMsg message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool closes;
    } cases[] = {
        { WinMsg::Close, 98, 98, false },
        { WinMsg::Close, 98, 0, false },
        { WinMsg::Close, 98, 99, true },
        { WinMsg::Close, 0, 0, true },
        { WinMsg::Close, 1, 99, true },
        { WinMsg::User, 98, 99, true },
        { WinMsg::User, 98, 1, false },
        { WinMsg::User, 1, 99, false },
        { WinMsg::User, 0, 0, false },
    };
    for (const auto& c : cases) {
        // A fresh form for each case, because a closing case leaves its form hidden.
        auto form = Start();
        form->show();
        const auto result = form->HandleWindowMessage(c.message, c.wParam, c.lParam);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(form->isVisible(), !c.closes)
            << static_cast<int>(c.message) << " " << c.wParam << " " << c.lParam;
        EXPECT_FALSE(form->SessionEnding());
    }
    auto form = Start();
    // QueryEndSession answers 1 and marks the session as ending, without asking the user anything.
    EXPECT_EQ(form->HandleWindowMessage(WinMsg::QueryEndSession, 0, 0).result, 1);
    EXPECT_TRUE(form->SessionEnding());
    EXPECT_TRUE(machine.messages.shown.empty());
}

TEST_F(MainFormTest, CloseQueryAsksOrSavesAtSessionEnd)
{
    const std::string project = dir / "docs/Mine.sdrproject";
    auto modifiedForm = [&] {
        auto form = Start();
        form->SetCurrentProjectFile(project);
        form->acEdit_SS_NameShort->setText(QStringLiteral("changed"));
        form->show();
        return form;
    };

    // Cancel: still open, still modified, nothing written.
    auto form = modifiedForm();
    // The fake message box answers from this list, so the save question gets Cancel.
    machine.messages.answers = { sd::platform::MsgResult::Cancel };
    form->ExitItem->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Modified());
    EXPECT_FALSE(std::filesystem::exists(project));
    EXPECT_FALSE(std::filesystem::exists(dir / "data/SdrBuilder.ini"));
    form.reset();

    // The session was to end but did not: the close saves without a question.
    form = modifiedForm();
    machine.messages.shown.clear();
    // After the query, a close saves the project and the settings without a question.
    form->HandleWindowMessage(sd::platform::WinMsg::QueryEndSession, 0, 0);
    form->HandleWindowMessage(sd::platform::WinMsg::Close, 0, 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(machine.messages.shown.empty());
    EXPECT_NE(ReadAll(project).find("changed"), std::string::npos);
    EXPECT_NE(Ini().find("[MainForm.rsPropSaver]"), std::string::npos);
    form.reset();

    // The session ends: no question, nothing saved, the event loop is told to end.
    std::filesystem::remove(project);
    form = modifiedForm();
    int loopResult = -1;
    // Queued so that EndSession runs inside the loop below. The loop returning 0 rather than the
    // timer's 7 shows that the end stopped it.
    QTimer::singleShot(0, form.get(), [&] { form->EndSession(); });
    QEventLoop loop;
    // Only against a hang: the end comes from the queued call above.
    QTimer::singleShot(60000, &loop, [&] { loop.exit(7); });
    loopResult = loop.exec();
    EXPECT_EQ(loopResult, 0);
    EXPECT_TRUE(form->SessionEnding());
    EXPECT_TRUE(machine.messages.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(project));
    form.reset();
    // The end asked the application to quit. No application loop runs here
    // to take that request, which would end every later loop at once (a
    // repeated run's): one runs to take it.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(MainFormTest, GridAndQuotesEditorKeys)
{
    auto form = Start();
    form->show();
    for (const char* name : { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg" })
        form->AddImageFile(dir.Write(std::string("pics/") + name, "x"));
    // One row removes without a question, whatever modifiers are held.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> removers[] = {
        { Qt::Key_Delete, Qt::NoModifier },
        { Qt::Key_D, Qt::NoModifier },
        { Qt::Key_D, Qt::ShiftModifier },
        { Qt::Key_D, Qt::ControlModifier },
    };
    int rows = 5;
    for (const auto& [key, modifiers] : removers) {
        // Row 0 is selected again before each key, so each key removes one row: 5 rows down to 1.
        form->NextGridImages->selectionModel()->select(form->NextGridImages->model()->index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        PressKey(form->NextGridImages, key, modifiers);
        EXPECT_EQ(form->NextGridImages->rowCount(), --rows) << key;
    }
    // Ctrl+A selects every row: 1 with one row left, 2 once another image is added.
    PressKey(form->NextGridImages, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->NextGridImages->selectionModel()->selectedRows().size(), 1);
    form->AddImageFile(dir.Write("pics/f.jpg", "x"));
    PressKey(form->NextGridImages, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->NextGridImages->selectionModel()->selectedRows().size(), 2);

    form->AdvMemoInput->setPlainText(QStringLiteral("one\ntwo"));
    PressKey(form->AdvMemoInput, Qt::Key_A, Qt::ControlModifier);
    // QTextCursor::selectedText returns line breaks as the paragraph separator character.
    EXPECT_EQ(form->AdvMemoInput->textCursor().selectedText(),
        QStringLiteral("one") + QChar::ParagraphSeparator + QStringLiteral("two"));
    PressKey(form->AdvMemoInput, Qt::Key_F, Qt::ControlModifier);
    // Ctrl+F in the quotes editor opens its find dialog.
    EXPECT_TRUE(form->AdvMemoFindDialog_Input->isVisible());
}

TEST_F(MainFormTest, QuotesPopupAndFind)
{
    auto form = Start();
    form->show();
    QGuiApplication::clipboard()->clear();
    // With an empty editor and a cleared clipboard, all editing items are off; Find and Select All
    // stay on.
    form->PopupMenu_TextInputPopup();
    for (QAction* item : { form->ItemInput_Undo, form->ItemInput_Redo, form->ItemInput_Copy,
             form->ItemInput_Cut, form->ItemInput_Delete, form->ItemInput_Paste })
        EXPECT_FALSE(item->isEnabled()) << sd::FromQ(item->text());
    EXPECT_TRUE(form->ItemInput_Find->isEnabled());
    EXPECT_TRUE(form->ItemInput_SelectAll->isEnabled());

    form->AdvMemoInput->setPlainText(QStringLiteral("Alpha beta\nbeta gamma"));
    form->ItemInput_SelectAll->trigger();
    form->ItemInput_Copy->trigger();
    form->PopupMenu_TextInputPopup();
    for (QAction* item : { form->ItemInput_Copy, form->ItemInput_Cut, form->ItemInput_Delete })
        EXPECT_TRUE(item->isEnabled()) << sd::FromQ(item->text());
    // Paste follows the clipboard (the offscreen platform keeps one only
    // within the process).
    EXPECT_EQ(form->ItemInput_Paste->isEnabled(),
        QGuiApplication::clipboard()->text() == QStringLiteral("Alpha beta\nbeta gamma"));
    // Delete empties the editor and makes undo available; undo restores the text.
    form->ItemInput_Delete->trigger();
    EXPECT_TRUE(form->AdvMemoInput->toPlainText().isEmpty());
    form->PopupMenu_TextInputPopup();
    EXPECT_TRUE(form->ItemInput_Undo->isEnabled());
    form->ItemInput_Undo->trigger();
    EXPECT_EQ(form->AdvMemoInput->toPlainText(), QStringLiteral("Alpha beta\nbeta gamma"));

    // Find goes forward from the cursor, then says it is done.
    QTextCursor start(form->AdvMemoInput->document());
    form->AdvMemoInput->setTextCursor(start);
    form->ItemInput_Find->trigger();
    TMemoFindDialog* find = form->AdvMemoFindDialog_Input;
    find->EditFind->setText(QStringLiteral("BETA"));
    // Matching ignores case by default. "BETA" is found at 6, after "Alpha ", and at 11, after
    // "Alpha beta" plus its line break.
    EXPECT_TRUE(find->FindNext());
    EXPECT_EQ(form->AdvMemoInput->textCursor().selectionStart(), 6);
    EXPECT_TRUE(find->FindNext());
    EXPECT_EQ(form->AdvMemoInput->textCursor().selectionStart(), 11);
    // A search that runs past the last match fails and shows one message.
    EXPECT_FALSE(find->FindNext());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "Finished searching the document. The search item was not found.");
    form->AdvMemoInput->setTextCursor(start);
    find->CheckMatchCase->setChecked(true);
    // With match case set, searching again from the start finds nothing for the upper-case term.
    EXPECT_FALSE(find->FindNext());
}

TEST_F(MainFormTest, StartUpLeavesTheUpdaterRedirectUnlessPortable)
{
    machine.folders.folders[sd::platform::csidl::kCommonAppData] = dir / "share";
    const std::string redirect
        = dir / "share/Quarrymint/QmUpdater/RedirectFiles/SdrBuilder.qmupdateredirect";
    // Start-up writes a redirect file naming the program folder, without a trailing slash. In
    // portable use it writes none.
    Start().reset();
    EXPECT_EQ(ReadAll(redirect), dir / "prog");

    std::filesystem::remove(redirect);
    dir.Write("prog/ConfigDir.ini", "PORTABLE=1\r\n");
    Start().reset();
    EXPECT_FALSE(std::filesystem::exists(redirect));
}

TEST_F(MainFormTest, AFailedSettingsSaveNamesTheFileAndTheReason)
{
    const std::string ini = dir / "data/SdrBuilder.ini";
    const struct {
        // Each case breaks the save in its own way and gives the errno and the wording of the
        // stage expected in the message.
        const char* name;
        std::function<void()> breakIt;
        int error;
        const char* what; // as the writer words the stage that failed
    } cases[] = {
        { "disk full", [] {}, EFBIG, "Cannot write file" },
        { "folder gone", [&] { std::filesystem::remove_all(dir / "data"); }, ENOENT,
            "Cannot create file" },
        { "a folder in the way", [&] { std::filesystem::create_directories(ini); }, EISDIR,
            "Cannot write file" },
    };
    for (const auto& c : cases) {
        auto form = Start();
        machine.messages.shown.clear();
        c.breakIt();
        bool saved = true;
        {
            // Only the first case fills the disk: the limit is below any
            // settings file.
            std::optional<sd::test::FileSizeLimit> full;
            // The limit exists only inside this block, so later saves, the form's teardown and the
            // cleanup run without it.
            if (c.error == EFBIG)
                full.emplace(16);
            saved = form->SaveSettings();
        }
        EXPECT_FALSE(saved) << c.name;
        ASSERT_EQ(machine.messages.shown.size(), 1u) << c.name;
        // The message is a fixed first line, a blank line, the stage, the quoted path, a period,
        // then the system's text for the errno.
        EXPECT_EQ(machine.messages.shown[0].text,
            std::string("ERROR: settings could not be saved.\r\n\r\n") + c.what + " \"" + ini
                + "\". " + std::strerror(c.error))
            << c.name;
        form.reset();
        // Clears the folder the third case put in the way and recreates the data folder the second
        // case removed, so each case starts from the same state.
        std::filesystem::remove_all(ini);
        std::filesystem::create_directories(dir / "data");
    }
}

TEST_F(MainFormTest, CancelRestoresWhatTheDialogOpenedWithNotTheFile)
{
    auto form = Start();
    TOptionsForm* options = form->OptionsForm();
    ASSERT_TRUE(form->SaveSettings()); // the file: display mode 2, no company
    options->ComboBox_FilenameDisplayMode->setCurrentIndex(4);
    form->acEdit_SS_NameCompany->setText(QStringLiteral("Acme"));
    // The save before the dialog fails: the file keeps the older values.
    std::filesystem::rename(dir / "data/SdrBuilder.ini", dir / "data/kept.ini");
    // A folder at the settings file's path makes the save before the dialog fail.
    std::filesystem::create_directories(dir / "data/SdrBuilder.ini");
    machine.messages.shown.clear();
    QTimer::singleShot(0, options, [&] {
        options->ComboBox_FilenameDisplayMode->setCurrentIndex(1);
        options->CheckBoxShowMainTabHelpPanels->setChecked(false);
        options->ButtonApplyClick();
        form->acEdit_SS_NameCompany->setText(QStringLiteral("changed meanwhile"));
        options->ButtonCancelClick();
    });
    form->ShowOptionsDialog();
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    // rfind with position 0 checks only whether the text starts with the prefix.
    EXPECT_EQ(machine.messages.shown[0].text.rfind("ERROR: settings could not be saved.", 0), 0u);
    // Cancel restores what the dialog opened with (4 and the company name), not the file's older 2
    // and empty name. It also undoes what Apply showed, so the panels appear again.
    EXPECT_EQ(options->ComboBox_FilenameDisplayMode->currentIndex(), 4);
    EXPECT_TRUE(options->CheckBoxShowMainTabHelpPanels->isChecked());
    EXPECT_FALSE(form->PanelHelp_Information->isHidden()) << "applied again";
    EXPECT_EQ(form->acEdit_SS_NameCompany->text(), QStringLiteral("Acme"));
}
