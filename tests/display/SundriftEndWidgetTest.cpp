// Every request to end ends the display program, wherever it is: during
// start-up before the event loop runs, while a quote waits for its
// program, with a dialog open, while an update check runs or shows its
// result. The program runs as its entry runs it; the test asks for the end
// once the program is where the case wants it, and the entry must return
// well before the wait it was in would have ended by itself (a quote's
// program that sleeps for minutes, a server that never answers). What the
// close saves is in the settings file afterwards; nothing else is. No quote
// or script command after the one that waited runs, and a close the user
// asked for shows a failed save and waits for the answer.
#include "common/qt/TVekAppRunner.h"
#include "display/core/SceneBuilder.h"
#include "display/qt/DisplaySettings.h"
#include "display/qt/MainFormUnit.h"
#include "display/qt/OptionsFormUnit.h"
#include "display/qt/QuickAwayFormUnit.h"
#include "display/qt/SundriftEntry.h"
#include "platform/qt/Shell.h"
#include "update/qt/UpdateResultDialog.h"

#include "tests/support/childproc/TestChild.h"
#include "tests/support/httpserver/LoopbackHttpServer.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/IniText.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <ostream>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace sd::test;
using namespace std::chrono_literals;

namespace {

std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

TMainForm* FindMainForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TMainForm*>(w))
            return form;
    return nullptr;
}

template <class T> T* VisibleTopLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w);
            t && t->isVisible() && t->objectName() == QLatin1String(objectName))
            return t;
    return nullptr;
}

QDialog* AwayDialog()
{
    return VisibleTopLevel<QDialog>("QuickAwayForm");
}

bool OptionsShown(TMainForm& form)
{
    return form.OptionsForm && form.OptionsForm->isVisible();
}

bool QuoteProgramRuns(TMainForm& form)
{
    return form.VekAppRunner && form.VekAppRunner->roIsRunning();
}

void SendKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

void MoveMouseFar(TMainForm& form)
{
    const QPoint to = form.ArmCursorPos + QPoint(40, 30);
    QCursor::setPos(to);
    const QPointF local = form.mapFromGlobal(to);
    QMouseEvent move(
        QEvent::MouseMove, local, QPointF(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &move);
}

void Terminate(TMainForm&)
{
    ::raise(SIGTERM);
}

struct EndCase {
    const char* name;
    std::vector<const char*> arguments;
    bool appcapQuote; // the book's quote waits for a program that sleeps a minute
    enum class Update { None, Stalls, Fails } update = Update::None;
    std::function<void(TMainForm&)> prepare; // once start-up is done
    std::function<bool(TMainForm&)> ready; // the program is where the case wants it
    std::function<void(TMainForm&)> request; // the request to end
    const char* savedAdvance; // the advance seconds in the settings file afterwards
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

// The program's folders, as the entry finds them, in a temporary folder.
class SundriftRun {
protected:
    TempDir dir;
    TempDir runtime;
    FakeMachine machine;
    LoopbackHttpServer server;
    std::string savedCwd = CurrentDir();
    std::string ini = dir / "docs/Quarrymint/Sundrift/Foo.ini";
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");

    SundriftRun()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        dir.MakeDir("prog/QavMedia/DefaultImages");
        ::chmod(runtime.path().c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
    }
    ~SundriftRun()
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (::chdir(savedCwd.c_str()) != 0) { }
    }

    // What a test does while the program runs (each step gets the main form).
    struct Drive {
        std::function<void(TMainForm&)> prepare = nullptr; // once start-up is done (optional)
        std::function<bool(TMainForm&)> ready = nullptr; // the program is where the test wants it
        std::function<void(TMainForm&)> request = nullptr; // once ready: the request to end
        // Every 10 ms after the request, also while the request itself waits
        // (optional).
        std::function<void()> after = nullptr;
    };
    struct Driven {
        bool requested = false;
        bool readyMissed = false; // never ready: ended anyway
        std::chrono::steady_clock::time_point requestedAt;
        std::chrono::steady_clock::duration took {}; // from the request to the return
    };

    // Runs the program as its entry does, driven every 10 ms.
    static Driven RunProgram(const std::vector<const char*>& arguments, const Drive& drive)
    {
        Driven d;
        bool prepared = !drive.prepare;
        const auto startedAt = std::chrono::steady_clock::now();
        QTimer driver;
        driver.setInterval(10);
        // A timer of its own: the request may not return before it is done.
        QTimer afterwards;
        afterwards.setInterval(10);
        if (drive.after)
            QObject::connect(&afterwards, &QTimer::timeout, &afterwards, drive.after);
        QObject::connect(&driver, &QTimer::timeout, &driver, [&] {
            if (d.requested)
                return;
            TMainForm* form = FindMainForm();
            if (!form)
                return;
            if (!prepared && form->Running) {
                prepared = true;
                drive.prepare(*form);
                return;
            }
            if (!prepared || !drive.ready(*form)) {
                // Never there: end the run anyway, and fail.
                if (std::chrono::steady_clock::now() - startedAt > kPatience) {
                    d.readyMissed = true;
                    d.requested = true;
                    form->RequestExit();
                }
                return;
            }
            d.requested = true;
            d.requestedAt = std::chrono::steady_clock::now();
            afterwards.start();
            drive.request(*form);
        });
        driver.start();
        {
            Watchdog watchdog(std::chrono::seconds(240));
            QStringList list;
            for (const char* a : arguments)
                list << QString::fromUtf8(a);
            RunSundrift(*qApp, list);
        }
        d.took = std::chrono::steady_clock::now() - d.requestedAt;
        return d;
    }
};

class SundriftEndTest : public SundriftRun, public ::testing::TestWithParam<EndCase> { };

TEST_P(SundriftEndTest, EndsAtOnceAndKeepsWhatTheCloseSaves)
{
    const EndCase& c = GetParam();
    const std::string quote = c.appcapQuote
        ? "$$$appcap " + ChildLine({ "sleep:300000" }) + ";;;%lastappcap%"
        : std::string("A plain saying.");
    dir.Write(
        "prog/QavMedia/Books/Sayings.txt", "QmQuoteFile|Sayings|Old sayings\r\n" + quote + "\r\n");
    if (c.update != EndCase::Update::None) {
        if (c.update == EndCase::Update::Stalls) {
            HttpPage page;
            page.kind = HttpPage::Kind::NeverAnswer;
            server.Serve("/version.txt", page);
        }
        dir.Write("prog/Foo.qmupdate",
            "<WebPage>https://example.invalid/app</WebPage>\n<Version>1.0</Version>\n"
            "<VersionFileRemote>"
                + server.Url("/version.txt") + "</VersionFileRemote>\n");
    }

    pid_t quoteProgram = 0;
    const Driven d = RunProgram(c.arguments,
        { .prepare = c.prepare, .ready = c.ready, .request = [&](TMainForm& form) {
             if (form.OptionsForm)
                 form.OptionsForm->ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")
                     ->setValue(11);
             form.SettingsDirty = true;
             quoteProgram = form.VekAppRunner->Thread()->Core()->ChildPid();
             c.request(form);
         } });
    ASSERT_TRUE(d.requested);
    ASSERT_FALSE(d.readyMissed) << "the program never got where the case wants it";
    // What it could wait for never ends (the quote's program, the stalled
    // update check).
    EXPECT_LT(d.took, kPatience);
    EXPECT_EQ(FindMainForm(), nullptr);
    if (quoteProgram > 0) {
        if (!WaitFor([&] { return Ended(quoteProgram); })) {
            ADD_FAILURE() << "the quote's program ends too";
            ::kill(quoteProgram, SIGKILL);
        }
    }
    // The first start wrote the file with the design value; the change made
    // just before the request is there only when the close saves it.
    EXPECT_EQ(
        SectionKeys(ReadAll(ini), "Options.rsPropSaver").at("acNumberEditAutoAdvanceSeconds.Value"),
        c.savedAdvance);
    // Whatever the run left to the event loop goes now (an update check
    // cancelled with its owner).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

const EndCase kCases[] = {
    { "StartUpAwayDialogCancelled", { "/window", "/away" }, false, EndCase::Update::None, nullptr,
        [](TMainForm&) { return AwayDialog() != nullptr; },
        [](TMainForm&) { AwayDialog()->reject(); }, "30" },
    { "StartUpSignalWithTheAwayDialogOpen", { "/s", "/away" }, false, EndCase::Update::None,
        nullptr, [](TMainForm&) { return AwayDialog() != nullptr; }, Terminate, "30" },
    { "QuoteProgramWakeUpKey", { "/s" }, true, EndCase::Update::None, nullptr, QuoteProgramRuns,
        [](TMainForm& f) { SendKey(&f, Qt::Key_A); }, "11" },
    { "QuoteProgramMouseMove", { "/s" }, true, EndCase::Update::None, nullptr,
        [](TMainForm& f) { return QuoteProgramRuns(f) && f.Armed; }, MoveMouseFar, "11" },
    { "QuoteProgramWindowClosed", { "/window" }, true, EndCase::Update::None, nullptr,
        QuoteProgramRuns, [](TMainForm& f) { f.close(); }, "11" },
    { "QuoteProgramSignal", { "/s" }, true, EndCase::Update::None, nullptr, QuoteProgramRuns,
        Terminate, "11" },
    { "OptionsDialogOpenSignal", { "/s" }, false, EndCase::Update::None,
        [](TMainForm& f) { SendKey(&f, Qt::Key_O); }, OptionsShown, Terminate, "30" },
    { "ConfigurationDialogAccepted", { "/c" }, false, EndCase::Update::None, nullptr, OptionsShown,
        [](TMainForm& f) { f.OptionsForm->ButtonAcceptClick(); }, "11" },
    { "ConfigurationDialogCancelledDuringQuoteProgram", { "/c" }, true, EndCase::Update::None,
        nullptr, [](TMainForm& f) { return OptionsShown(f) && QuoteProgramRuns(f); },
        [](TMainForm& f) { f.OptionsForm->ButtonCancelClick(); }, "30" },
    { "UpdateCheckRunningSignal", { "/update" }, false, EndCase::Update::Stalls, nullptr,
        [](TMainForm& f) { return OptionsShown(f); }, Terminate, "30" },
    { "UpdateResultShownSignal", { "/update" }, false, EndCase::Update::Fails, nullptr,
        [](TMainForm&) {
            return VisibleTopLevel<UpdateResultDialog>("IDD_UPDATERESULT") != nullptr;
        },
        Terminate, "30" },
    { "UpdateResultShownOptionsClosed", { "/update" }, false, EndCase::Update::Fails, nullptr,
        [](TMainForm&) {
            return VisibleTopLevel<UpdateResultDialog>("IDD_UPDATERESULT") != nullptr;
        },
        [](TMainForm& f) { f.OptionsForm->ButtonCancelClick(); }, "30" },
};

INSTANTIATE_TEST_SUITE_P(Requests, SundriftEndTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- nothing runs after the end -----------------------------------------------

// Starts nothing: what a quote would start or open is only recorded.
class RecordingShell : public sd::platform::Shell {
public:
    pid_t StartProgram(const std::vector<std::string>& argv, bool) override
    {
        started.push_back(argv);
        return -1;
    }
    bool OpenDocument(const std::string& target, sd::platform::OpenFailed) override
    {
        started.push_back({ target });
        return false;
    }
    std::vector<std::vector<std::string>> started;
};

// Commands that run one after another, the later ones after a program that
// waits: given the command line of that program (child, then "sleep:MS"),
// a folder that a later "createdir" would make and a program that a later
// "apprunasync" would start.
struct LongWork {
    const char* name;
    std::function<std::string(const std::string& child, const std::string& marker)> quote;
    std::function<std::string(const std::string& child, const std::string& marker)> script;
};

struct EndRequest {
    const char* name;
    std::function<void(TMainForm&)> request;
};

void PrintTo(const LongWork& w, std::ostream* os)
{
    *os << w.name;
}

void PrintTo(const EndRequest& r, std::ostream* os)
{
    *os << r.name;
}

class NothingRunsAfterTheEnd : public SundriftRun,
                               public ::testing::TestWithParam<std::tuple<LongWork, EndRequest>> {
};

TEST_P(NothingRunsAfterTheEnd, NoLaterCommandStartsAndTheEndIsPrompt)
{
    const auto& [work, end] = GetParam();
    RecordingShell shell;
    sd::platform::ScopedOverride<sd::platform::Shell> useShell(shell);
    // A short name for the child: a script holds many lines of it.
    const std::string child = dir / "c";
    ASSERT_EQ(::symlink(kTestChild.c_str(), child.c_str()), 0);
    const std::string marker = dir / "marker";
    const std::string quote = work.quote ? work.quote(child, marker) : "A plain saying.";
    dir.Write(
        "prog/QavMedia/Books/Sayings.txt", "QmQuoteFile|Sayings|Old sayings\r\n" + quote + "\r\n");
    if (work.script) {
        const std::string images = dir / "prog/QavMedia/DefaultImages";
        const std::string script
            = dir.Write("prog/QavMedia/DefaultImages/runimages.dat", work.script(child, marker));
        ::chmod(images.c_str(), 0755);
        ::chmod(script.c_str(), 0644);
    }

    const Driven d = RunProgram({ "/s" }, { .ready = QuoteProgramRuns, .request = end.request });
    ASSERT_FALSE(d.readyMissed) << "the program never ran the first command";
    // The first program would run for minutes; a script whose later lines
    // ran, however briefly, reaches its last line, which makes the marker.
    EXPECT_LT(d.took, kPatience);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker))) << "a later createdir ran";
    EXPECT_TRUE(shell.started.empty()) << "a later apprunasync ran: " << shell.started[0][0];
}

std::string AppCap(const std::string& child, int ms)
{
    return "$$$appcap " + child + " sleep:" + std::to_string(ms);
}

const LongWork kLongWork[] = {
    { "AppCapThenAppRunAsync",
        [](const std::string& child, const std::string&) {
            return AppCap(child, 300000) + ";;;$$$apprunasync " + child + " out:late";
        },
        nullptr },
    { "ScriptOfManyAppCaps", nullptr,
        [](const std::string& child, const std::string& marker) {
            // As many lines as the script's size limit takes, the last one
            // making the marker.
            const std::string line = AppCap(child, 300000) + "\n";
            std::string text;
            while (text.size() + line.size() < 120000)
                text += line;
            return text + "$$$createdir " + marker + "\n";
        } },
    { "ScriptWithCommandsAfterALongLine", nullptr,
        [](const std::string& child, const std::string& marker) {
            return AppCap(child, 300000) + "\n$$$createdir " + marker + "\n$$$apprunasync " + child
                + " out:late\n";
        } },
};

const EndRequest kEndRequests[] = {
    { "WakeUpKey", [](TMainForm& f) { SendKey(&f, Qt::Key_A); } },
    { "Signal", Terminate },
};

INSTANTIATE_TEST_SUITE_P(Work, NothingRunsAfterTheEnd,
    ::testing::Combine(::testing::ValuesIn(kLongWork), ::testing::ValuesIn(kEndRequests)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- the settings-save error at the close ---------------------------------------

// The close saves the changed settings. When the user asked for the close
// and the save fails, the error box shows and waits for its answer before
// the program ends; a signal ends the program without it (nobody may be
// there to answer), also while it shows.
struct SaveErrorCase {
    const char* name;
    std::vector<const char*> arguments;
    bool quoteProgram; // the request comes while a quote waits for its program
    std::function<void(TMainForm&)> request;
    bool shown; // the box shows
    bool signalAtTheBox; // the box is not answered: a signal comes instead
};

void PrintTo(const SaveErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveErrorAtTheClose : public SundriftRun, public ::testing::TestWithParam<SaveErrorCase> { };

TEST_P(SaveErrorAtTheClose, IsAnsweredBeforeTheEndUnlessASignalEndsTheProgram)
{
    const SaveErrorCase& c = GetParam();
    const std::string quote = c.quoteProgram ? "$$$appcap " + ChildLine({ "sleep:60000" })
                                             : std::string("A plain saying.");
    dir.Write(
        "prog/QavMedia/Books/Sayings.txt", "QmQuoteFile|Sayings|Old sayings\r\n" + quote + "\r\n");
    const bool away = std::find(c.arguments.begin(), c.arguments.end(), std::string_view("/away"))
        != c.arguments.end();

    // Each box is answered a round after it was seen: one that is gone by
    // then returned without an answer.
    struct Box {
        std::string text;
        bool waited = false;
    };
    std::vector<Box> boxes;
    QPointer<QMessageBox> box;
    bool toAnswer = false;
    bool wasDirty = false;
    std::chrono::steady_clock::time_point answeredAt;
    const Driven d = RunProgram(c.arguments,
        { .ready =
                [&](TMainForm& form) {
                    // A new entry in the away history: a change the close saves.
                    if (QDialog* dialog = AwayDialog()) {
                        auto* awayForm = static_cast<TQuickAwayForm*>(dialog);
                        awayForm->ComboBoxRecentAways->setEditText(QStringLiteral("Back at five"));
                        awayForm->ButtonOk->click();
                        return false;
                    }
                    // The event loop runs: its first scene is shown, or on its way.
                    if (c.quoteProgram)
                        return QuoteProgramRuns(form);
                    return form.Builder() && !form.Busy() && !form.Builder()->SceneFrames().empty();
                },
            .request =
                [&](TMainForm& form) {
                    if (!away)
                        form.SettingsDirty = true;
                    wasDirty = form.SettingsDirty;
                    // The settings folder becomes a file: the save cannot write.
                    const std::string folder = dir / "docs/Quarrymint/Sundrift";
                    ASSERT_EQ(::rename(folder.c_str(), (folder + ".moved").c_str()), 0);
                    dir.Write("docs/Quarrymint/Sundrift", "not a folder");
                    c.request(form);
                },
            .after =
                [&] {
                    if (toAnswer) {
                        toAnswer = false;
                        if (!box || !box->isVisible())
                            return;
                        boxes.back().waited = true;
                        answeredAt = std::chrono::steady_clock::now();
                        if (c.signalAtTheBox)
                            ::raise(SIGTERM);
                        else
                            box->button(QMessageBox::Ok)->click();
                        return;
                    }
                    auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!shown || !shown->isVisible() || shown == box)
                        return;
                    box = shown;
                    toAnswer = true;
                    boxes.push_back({ shown->text().toStdString() });
                } });
    ASSERT_FALSE(d.readyMissed) << "the program never got where the case wants it";
    EXPECT_TRUE(wasDirty) << "nothing for the close to save";
    EXPECT_EQ(FindMainForm(), nullptr);
    if (!c.shown) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_LT(d.took, kPatience);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSettingsSaveError);
    ASSERT_TRUE(boxes[0].waited) << "the box returned before anybody could answer it";
    EXPECT_LT(std::chrono::steady_clock::now() - answeredAt, kPatience)
        << "the end follows the answer";
}

const SaveErrorCase kSaveErrorCases[] = {
    { "EscapeKey", { "/window" }, false, [](TMainForm& f) { SendKey(&f, Qt::Key_Escape); }, true,
        false },
    { "WindowClosed", { "/window" }, false, [](TMainForm& f) { f.close(); }, true, false },
    { "WakeUpKeyWhileAQuoteProgramRuns", { "/s" }, true,
        [](TMainForm& f) { SendKey(&f, Qt::Key_A); }, true, false },
    { "AwayEntryThenEscapeKey", { "/s", "/away" }, false,
        [](TMainForm& f) { SendKey(&f, Qt::Key_Escape); }, true, false },
    { "SignalAtTheBox", { "/window" }, false, [](TMainForm& f) { SendKey(&f, Qt::Key_Escape); },
        true, true },
    { "Signal", { "/s" }, false, Terminate, false, false },
    { "SignalWhileAQuoteProgramRuns", { "/s" }, true, Terminate, false, false },
};

INSTANTIATE_TEST_SUITE_P(Closes, SaveErrorAtTheClose, ::testing::ValuesIn(kSaveErrorCases),
    [](const ::testing::TestParamInfo<SaveErrorCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
