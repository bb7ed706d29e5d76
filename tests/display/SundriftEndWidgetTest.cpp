// Every request to end ends the display program, wherever it is: during
// start-up before the event loop runs, while a quote waits for its
// program, with a dialog open, while an update check runs or shows its
// result. The program runs as its entry runs it; the test asks for the end
// once the program is where the case wants it, and the entry must return
// well before the wait it was in would have ended by itself (a quote's
// program that sleeps a minute, a server that never answers). What the
// close saves is in the settings file afterwards; nothing else is.
#include "display/qt/MainFormUnit.h"
#include "display/qt/OptionsFormUnit.h"
#include "display/qt/SundriftEntry.h"
#include "common/qt/TVekAppRunner.h"
#include "update/qt/UpdateResultDialog.h"

#include "tests/support/childproc/TestChild.h"
#include "tests/support/httpserver/LoopbackHttpServer.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/IniText.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <ostream>
#include <vector>
#include <unistd.h>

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

template <class T>
T* VisibleTopLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && t->objectName() == QLatin1String(objectName))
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
    QMouseEvent move(QEvent::MouseMove, local, QPointF(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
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

class SundriftEndTest : public ::testing::TestWithParam<EndCase> {
protected:
    TempDir dir;
    TempDir runtime;
    FakeMachine machine;
    LoopbackHttpServer server;
    std::string savedCwd = CurrentDir();
    std::string ini = dir / "docs/Quarrymint/Sundrift/Foo.ini";
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");

    SundriftEndTest()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        dir.MakeDir("prog/QavMedia/DefaultImages");
        ::chmod(runtime.path().c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
    }
    ~SundriftEndTest() override
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
};

TEST_P(SundriftEndTest, EndsAtOnceAndKeepsWhatTheCloseSaves)
{
    const EndCase& c = GetParam();
    const std::string quote = c.appcapQuote
        ? "$$$appcap " + ChildLine({ "sleep:60000" }) + ";;;%lastappcap%"
        : std::string("A plain saying.");
    dir.Write("prog/QavMedia/Books/Sayings.txt", "QmQuoteFile|Sayings|Old sayings\r\n" + quote + "\r\n");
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

    bool prepared = false;
    bool requested = false;
    bool readyMissed = false;
    const auto startedAt = std::chrono::steady_clock::now();
    pid_t quoteProgram = 0;
    std::chrono::steady_clock::time_point requestedAt;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TMainForm* form = FindMainForm();
        if (!form || requested)
            return;
        if (!prepared && c.prepare && form->Running) {
            prepared = true;
            c.prepare(*form);
            return;
        }
        if ((c.prepare && !prepared) || !c.ready(*form)) {
            // Never there: end the run anyway, and fail.
            if (std::chrono::steady_clock::now() - startedAt > 40s) {
                readyMissed = true;
                requested = true;
                form->RequestExit();
            }
            return;
        }
        requested = true;
        if (form->OptionsForm)
            form->OptionsForm->ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(11);
        form->SettingsDirty = true;
        quoteProgram = form->VekAppRunner->Thread()->Core()->ChildPid();
        requestedAt = std::chrono::steady_clock::now();
        c.request(*form);
    });
    driver.start();

    {
        Watchdog watchdog(std::chrono::seconds(120));
        QStringList arguments;
        for (const char* a : c.arguments)
            arguments << QString::fromUtf8(a);
        RunSundrift(*qApp, arguments);
    }
    const auto took = std::chrono::steady_clock::now() - requestedAt;
    driver.stop();
    ASSERT_TRUE(requested);
    ASSERT_FALSE(readyMissed) << "the program never got where the case wants it";
    // Far less than what it waited for (a minute, for ever).
    EXPECT_LT(took, 10s);
    EXPECT_EQ(FindMainForm(), nullptr);
    if (quoteProgram > 0) {
        EXPECT_TRUE(WaitFor([&] { return Ended(quoteProgram); }, 10s)) << "the quote's program ends too";
    }
    // The first start wrote the file with the design value; the change made
    // just before the request is there only when the close saves it.
    EXPECT_EQ(SectionKeys(ReadAll(ini), "Options.rsPropSaver").at("acNumberEditAutoAdvanceSeconds.Value"),
        c.savedAdvance);
    // Whatever the run left to the event loop goes now (an update check
    // cancelled with its owner).
    WaitFor([] { return false; }, 200ms);
}

const EndCase kCases[] = {
    { "StartUpAwayDialogCancelled", { "/window", "/away" }, false, EndCase::Update::None, nullptr,
        [](TMainForm&) { return AwayDialog() != nullptr; },
        [](TMainForm&) { AwayDialog()->reject(); }, "30" },
    { "StartUpSignalWithTheAwayDialogOpen", { "/s", "/away" }, false, EndCase::Update::None, nullptr,
        [](TMainForm&) { return AwayDialog() != nullptr; }, Terminate, "30" },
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
        [](TMainForm&) { return VisibleTopLevel<UpdateResultDialog>("IDD_UPDATERESULT") != nullptr; },
        Terminate, "30" },
    { "UpdateResultShownOptionsClosed", { "/update" }, false, EndCase::Update::Fails, nullptr,
        [](TMainForm&) { return VisibleTopLevel<UpdateResultDialog>("IDD_UPDATERESULT") != nullptr; },
        [](TMainForm& f) { f.OptionsForm->ButtonCancelClick(); }, "30" },
};

INSTANTIATE_TEST_SUITE_P(Requests, SundriftEndTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
