// The update check entry, the built-in check's windows and the result dialog.
#include "update/core/UpdaterLookup.h"
#include "update/qt/UpdateCheck.h"
#include "update/qt/UpdateResultDialog.h"

#include "platform/core/QtText.h"
#include "platform/qt/BoundedText.h"
#include "platform/qt/Shell.h"
#include "tests/support/httpserver/LoopbackHttpServer.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sd::platform::Shell;
using sd::test::LoopbackHttpServer;
using sd::test::TempDir;
using sd::test::WaitFor;

namespace {

// Records starts and page opens instead of carrying them out. StartProgram goes through
// StartProgramIn with an empty working folder, so both kinds of start end up in starts. Each start
// returns startResult, -1 unless a test changes it, which the tests treat as a start that failed.
class RecordingShell final : public Shell {
public:
    struct Start {
        std::vector<std::string> argv;
        std::string workingFolder;
    };
    std::vector<Start> starts;
    std::vector<std::string> opened;
    pid_t startResult = -1;

    pid_t StartProgram(const std::vector<std::string>& argv, bool hidden) override
    {
        return StartProgramIn(argv, {}, hidden);
    }
    pid_t StartProgramIn(
        const std::vector<std::string>& argv, const std::string& workingFolder, bool) override
    {
        starts.push_back({ argv, workingFolder });
        return startResult;
    }
    // Always reports success, so the failure callback is never used here; the failure report is
    // tested with the production shell further down.
    bool OpenDocument(const std::string& page, sd::platform::OpenFailed) override
    {
        opened.push_back(page);
        return true;
    }
};

// A missing child is recorded as a test failure, but null is still returned to the caller.
template <class W> W* Child(QWidget* parent, const char* name)
{
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// sendEvent delivers the press synchronously, so the dialog has reacted by the time this returns;
// no key release is sent.
void PressKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

std::string Text(QLabel* label)
{
    return sd::FromQ(label->text());
}

// Read back as plain text, so where the outcome had CRLF the expected strings use LF.
std::string MessageText(QWidget* dialog)
{
    return sd::FromQ(Child<QTextEdit>(dialog, "IDC_UPDRES_MESSAGE")->toPlainText());
}

// The result dialog on show, or null.
UpdateResultDialog* ShownResultDialog()
{
    // Hidden dialogs, and dialogs already closed but not yet deleted, are passed over; the first
    // visible one in top-level order is returned.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<UpdateResultDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Runs events until deleteLater has done its work for the pointer.
template <class T> bool WaitUntilDeleted(const QPointer<T>& p)
{
    return WaitFor([&] {
        // deleteLater only posts a DeferredDelete event, so each poll delivers those events
        // directly before it checks whether the guarded pointer has become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    });
}

const std::string kUpdaterAdvice = "You may want to install the full QmUpdater application to "
                                   "support more powerful update checking (see link below).";

// A program folder with a registration file, and the services a check uses.
class UpdateCheckFixture : public testing::Test {
protected:
    // Each test gets fresh prog and cache folders. The program path lies inside prog, so the
    // registration file that Register writes sits next to it. Every finished check stores its
    // outcome for WaitForOutcome.
    UpdateCheckFixture()
    {
        dir.MakeDir("prog");
        dir.MakeDir("cache");
        machine.program.path = dir / "prog/Sundrift";
        // Downloaded copies go here, and the tests check that the folder is empty again after a
        // check.
        hooks.download.cacheFolder = dir / "cache";
        // Far beyond what the loopback server takes on a loaded machine; a
        // test of the time limits sets its own.
        hooks.download.connectTimeout = sd::test::kPatience;
        hooks.download.totalTimeout = sd::test::kPatience;
        // Overwrites any earlier outcome; tests that run several checks reset it first, so that
        // WaitForOutcome waits for the new one.
        hooks.finished = [this](const UpdateOutcome& o) { outcome = o; };
    }

    // Writes the web page, the installed version (1.2 unless given) and the server's address for
    // versionFilePath into the registration file next to the program. The case loop calls it once
    // per case with a new path and version.
    void Register(const std::string& versionFilePath, const std::string& version = "1.2")
    {
        dir.Write("prog/Sundrift.qmupdate",
            "<WebPage>https://example.invalid/app</WebPage>\n<Version>" + version
                + "</Version>\n<VersionFileRemote>" + server.Url(versionFilePath)
                + "</VersionFileRemote>\n");
    }

    // A version file whose server takes the request and never answers.
    void RegisterStalledServer()
    {
        sd::test::HttpPage never;
        never.kind = sd::test::HttpPage::Kind::NeverAnswer;
        server.Serve("/never", never);
        Register("/never");
        // Ten minutes, so a check that never gets an answer ends only through cancellation while
        // the test is running.
        hooks.download.totalTimeout = 10min;
    }

    bool WaitForOutcome()
    {
        // Returns WaitFor's verdict on whether the finished hook has stored an outcome.
        return WaitFor([this] { return outcome.has_value(); });
    }

    // The trailing slash is part of what CheckForUpdates receives; the hand-off expects the
    // updater to get the folder without it.
    std::string ProgramFolder() const { return dir / "prog/"; }

    TempDir dir;
    sd::test::FakeMachine machine;
    LoopbackHttpServer server;
    UpdateCheckHooks hooks;
    // Empty until a check finishes through its hook; a cancelled check leaves it empty, which the
    // cancellation tests assert.
    std::optional<UpdateOutcome> outcome;
};

} // namespace

// ---- result dialog -------------------------------------------------------------

TEST(UpdateResultDialog, ShowsItsTextsPlainAndOnlyTheButtonsWithPages)
{
    struct Case {
        std::string webPage, updaterPage;
    };
    // All four combinations of present and absent pages; each page button must be visible exactly
    // when its page is non-empty.
    const Case cases[] = { { "", "" }, { "https://w/", "" }, { "", "https://u/" },
        { "https://w/", "https://u/" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webPage + "|" + c.updaterPage);
        // Markup must come out as literal text. In the message, CRLF becomes one line break. In
        // what's new, CR CR LF, a lone CR and a lone LF each end exactly one line.
        QPointer<UpdateResultDialog> d = ShowUpdateResultDialog(c.webPage, c.updaterPage, "",
            "Update Check for: App", "<b>bold?</b>\r\nline", "<i>new</i>\r\r\nstuff\rend\n");
        ASSERT_TRUE(d);
        EXPECT_EQ(sd::FromQ(d->windowTitle()), "Update Check for: App");
        // Unowned and non-modal, so the dialog blocks no other window.
        EXPECT_EQ(d->parent(), nullptr);
        EXPECT_EQ(d->windowModality(), Qt::NonModal);
        auto* message = Child<QTextEdit>(d, "IDC_UPDRES_MESSAGE");
        EXPECT_TRUE(message->isReadOnly());
        EXPECT_EQ(sd::FromQ(message->toPlainText()), "<b>bold?</b>\nline");
        EXPECT_EQ(Text(Child<QLabel>(d, "IDC_UPDRES_WHATSNEWLABEL")), "WHAT'S NEW:");
        auto* whatsNew = Child<QPlainTextEdit>(d, "IDC_UPDRES_WHATSNEW");
        EXPECT_TRUE(whatsNew->isReadOnly());
        EXPECT_EQ(sd::FromQ(whatsNew->toPlainText()), "<i>new</i>\nstuff\nend\n");
        EXPECT_TRUE(Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->isVisible());
        EXPECT_EQ(Child<QPushButton>(d, "IDC_UPDRES_WEBPAGE")->isVisible(), !c.webPage.empty());
        EXPECT_EQ(
            Child<QPushButton>(d, "IDC_UPDRES_UPDATERPAGE")->isVisible(), !c.updaterPage.empty());
        Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->click();
        // Close deletes the dialog later, and the guarded pointer turns null once that has
        // happened.
        EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
    }
}

TEST(UpdateResultDialog, PageButtonsOpenWebAddressesAndLeaveTheDialogOpen)
{
    RecordingShell shell;
    sd::platform::ScopedOverride<Shell> useShell(shell);
    QPointer<UpdateResultDialog> first
        = ShowUpdateResultDialog("https://w/1", "https://u/1", "", "T", "m", "n");
    QPointer<UpdateResultDialog> second
        = ShowUpdateResultDialog("https://w/2", "https://u/2", "https://alt/2", "T", "m", "n");
    auto* web = Child<QPushButton>(first, "IDC_UPDRES_WEBPAGE");
    // A second click opens the page again; nothing is remembered between clicks.
    web->click();
    web->click();
    Child<QPushButton>(first, "IDC_UPDRES_UPDATERPAGE")->click();
    // The second dialog was given an alternative web page, and its web button opens that instead
    // of its own web page.
    Child<QPushButton>(second, "IDC_UPDRES_WEBPAGE")->click();
    const std::vector<std::string> expected
        = { "https://w/1", "https://w/1", "https://u/1", "https://alt/2" };
    EXPECT_EQ(shell.opened, expected) << "each dialog keeps its own pages";
    EXPECT_TRUE(first->isVisible());

    // Pages from the web that are no web address are never handed on.
    shell.opened.clear();
    // Neither a scheme other than a web one nor a bare path counts as a web address, so both
    // buttons open nothing.
    QPointer<UpdateResultDialog> odd
        = ShowUpdateResultDialog("file:///etc/passwd", "/usr/bin/xterm", "", "T", "m", "n");
    Child<QPushButton>(odd, "IDC_UPDRES_WEBPAGE")->click();
    Child<QPushButton>(odd, "IDC_UPDRES_UPDATERPAGE")->click();
    EXPECT_TRUE(shell.opened.empty());
    for (UpdateResultDialog* d : { first.data(), second.data(), odd.data() })
        d->done(kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return first.isNull() && second.isNull() && odd.isNull(); }));
}

TEST(UpdateResultDialog, APageTheOpenerFailsOnIsToldAfterTheDialogHasGone)
{
    // The production shell, with the desktop's opener failing as it does
    // where no browser is installed.
    sd::test::FakeOpener opener(sd::test::kOpenerThatFails);
    // Message boxes are captured so that the failure report can be read.
    sd::test::RecordingMessageBoxes messages;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("https://w/1", "", "", "T", "m", "n");
    Child<QPushButton>(d, "IDC_UPDRES_WEBPAGE")->click();
    d->done(kUpdateResultClose);
    // The report is expected only after the dialog is gone, so both conditions are awaited
    // together.
    ASSERT_TRUE(WaitFor([&] { return d.isNull() && !messages.shown.empty(); }));
    ASSERT_EQ(messages.shown.size(), 1u);
    // The report quotes the page on a line of its own, after a blank line.
    EXPECT_NE(messages.shown[0].text.find("the web address\n\nhttps://w/1\n"), std::string::npos)
        << messages.shown[0].text;
}

TEST(UpdateResultDialog, EscapeDoesNothingEnterAndCloseEndIt)
{
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    int result = -1;
    QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
    PressKey(d, Qt::Key_Escape);
    // Escape does nothing: once events have run, the dialog still exists and is visible.
    QCoreApplication::processEvents();
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    // Return finishes with kUpdateResultOk, a different code from the kUpdateResultClose that the
    // Close button gives below.
    PressKey(d, Qt::Key_Return);
    EXPECT_EQ(result, kUpdateResultOk);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));

    d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
    Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->click();
    EXPECT_EQ(result, kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
}

TEST(UpdateResultDialog, NeverKeepsTheProgramRunning)
{
    sd::test::Watchdog watchdog(180s);
    // Every way the program closes its windows ends the dialog.
    const std::vector<std::pair<const char*, std::function<void(UpdateResultDialog*)>>> ways = {
        { "close()", [](UpdateResultDialog* d) { d->close(); } },
        { "closeAllWindows", [](UpdateResultDialog*) { QApplication::closeAllWindows(); } },
        { "EndUpdateChecks", [](UpdateResultDialog*) { EndUpdateChecks(); } },
    };
    for (const auto& [name, closeIt] : ways) {
        SCOPED_TRACE(name);
        QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
        // Without WA_QuitOnClose, an open dialog does not stop the application from quitting when
        // its last other window closes.
        EXPECT_FALSE(d->testAttribute(Qt::WA_QuitOnClose)) << "an open dialog keeps nothing alive";
        closeIt(d);
        EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
    }

    // Quitting is not refused: with a dialog that refused, exec() would never return.
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    // The quit is queued so that it runs after exec's loop has started; exec returns 0 only if the
    // quit goes through.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
}

TEST(UpdateResultDialog, StaysWithinTheScreenWithAnAddressThatCannotWrap)
{
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const std::string address
        = "https://example.invalid/" + std::string(3000, 'a') + "/version.txt";
    const std::string message = "Could not download internet version file for App at " + address;
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog(
        address, "https://u/" + std::string(500, 'u'), "", "T", message, address + "\n" + address);
    ASSERT_TRUE(d);
    ASSERT_TRUE(WaitFor([&] { return d->isVisible(); }));
    QCoreApplication::processEvents();
    // The dialog must fit the available screen area, and its Close button must lie wholly inside
    // it so that the dialog can still be dismissed.
    EXPECT_LE(d->width(), screen.width());
    EXPECT_LE(d->height(), screen.height());
    EXPECT_LE(d->minimumSizeHint().width(), screen.width());
    auto* close = Child<QPushButton>(d, "IDC_UPDRES_CLOSE");
    const QRect closeOnScreen(close->mapToGlobal(QPoint(0, 0)), close->size());
    EXPECT_TRUE(QRect(d->mapToGlobal(QPoint(0, 0)), d->size()).contains(closeOnScreen));
    // Nothing is cut off: the whole address is there to read and copy, and
    // each page button names its page.
    auto* text = Child<QTextEdit>(d, "IDC_UPDRES_MESSAGE");
    EXPECT_EQ(sd::FromQ(text->toPlainText()), message);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    text->selectAll();
    EXPECT_EQ(sd::FromQ(text->textCursor().selectedText()), message);
    // The tooltips carry the full addresses, so buttons that cannot show them still name their
    // pages.
    EXPECT_EQ(sd::FromQ(Child<QPushButton>(d, "IDC_UPDRES_WEBPAGE")->toolTip()), address);
    EXPECT_EQ(sd::FromQ(Child<QPushButton>(d, "IDC_UPDRES_UPDATERPAGE")->toolTip()),
        "https://u/" + std::string(500, 'u'));
    d->done(kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
}

TEST(UpdateResultDialog, AWhatsNewOfOneMegabyteLineShowsWholeInBoundedLines)
{
    // A downloaded text of the most the check keeps, without a line break.
    std::string line;
    // Appends numbered words, with a space only after words whose number is a multiple of seven.
    // It then cuts the text to exactly 999999 characters, so the text has no line break at all.
    for (int i = 0; line.size() < 999999; ++i)
        line += "word" + std::to_string(i) + (i % 7 == 0 ? " " : "");
    line.resize(999999);
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("", "", "", "T", "m", line);
    ASSERT_TRUE(d);
    ASSERT_TRUE(WaitFor([&] { return d->isVisible(); }));
    QCoreApplication::processEvents();
    auto* whatsNew = Child<QPlainTextEdit>(d, "IDC_UPDRES_WHATSNEW");
    EXPECT_TRUE(whatsNew->isVisible());
    EXPECT_GT(whatsNew->height(), 0);
    EXPECT_LE(d->width(), QApplication::primaryScreen()->availableGeometry().width());
    // Broken into lines of a bounded length, nothing left out.
    EXPECT_GT(whatsNew->document()->blockCount(), 200);
    for (QTextBlock b = whatsNew->document()->begin(); b.isValid(); b = b.next())
        ASSERT_LE(b.length() - 1, sd::platform::kBoundedLineChars);
    // With the inserted breaks removed the text matches the original exactly, so splitting only
    // added breaks and dropped nothing.
    EXPECT_EQ(sd::FromQ(whatsNew->toPlainText().remove(QLatin1Char('\n'))), line);
    EXPECT_TRUE(whatsNew->textInteractionFlags() & Qt::TextSelectableByMouse);
    d->done(kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
}

// ---- hand-off to the updater ---------------------------------------------------------

TEST_F(UpdateCheckFixture, HandsTheCheckToAnUpdaterInTheProgramFolder)
{
    const std::string updater = dir / "prog/qmupdater";
    // Placed in the program folder under the name the lookup finds, and made executable by the
    // owner.
    fs::copy_file(SD_FAKE_UPDATER, updater);
    fs::permissions(updater, fs::perms::owner_all);
    // The started program writes what it was given into this file, which is how the hand-off is
    // observed.
    const std::string record = dir / "prog/updater-called.txt";

    EXPECT_TRUE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    // The program folder without its trailing slash, the caller's -show, then -check, -closexits
    // and a -scandir naming the same folder, each on its own line.
    EXPECT_EQ(sd::test::ReadAll(record),
        dir / "prog\n-show\n-check\n-closexits\n-scandir=" + dir / "prog\n");
    EXPECT_FALSE(outcome.has_value()) << "no built-in check after a hand-off";
}

TEST(ShellStartProgramIn, AWorkingFolderThatCannotBeEnteredFailsTheStart)
{
    Shell& shell = sd::platform::DefaultService<Shell>();
    // -1 signals a failed start, the same value the tests' RecordingShell returns by default.
    EXPECT_EQ(shell.StartProgramIn({ SD_FAKE_UPDATER }, "/no/such/folder", true), -1);
}

TEST_F(UpdateCheckFixture, AnUpdaterThatCannotBeExecutedIsPassedOver)
{
    RecordingShell shell;
    sd::platform::ScopedOverride<Shell> useShell(shell);
    // A file under the updater's name that has no execute permission is not used: no start is
    // tried and the built-in check runs instead.
    dir.Write("prog/qmupdater", "#fake");
    fs::permissions(dir / "prog/qmupdater", fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_FALSE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_TRUE(shell.starts.empty());
    EXPECT_EQ(outcome->kind, UpdateOutcomeKind::Silent) << "display program, nothing registered";
}

TEST_F(UpdateCheckFixture, ForcedOrFailedHandOffsRunTheBuiltInCheck)
{
    RecordingShell shell;
    sd::platform::ScopedOverride<Shell> useShell(shell);
    // Write returns the file's path. The second check below tries to start this file, so the
    // lookup finds it as the updater.
    const std::string updater = dir.Write("prog/VoVizovizi", "#fake");
    fs::permissions(updater, fs::perms::owner_all);

    // With the true argument the built-in check runs even though an executable updater is present,
    // so nothing is started.
    EXPECT_FALSE(CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "", "", true, hooks));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_TRUE(shell.starts.empty());
    EXPECT_EQ(outcome->kind, UpdateOutcomeKind::Silent);

    // The updater is found but does not start: the check runs here and says so.
    outcome.reset();
    // Already the default; set explicitly so that this part reads as a start that fails.
    shell.startResult = -1;
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_EQ(shell.starts.size(), 1u);
    // The start is asked to run in the program folder, without the trailing slash.
    EXPECT_EQ(shell.starts[0].workingFolder, dir / "prog");
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    // The warning names the updater's full path and uses the check's own caption.
    EXPECT_EQ(machine.messages.shown[0].text, "The updater " + updater + " could not be started.");
    EXPECT_EQ(machine.messages.shown[0].caption, "Update Check for: Sundrift");
    EXPECT_EQ(machine.messages.shown[0].icon, sd::platform::MsgIcon::Warning);
}

// ---- built-in check against the loopback server ---------------------------------------------

TEST_F(UpdateCheckFixture, TheBuilderHearsThatItIsUpToDate)
{
    // 1.2.0 counts as equal to the registered 1.2, so the result is up to date.
    server.Serve("/v/version.txt", "<Program_Version>1.2.0</Program_Version>\n");
    Register("/v/version.txt");
    QWidget owner;
    EXPECT_FALSE(
        CheckForUpdates("SdrBuilder", &owner, ProgramFolder(), "", "-show", "a", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    // The message box is owned by the window passed to the check.
    EXPECT_EQ(machine.messages.shown[0].ownerWindow, &owner);
    EXPECT_EQ(machine.messages.shown[0].text,
        "SdrBuilder is up to date (v1.2).\r\n\r\n Update check complete.");
    EXPECT_EQ(machine.messages.shown[0].caption, "Update Check for: SdrBuilder");
    EXPECT_EQ(machine.messages.shown[0].icon, sd::platform::MsgIcon::Information);

    // The display program stays silent for the same result.
    outcome.reset();
    // The other program name, with the same result and the same empty title, produces no message;
    // the count stays at one.
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(outcome->kind, UpdateOutcomeKind::Silent);
    EXPECT_EQ(machine.messages.shown.size(), 1u);
}

TEST_F(UpdateCheckFixture, ANewerVersionOpensTheDialogWithWhatsNew)
{
    server.Serve("/v/version.txt", "<Program_Version>1.3</Program_Version>\n");
    // Holds sections for 1.3 and 1.2; only the section for the new version reaches the dialog.
    server.Serve("/v/whatsnew.txt", "@1.3\nFaster.\n@1.2\nOlder.\n");
    Register("/v/version.txt");
    QWidget owner;
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", &owner, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(outcome->kind, UpdateOutcomeKind::ResultDialog);

    UpdateResultDialog* dialog = ShownResultDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(sd::FromQ(dialog->windowTitle()), "Update Check for: Sundrift");
    EXPECT_EQ(MessageText(dialog),
        "A new version of Sundrift is available (v1.3).\n\nYou may want to install the full "
        "QmUpdater application to support more powerful update checking (see link below).");
    EXPECT_EQ(sd::FromQ(Child<QPlainTextEdit>(dialog, "IDC_UPDRES_WHATSNEW")->toPlainText()),
        "@1.3\nFaster.\n");
    EXPECT_EQ(dialog->WebPageToOpen(), "https://example.invalid/app");
    dialog->done(kUpdateResultClose);
    // Downloaded copies are removed once the check has finished.
    EXPECT_TRUE(fs::is_empty(dir / "cache"));
}

TEST_F(UpdateCheckFixture, ClosingTheOwnerCancelsAStalledCheck)
{
    RegisterStalledServer();
    auto* owner = new QWidget;
    // RunUpdateCheck returns the session itself, so the test can watch for its deletion.
    QPointer<UpdateCheckSession> session = RunUpdateCheck("SdrBuilder", owner, ProgramFolder(),
        "Update Check for: SdrBuilder", "-show -check", hooks);
    // Waits until the request is in flight, so that the cancellation meets a live transfer.
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 1; }));
    // Deleting the owner window, with nothing else done, cancels the check.
    delete owner;
    // Deleted on return to the event loop; a test body has no loop running.
    EXPECT_TRUE(WaitUntilDeleted(session));
    EXPECT_TRUE(server.WaitUntilIdle(60000)) << "the transfer was dropped";
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(machine.messages.shown.empty());
}

// What a user sees for what the server does.
TEST_F(UpdateCheckFixture, EachServerBehaviourEndsInItsOutcome)
{
    using K = UpdateOutcomeKind;
    const std::string U = server.Url("");
    sd::test::HttpPage never;
    never.kind = sd::test::HttpPage::Kind::NeverAnswer;
    server.Serve("/stalled/version.txt", never);
    // Five megabytes, more than the check accepts for a version file, so the check ends as a
    // failed download.
    server.Serve("/huge/version.txt", std::string(5 * 1024 * 1024, 'x'));
    // Each of /chain/0 to /chain/10 points to the next one through an override. The error names
    // /chain/11, the address the last override points to, together with the address where the
    // chain began.
    for (int i = 0; i < 11; ++i)
        server.Serve("/chain/" + std::to_string(i),
            "<Override_VersionFileRemote>" + U + "/chain/" + std::to_string(i + 1)
                + "</Override_VersionFileRemote>\n");
    // A server redirect to a target that is not a web address ends as an ordinary download
    // failure.
    server.Redirect("/to-file/version.txt", "file:///etc/passwd");
    // As long as a registration line may be, and far wider than any screen.
    const std::string longPath = "/" + std::string(900, 'l') + "/version.txt";
    // The digit parts are too long for a 64-bit integer, and the two versions differ only in their
    // last digit.
    server.Serve("/digits/version.txt",
        "<Program_Version>1.200000000000000000000000000001</Program_Version>\n");
    server.Serve("/digits/whatsnew.txt", "@1.200000000000000000000000000001\nBig.\n");
    // Registered as 01.00000000000000000000000000002, this compares equal to 1.2, so leading zeros
    // do not count. The up-to-date message still quotes the registered text as written.
    server.Serve("/zeros/version.txt", "<Program_Version>1.2</Program_Version>\n");
    // Far beyond the download limit: only the first 999999 bytes are read.
    std::string news = "@1.3\n";
    while (news.size() < 6 * 1024 * 1024)
        news += "More news, line after line, more than anybody would read.\n";
    server.Serve("/news/version.txt", "<Program_Version>1.3</Program_Version>\n");
    server.Serve("/news/whatsnew.txt", news);

    const std::string fallback = "Please visit the SdrBuilder program web page for more "
                                 "information and to learn about the latest features.";
    // Error and newer messages end with a blank CRLF line and the updater advice.
    auto failed = [&](const std::string& why) { return why + "\r\n\r\n" + kUpdaterAdvice; };
    struct Case {
        const char* name;
        std::string path, version;
        K kind;
        std::string message, whatsNew;
        bool stalls = false; // ends at the download's time limit
    };
    const Case cases[] = {
        { "stalled server", "/stalled/version.txt", "1.2", K::ResultDialog,
            failed("Could not download internet version file for SdrBuilder at " + U
                + "/stalled/version.txt"),
            fallback, true },
        { "huge version file", "/huge/version.txt", "1.2", K::ResultDialog,
            failed("Could not download internet version file for SdrBuilder at " + U
                + "/huge/version.txt"),
            fallback },
        { "eleven version file redirects", "/chain/0", "1.2", K::ResultDialog,
            failed("Too many redirect Overrides for SdrBuilder found in " + U
                + "/chain/11 (originally " + U + "/chain/0 before redirect)"),
            fallback },
        { "HTTP redirect to a local file", "/to-file/version.txt", "1.2", K::ResultDialog,
            failed("Could not download internet version file for SdrBuilder at " + U
                + "/to-file/version.txt"),
            fallback },
        { "long address", longPath, "1.2", K::ResultDialog,
            failed("Could not download internet version file for SdrBuilder at " + U + longPath),
            fallback },
        { "long digit parts", "/digits/version.txt", "1.200000000000000000000000000000",
            K::ResultDialog,
            failed("A new version of SdrBuilder is available "
                   "(v1.200000000000000000000000000001)."),
            "@1.200000000000000000000000000001\r\nBig.\r\n" },
        { "long digit parts with leading zeros", "/zeros/version.txt",
            "01.00000000000000000000000000002", K::UpToDateMessage,
            "SdrBuilder is up to date (v01.00000000000000000000000000002).\r\n\r\n Update check "
            "complete.",
            "" },
        { "what's new over the cap", "/news/version.txt", "1.2", K::ResultDialog,
            failed("A new version of SdrBuilder is available (v1.3)."),
            ConvertLfToCrLf(news.substr(0, 999999)) },
    };
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stalled case gets a two-second total limit, so it ends by timing out.
        hooks.download.totalTimeout = c.stalls ? 2s : sd::test::kPatience;
        outcome.reset();
        machine.messages.shown.clear();
        Register(c.path, c.version);
        EXPECT_FALSE(
            CheckForUpdates("SdrBuilder", &owner, ProgramFolder(), "", "-show", "a", false, hooks));
        ASSERT_TRUE(WaitForOutcome());
        EXPECT_EQ(outcome->kind, c.kind);
        // EXPECT_TRUE is used, so a failure prints only the first 300 characters instead of the
        // whole text.
        EXPECT_TRUE(outcome->message == c.message) << outcome->message.substr(0, 300);
        if (c.kind == K::UpToDateMessage) {
            ASSERT_EQ(machine.messages.shown.size(), 1u);
            EXPECT_EQ(machine.messages.shown[0].text, c.message);
            EXPECT_EQ(machine.messages.shown[0].ownerWindow, &owner);
            continue;
        }
        // For the megabyte-sized what's new, only the size is printed on failure.
        EXPECT_TRUE(outcome->whatsNew == c.whatsNew) << outcome->whatsNew.size() << " bytes";
        QPointer<UpdateResultDialog> dialog = ShownResultDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(sd::FromQ(dialog->windowTitle()), "Update Check for: SdrBuilder");
        EXPECT_LE(dialog->width(), screen.width());
        dialog->done(kUpdateResultClose);
        EXPECT_TRUE(WaitFor([&] { return dialog.isNull(); }));
        EXPECT_TRUE(fs::is_empty(dir / "cache")) << "every downloaded copy is gone";
    }
}

TEST_F(UpdateCheckFixture, FurtherRequestsDuringACheckShowTheRunningOne)
{
    RegisterStalledServer();
    QWidget owner;

    EXPECT_FALSE(
        CheckForUpdates("SdrBuilder", &owner, ProgramFolder(), "", "-show", "a", false, hooks));
    // The one check in progress; the progress window belongs to it.
    QPointer<UpdateCheckSession> first = RunningUpdateCheck();
    ASSERT_TRUE(first);
    QPointer<QDialog> progress = first->ProgressWindow();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->parentWidget(), &owner) << "owned by the owner window";
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));

    progress->hide(); // say, behind another window
    // Both entry points return the running session instead of starting another, and they bring its
    // progress window back into view.
    EXPECT_FALSE(
        CheckForUpdates("SdrBuilder", &owner, ProgramFolder(), "", "-show", "a", false, hooks));
    EXPECT_EQ(
        RunUpdateCheck("SdrBuilder", &owner, ProgramFolder(), "T", "-show", hooks), first.data());
    EXPECT_EQ(RunningUpdateCheck(), first.data());
    EXPECT_TRUE(progress->isVisible()) << "the running check comes to the front";
    int progressWindows = 0;
    // Counting widgets by object name shows that only one progress window exists.
    for (QWidget* w : QApplication::allWidgets())
        progressWindows += w->objectName() == QLatin1String("UpdateCheckProgress");
    EXPECT_EQ(progressWindows, 1);
    EXPECT_EQ(server.Requests().size(), 1u) << "no second check was started";

    // Its Cancel button ends it at once; nothing is shown.
    Child<QPushButton>(progress, "CancelButton")->click();
    // Cancel clears the running check at once, before the session itself is deleted.
    EXPECT_EQ(RunningUpdateCheck(), nullptr);
    EXPECT_TRUE(WaitUntilDeleted(first));
    EXPECT_TRUE(progress.isNull());
    EXPECT_TRUE(server.WaitUntilIdle(60000)) << "the transfer was dropped";
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(machine.messages.shown.empty());
    EXPECT_EQ(ShownResultDialog(), nullptr);

    // Afterwards a request starts a new check; closing its window cancels it too.
    QPointer<UpdateCheckSession> second
        = RunUpdateCheck("SdrBuilder", &owner, ProgramFolder(), "T", "-show", hooks);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->ProgressWindow());
    // Closing the progress window has the same effect as Cancel.
    second->ProgressWindow()->close();
    EXPECT_EQ(RunningUpdateCheck(), nullptr);
    EXPECT_TRUE(WaitUntilDeleted(second));
}

// Stands in for a name lookup that hangs: the transfer's thread stays inside
// it, whatever the cancel flag says, until the test lets it go.
struct HangingLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void Enter()
    {
        // Marks entry and wakes any waiter, then blocks the calling thread until Release. The
        // predicate also lets it return at once if Release has already come.
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool Entered()
    {
        // Read under the lock, so that the test thread sees an entry made on the transfer thread.
        std::lock_guard lock(mutex);
        return entered;
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        // Set under the lock before notifying, so that Enter cannot miss the change.
        released = true;
        changed.notify_all();
    }
};

TEST_F(UpdateCheckFixture, AbandoningACheckNeverWaitsForANameLookup)
{
    // Were anything to wait for the lookup, the test would hang here.
    sd::test::Watchdog watchdog(180s);
    server.Serve("/v/version.txt", "<Program_Version>1.3</Program_Version>\n");
    Register("/v/version.txt");

    struct Way {
        const char* name;
        std::function<void(QWidget*&)> abandon;
    };
    const Way ways[] = {
        { "owner window destroyed", [](QWidget*& owner) { delete std::exchange(owner, nullptr); } },
        { "program ends", [](QWidget*&) { EndUpdateChecks(); } },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh object for each way; the hook's copy of the shared pointer keeps it alive on the
        // transfer thread after the session is gone.
        auto lookup = std::make_shared<HangingLookup>();
        // Runs on the transfer's thread as its name lookup starts, and holds that thread there.
        hooks.download.lookupStarting = [lookup] { lookup->Enter(); };
        auto* owner = new QWidget;
        QPointer<UpdateCheckSession> session
            = RunUpdateCheck("SdrBuilder", owner, ProgramFolder(), "T", "-show", hooks);
        ASSERT_TRUE(WaitFor([&] { return lookup->Entered(); }));
        // Each way must return while the transfer thread is still blocked inside Enter.
        way.abandon(owner);
        EXPECT_EQ(RunningUpdateCheck(), nullptr);
        EXPECT_TRUE(WaitUntilDeleted(session));
        // In the owner-window way, exchange has already set owner to null, and deleting null does
        // nothing.
        delete owner;

        // The worker goes its own way afterwards and leaves nothing behind.
        lookup->Release();
        EXPECT_TRUE(WaitFor([&] { return fs::is_empty(dir / "cache"); }));
        EXPECT_TRUE(server.WaitUntilIdle(60000));
        EXPECT_FALSE(outcome.has_value());
        EXPECT_TRUE(machine.messages.shown.empty());
        EXPECT_EQ(ShownResultDialog(), nullptr);
    }
}
