// The update check entry, the built-in check's windows and the result dialog.
#include "update/qt/UpdateCheck.h"
#include "update/qt/UpdateResultDialog.h"

#include "platform/core/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/support/httpserver/LoopbackHttpServer.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sd::platform::Shell;
using sd::test::LoopbackHttpServer;
using sd::test::TempDir;
using sd::test::WaitFor;

namespace {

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
    bool OpenDocument(const std::string& page) override
    {
        opened.push_back(page);
        return true;
    }
};

template <class W> W* Child(QWidget* parent, const char* name)
{
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void PressKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

std::string Text(QLabel* label)
{
    return sd::FromQ(label->text());
}

// A program folder with a registration file, and the services a check uses.
class UpdateCheckFixture : public testing::Test {
protected:
    UpdateCheckFixture()
    {
        dir.MakeDir("prog");
        dir.MakeDir("cache");
        machine.program.path = dir / "prog/Sundrift";
        hooks.download.cacheFolder = dir / "cache";
        hooks.download.connectTimeout = 2s;
        hooks.download.totalTimeout = 5s;
        hooks.finished = [this](const UpdateOutcome& o) { outcome = o; };
    }

    void Register(const std::string& versionFilePath, const std::string& version = "1.2")
    {
        dir.Write("prog/Sundrift.qmupdate",
            "<WebPage>https://example.invalid/app</WebPage>\n<Version>" + version
                + "</Version>\n<VersionFileRemote>" + server.Url(versionFilePath)
                + "</VersionFileRemote>\n");
    }

    bool WaitForOutcome()
    {
        return WaitFor([this] { return outcome.has_value(); });
    }

    std::string ProgramFolder() const { return dir / "prog/"; }

    TempDir dir;
    sd::test::FakeMachine machine;
    LoopbackHttpServer server;
    UpdateCheckHooks hooks;
    std::optional<UpdateOutcome> outcome;
};

} // namespace

// ---- result dialog -------------------------------------------------------------

TEST(UpdateResultDialog, ShowsItsTextsPlainAndOnlyTheButtonsWithPages)
{
    struct Case {
        std::string webPage, updaterPage;
    };
    const Case cases[] = { { "", "" }, { "https://w/", "" }, { "", "https://u/" },
        { "https://w/", "https://u/" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webPage + "|" + c.updaterPage);
        QPointer<UpdateResultDialog> d = ShowUpdateResultDialog(c.webPage, c.updaterPage, "",
            "Update Check for: App", "<b>bold?</b>\r\nline", "<i>new</i>\r\r\nstuff\rend\n");
        ASSERT_TRUE(d);
        EXPECT_EQ(sd::FromQ(d->windowTitle()), "Update Check for: App");
        EXPECT_EQ(d->parent(), nullptr);
        EXPECT_EQ(d->windowModality(), Qt::NonModal);
        auto* message = Child<QLabel>(d, "IDC_UPDRES_MESSAGE");
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(Text(message), "<b>bold?</b>\nline");
        EXPECT_EQ(Text(Child<QLabel>(d, "IDC_UPDRES_WHATSNEWLABEL")), "WHAT'S NEW:");
        auto* whatsNew = Child<QPlainTextEdit>(d, "IDC_UPDRES_WHATSNEW");
        EXPECT_TRUE(whatsNew->isReadOnly());
        EXPECT_EQ(sd::FromQ(whatsNew->toPlainText()), "<i>new</i>\nstuff\nend\n");
        EXPECT_TRUE(Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->isVisible());
        EXPECT_EQ(Child<QPushButton>(d, "IDC_UPDRES_WEBPAGE")->isVisible(), !c.webPage.empty());
        EXPECT_EQ(
            Child<QPushButton>(d, "IDC_UPDRES_UPDATERPAGE")->isVisible(), !c.updaterPage.empty());
        Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->click();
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
    web->click();
    web->click();
    Child<QPushButton>(first, "IDC_UPDRES_UPDATERPAGE")->click();
    Child<QPushButton>(second, "IDC_UPDRES_WEBPAGE")->click();
    const std::vector<std::string> expected
        = { "https://w/1", "https://w/1", "https://u/1", "https://alt/2" };
    EXPECT_EQ(shell.opened, expected) << "each dialog keeps its own pages";
    EXPECT_TRUE(first->isVisible());

    // Pages from the web that are no web address are never handed on.
    shell.opened.clear();
    QPointer<UpdateResultDialog> odd
        = ShowUpdateResultDialog("file:///etc/passwd", "/usr/bin/xterm", "", "T", "m", "n");
    Child<QPushButton>(odd, "IDC_UPDRES_WEBPAGE")->click();
    Child<QPushButton>(odd, "IDC_UPDRES_UPDATERPAGE")->click();
    EXPECT_TRUE(shell.opened.empty());
    for (UpdateResultDialog* d : { first.data(), second.data(), odd.data() })
        d->done(kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return first.isNull() && second.isNull() && odd.isNull(); }));
}

TEST(UpdateResultDialog, OnlyEnterAndCloseEndIt)
{
    QPointer<UpdateResultDialog> d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    int result = -1;
    QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
    PressKey(d, Qt::Key_Escape);
    d->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    PressKey(d, Qt::Key_Return);
    EXPECT_EQ(result, kUpdateResultOk);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));

    d = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
    Child<QPushButton>(d, "IDC_UPDRES_CLOSE")->click();
    EXPECT_EQ(result, kUpdateResultClose);
    EXPECT_TRUE(WaitFor([&] { return d.isNull(); }));
}

// ---- hand-off to the updater ---------------------------------------------------------

TEST_F(UpdateCheckFixture, HandsTheCheckToAnUpdaterInTheProgramFolder)
{
    const std::string updater = dir / "prog/qmupdater";
    fs::copy_file(SD_FAKE_UPDATER, updater);
    fs::permissions(updater, fs::perms::owner_all);
    const std::string record = dir / "prog/updater-called.txt";

    EXPECT_TRUE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    EXPECT_EQ(sd::test::ReadAll(record),
        dir / "prog\n-show\n-check\n-closexits\n-scandir=" + dir / "prog\n");
    EXPECT_FALSE(outcome.has_value()) << "no built-in check after a hand-off";
}

TEST(ShellStartProgramIn, AWorkingFolderThatCannotBeEnteredFailsTheStart)
{
    Shell& shell = sd::platform::DefaultService<Shell>();
    EXPECT_EQ(shell.StartProgramIn({ SD_FAKE_UPDATER }, "/no/such/folder", true), -1);
}

TEST_F(UpdateCheckFixture, AnUpdaterThatCannotBeExecutedIsPassedOver)
{
    RecordingShell shell;
    sd::platform::ScopedOverride<Shell> useShell(shell);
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
    const std::string updater = dir.Write("prog/VoVizovizi", "#fake");
    fs::permissions(updater, fs::perms::owner_all);

    EXPECT_FALSE(CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "", "", true, hooks));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_TRUE(shell.starts.empty());
    EXPECT_EQ(outcome->kind, UpdateOutcomeKind::Silent);

    // The updater is found but does not start: the check runs here and says so.
    outcome.reset();
    shell.startResult = -1;
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_EQ(shell.starts.size(), 1u);
    EXPECT_EQ(shell.starts[0].workingFolder, dir / "prog");
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text, "The updater " + updater + " could not be started.");
    EXPECT_EQ(machine.messages.shown[0].caption, "Update Check for: Sundrift");
    EXPECT_EQ(machine.messages.shown[0].icon, sd::platform::MsgIcon::Warning);
}

// ---- built-in check against the loopback server ---------------------------------------------

TEST_F(UpdateCheckFixture, TheBuilderHearsThatItIsUpToDate)
{
    server.Serve("/v/version.txt", "<Program_Version>1.2.0</Program_Version>\n");
    Register("/v/version.txt");
    EXPECT_FALSE(
        CheckForUpdates("SdrBuilder", nullptr, ProgramFolder(), "", "-show", "a", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "SdrBuilder is up to date (v1.2).\r\n\r\n Update check complete.");
    EXPECT_EQ(machine.messages.shown[0].caption, "Update Check for: SdrBuilder");
    EXPECT_EQ(machine.messages.shown[0].icon, sd::platform::MsgIcon::Information);

    // The display program stays silent for the same result.
    outcome.reset();
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", nullptr, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(outcome->kind, UpdateOutcomeKind::Silent);
    EXPECT_EQ(machine.messages.shown.size(), 1u);
}

TEST_F(UpdateCheckFixture, ANewerVersionOpensTheDialogWithWhatsNew)
{
    server.Serve("/v/version.txt", "<Program_Version>1.3</Program_Version>\n");
    server.Serve("/v/whatsnew.txt", "@1.3\nFaster.\n@1.2\nOlder.\n");
    Register("/v/version.txt");
    QWidget owner;
    EXPECT_FALSE(
        CheckForUpdates("Sundrift", &owner, ProgramFolder(), "", "-show", "", false, hooks));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(outcome->kind, UpdateOutcomeKind::ResultDialog);

    UpdateResultDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<UpdateResultDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(sd::FromQ(dialog->windowTitle()), "Update Check for: Sundrift");
    EXPECT_EQ(Text(Child<QLabel>(dialog, "IDC_UPDRES_MESSAGE")),
        "A new version of Sundrift is available (v1.3).\n\nYou may want to install the full "
        "QmUpdater application to support more powerful update checking (see link below).");
    EXPECT_EQ(sd::FromQ(Child<QPlainTextEdit>(dialog, "IDC_UPDRES_WHATSNEW")->toPlainText()),
        "@1.3\nFaster.\n");
    EXPECT_EQ(dialog->WebPageToOpen(), "https://example.invalid/app");
    dialog->done(kUpdateResultClose);
    EXPECT_TRUE(fs::is_empty(dir / "cache"));
}

TEST_F(UpdateCheckFixture, ClosingTheOwnerCancelsAStalledCheck)
{
    sd::test::HttpPage never;
    never.kind = sd::test::HttpPage::Kind::NeverAnswer;
    server.Serve("/never", never);
    Register("/never");
    hooks.download.totalTimeout = 60s;
    auto* owner = new QWidget;
    QPointer<UpdateCheckSession> session = RunUpdateCheck("SdrBuilder", owner, ProgramFolder(),
        "Update Check for: SdrBuilder", "-show -check", hooks);
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 1; }));
    delete owner;
    // Deleted on return to the event loop; a test body has no loop running.
    EXPECT_TRUE(WaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return session.isNull();
        },
        20s));
    EXPECT_TRUE(server.WaitUntilIdle(20000)) << "the transfer was dropped";
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(machine.messages.shown.empty());
}
