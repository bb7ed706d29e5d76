// The program ends while a dynamic quote's "appcap" waits for its program:
// the host (main form) with its runner goes during the wait's event pump.
#include "quotes/qt/DynamicQuoteProcessor.h"

#include "common/qt/TVekAppRunner.h"
#include "platform/core/PumpGuard.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

using namespace std::chrono_literals;

namespace {

using sd::test::ChildLine;
using sd::test::TempDir;

// A main form in miniature: it owns the runner (a child object) and the
// processor, and ends the program either plainly or as a form should.
class Host : public QObject, public DynamicQuoteHost {
public:
    Host()
    {
        runner = new TVekAppRunner(this);
        DynamicQuoteProcessor::ConfigureRunner(*runner);
    }

    std::string ProgramFolderText() const override { return "/opt/sd/"; }
    std::string ConfigFolderText() const override { return "/home/u/.config/sd/"; }
    std::string& CaptureBuffer() override { return capture; }
    BookStore& OwnBook() override { return ownBook; }
    ConfigEntryBook& OwnBookEntry() override { return ownEntry; }
    TVekAppRunner& AppRunner() override { return *runner; }
    void RefreshDefaultImages() override { }
    bool IsBuildingScene() const override { return false; }
    void MarkDefaultImagesRefreshPending() override { }

    // The key press that ends the screensaver, done right: the wait ends
    // with its program and the form goes once the wait has unwound.
    void EndProgram()
    {
        runner->Stop();
        sd::platform::DeferredDelete(this);
    }

    std::string capture;
    BookStore ownBook;
    ConfigEntryBook ownEntry;
    TVekAppRunner* runner = nullptr;
    DynamicQuoteProcessor processor { *this };
};

enum class Ending { Delete, EndProgram };

class EndWhileAppCapWaits : public ::testing::TestWithParam<Ending> { };

TEST_P(EndWhileAppCapWaits, ReturnsPromptlyWithoutTouchingTheHost)
{
    sd::test::Watchdog watchdog(180s);
    TempDir dir;
    const std::string marker = dir / "child.pid";
    auto* host = new Host;
    QPointer<Host> watch(host);
    QObject context;
    // Ends the program once the child is surely running.
    QTimer waitForChild(&context);
    QObject::connect(&waitForChild, &QTimer::timeout, &context, [&] {
        if (sd::test::ReadAll(marker).empty())
            return;
        waitForChild.stop();
        if (GetParam() == Ending::Delete)
            delete host;
        else
            host->EndProgram();
    });
    waitForChild.start(5ms);

    std::string text = "$$$appcap " + ChildLine({ "touch:" + marker, "sleep:300000" }) + ";;;done";
    BookStore* book = nullptr;
    ConfigEntryBook* entry = nullptr;
    // The child never ends: a quote that waited for it would not return.
    host->processor.ProcessDynamicQuote(text, book, entry, nullptr);

    if (GetParam() == Ending::EndProgram) {
        // Still whole when the quote returns; gone from the event loop.
        ASSERT_FALSE(watch.isNull());
        EXPECT_EQ(text, "done");
        EXPECT_TRUE(sd::test::WaitFor([&] { return watch.isNull(); }));
    } else {
        EXPECT_TRUE(watch.isNull());
    }
    const std::string pid = sd::test::ReadAll(marker);
    if (!pid.empty())
        kill(std::stoi(pid), SIGKILL); // a destroyed runner leaves its child running
}

INSTANTIATE_TEST_SUITE_P(Endings, EndWhileAppCapWaits,
    ::testing::Values(Ending::Delete, Ending::EndProgram),
    [](const auto& info) { return info.param == Ending::Delete ? "Delete" : "EndProgram"; });

} // namespace
