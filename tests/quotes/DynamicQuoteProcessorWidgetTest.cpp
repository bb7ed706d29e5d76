#include "quotes/qt/DynamicQuoteProcessor.h"

#include "common/core/CommandLineArgs.h"
#include "common/core/StringUtils.h"
#include "common/qt/TVekAppRunner.h"
#include "platform/qt/Shell.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using sd::test::Alive;
using sd::test::ChildLine;
using sd::test::kTestChild;
using sd::test::ReadAll;
using sd::test::TempDir;
using sd::test::WaitFor;

const std::string kFrame = "SYNTAX ERROR PARSING $$$ special quote command: ";

// The main form as the processor sees it.
class FakeHost : public DynamicQuoteHost {
public:
    FakeHost() { DynamicQuoteProcessor::ConfigureRunner(runner); }

    std::string ProgramFolderText() const override { return programFolder; }
    std::string ConfigFolderText() const override { return configFolder; }
    std::string& CaptureBuffer() override { return capture; }
    BookStore& OwnBook() override { return ownBook; }
    ConfigEntryBook& OwnBookEntry() override { return ownEntry; }
    TVekAppRunner& AppRunner() override { return runner; }
    void RefreshDefaultImages() override { ++refreshes; }
    bool IsBuildingScene() const override { return building; }
    void MarkDefaultImagesRefreshPending() override { ++pendingRefreshes; }

    std::string programFolder = "/media/sd/";
    std::string configFolder = "/home/u/.config/Sundrift/";
    std::string capture;
    BookStore ownBook;
    ConfigEntryBook ownEntry;
    bool building = false;
    int refreshes = 0;
    int pendingRefreshes = 0;
    TVekAppRunner runner;
};

// Records what would reach the desktop; programs really start.
class RecordingShell : public sd::platform::Shell {
public:
    struct Start {
        std::vector<std::string> argv;
        bool hidden;
        pid_t pid;
    };
    std::vector<Start> started;
    std::vector<std::string> opened;

    pid_t StartProgram(const std::vector<std::string>& argv, bool hidden) override
    {
        const pid_t pid = sd::platform::DefaultService<Shell>().StartProgram(argv, hidden);
        started.push_back({ argv, hidden, pid });
        return pid;
    }
    bool OpenDocument(const std::string& target, sd::platform::OpenFailed) override
    {
        opened.push_back(target);
        return true;
    }
};

class DynamicQuoteTest : public ::testing::Test {
protected:
    DynamicQuoteTest()
    {
        machine.program.path = "/opt/sundrift/Sundrift";
        machine.folders.folders[sd::platform::csidl::kPersonal] = "/home/u/Documents";
    }

    std::string Run(const std::string& quote, BookStore* book = nullptr,
        ConfigEntryBook* entry = nullptr, const QuoteCell* cell = nullptr)
    {
        std::string text = quote;
        lastBook = book;
        lastEntry = entry;
        processor.ProcessDynamicQuote(text, lastBook, lastEntry, cell);
        return text;
    }

    sd::test::FakeMachine machine;
    RecordingShell shell;
    sd::platform::ScopedOverride<sd::platform::Shell> shellOverride { shell };
    TempDir dir;
    FakeHost host;
    DynamicQuoteProcessor processor { host };
    BookStore* lastBook = nullptr;
    ConfigEntryBook* lastEntry = nullptr;
};

// ---- quote variables -------------------------------------------------------------

TEST_F(DynamicQuoteTest, VariablesFoldersAndBackslashPairs)
{
    ConfigEntryBook entry("/books/deep/wisdom.txt", "/books", 0);
    entry.SetImageFolders("/books/deep");
    const QuoteCell cell { 1920, 1080 };
    struct Case {
        std::string quote;
        bool withEntry;
        bool withCell;
        std::string expected;
    };
    const Case cases[] = {
        { "%appdir%x", false, false, "/media/sd/x" },
        { "%configdir%settings.ini", false, false, "/home/u/.config/Sundrift/settings.ini" },
        { "%appdir%|%appdir%", false, false, "/media/sd/|/media/sd/" },
        // a folder variable, not the quote variable
        { "%APPDIR%", false, false, "/opt/sundrift" },
        { "%MyDocuments%/q", false, false, "/home/u/Documents/q" },
        { "%quotefile% %quotedir% %imagedir%", true, false,
            "/books/deep/wisdom.txt /books/deep /books/deep" },
        { "%quotefile% %quotedir% %imagedir%", false, false, "%quotefile% %quotedir% %imagedir%" },
        { "%monitorwidth%x%monitorheight%", false, true, "1920x1080" },
        { "%monitorwidth%x%monitorheight%", true, false, "%monitorwidth%x%monitorheight%" },
        // backslash pairs fold from the left, dynamic or not
        { "a\\\\b", false, false, "a\\b" },
        { "a\\\\\\b", false, false, "a\\\\b" },
        { "a\\\\\\\\b", false, false, "a\\\\b" },
        // not dynamic: segments and the capture variable stay as written
        { "A;;;B %lastappcap%", false, false, "A;;;B %lastappcap%" },
        { "$$", false, false, "$$" },
        { " $$$noquote", false, false, " $$$noquote" },
        { "", false, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quote);
        host.capture = "kept";
        EXPECT_EQ(
            Run(c.quote, nullptr, c.withEntry ? &entry : nullptr, c.withCell ? &cell : nullptr),
            c.expected);
        EXPECT_EQ(host.capture, "kept");
    }
}

// ---- segments and text commands --------------------------------------------------

TEST_F(DynamicQuoteTest, SegmentsAndTextCommands)
{
    struct Case {
        std::string quote;
        std::string expected;
    };
    const Case cases[] = {
        { "$$$", kFrame + "(ERROR:Unknown command.)" },
        { "$$$noquote", "" },
        { "$$$noquote;;;Hello", "Hello" },
        { "$$$noquote;;;", "" },
        { "$$$noquote;;;A;;;B", "B" },
        { "$$$NoQuote;;;  x  ", "x" },
        { "$$$noquote;;;Hello World;;;$$$replace(World, There)", "Hello There" },
        { "$$$replace(World, There);;;Hello World", "Hello World" },
        { "$$$noquote;;;abc;;;$$$replace(, x)", "abc" },
        { "$$$noquote;;;a-b-a;;;$$$replace(\"a\", \"x, y\")", "x, y-b-x, y" },
        { "$$$noquote;;;&quot;Hi&quot;<br/>there;;;$$$html2ascii", "\"Hi\"\nthere" },
        { "$$$noquote;;;keep;;;$$$noquote", "" },
        { "$$$noquote;;;say \"a;;;b\"", "say \"a;;;b\"" },
        { "$$$noquote;;;[%lastappcap%]", "[]" },
        { "$$$replace(World)",
            "SYNTAX ERROR PARSING $$$ args for replace command.  Should be 2 args passed and "
            "instead got: World)" },
        { "$$$noquote;;;x;;;$$$replace(a, b, c);;;y",
            "SYNTAX ERROR PARSING $$$ args for replace command.  Should be 2 args passed and "
            "instead got: a, b, c)" },
        { "$$$bogus;;;Hello", kFrame + "bogus(ERROR:Unknown command.)" },
        { "$$$ noquote", kFrame + "(ERROR:Unknown command.)" },
        { "$$$appcap", kFrame + "appcap(ERROR:missing commandline to execute)" },
        { "$$$appcap()", kFrame + "appcap(ERROR:missing commandline to execute)" },
        { "$$$apprunasync",
            kFrame + "apprunasync(ERROR:missing commandline to execute with apprunasync)" },
        { "$$$apprunasyncd",
            kFrame + "apprunasyncd(ERROR:missing commandline to execute with apprunasync)" },
        { "$$$grabfile", kFrame + "grabfile(ERROR:missing file name to grab)" },
        { "$$$setimagedir", kFrame + "setimagedir(ERROR:missing image directory)" },
        { "$$$createdir", kFrame + "createdir(ERROR:missing directory)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quote);
        host.capture = "old";
        EXPECT_EQ(Run(c.quote), c.expected);
        EXPECT_TRUE(shell.started.empty() && shell.opened.empty());
    }
    EXPECT_EQ(host.capture, "") << "every dynamic quote starts with an empty capture";
}

TEST_F(DynamicQuoteTest, AnErrorEndsTheQuoteButKeepsWhatEarlierCommandsDid)
{
    const std::string made = dir / "made";
    const std::string file = dir.Write("plain", "x");
    EXPECT_EQ(
        Run("$$$createdir " + made + ";;;$$$createdir " + file + "/sub;;;$$$refreshdefaultimages"),
        kFrame + "createdir(ERROR:failed to create directory path '" + file + "/sub'.)");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(host.refreshes, 0) << "segments after the failing one never run";
}

// ---- commands on files and folders -------------------------------------------------

TEST_F(DynamicQuoteTest, GrabFileFillsTheCaptureWithCrLfLines)
{
    const std::string path = dir.Write("sub/lines.txt", "a\nb");
    EXPECT_EQ(Run("$$$grabfile " + path + ";;;[%lastappcap%]"), "[a\r\nb\r\n]");
    EXPECT_EQ(host.capture, "a\r\nb\r\n");

    // The author's backslashes separate folders; a quoted path may hold blanks.
    dir.Write("my files/c.txt", "c\r\n");
    EXPECT_EQ(Run("$$$grabfile " + dir.path() + "\\sub\\lines.txt;;;%lastappcap%"), "a\r\nb\r\n");
    EXPECT_EQ(Run("$$$grabfile \"" + dir.path() + "/my files/c.txt\";;;%lastappcap%"), "c\r\n");

    const std::string missing = dir / "none.txt";
    EXPECT_EQ(Run("$$$grabfile " + missing),
        kFrame + "grabfile(ERROR:Failed to open file " + missing + ")");
    EXPECT_EQ(host.capture, "");
}

TEST_F(DynamicQuoteTest, GrabFileReadsRegularFilesOnlyAndUpToItsLimit)
{
    // A pipe or a folder fails at once instead of blocking.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(
        Run("$$$grabfile " + fifo), kFrame + "grabfile(ERROR:Failed to open file " + fifo + ")");
    EXPECT_EQ(Run("$$$grabfile " + dir.path()),
        kFrame + "grabfile(ERROR:Failed to open file " + dir.path() + ")");

    // By default a mebibyte: a longer file gives its whole lines within it.
    const std::string line(1023, 'g');
    std::string big;
    while (big.size() <= 1024 * 1024)
        big += line + "\n";
    EXPECT_EQ(Run("$$$grabfile " + dir.Write("default.txt", big) + ";;;%lastappcap%").size(),
        1024u * (line.size() + 2));

    struct Case {
        std::size_t limit;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        { 10, "one\ntwo\nthree\n", "one\r\ntwo\r\n" }, // whole lines within the limit
        { 10, "0123456789", "0123456789\r\n" }, // exactly the limit
        // no half character, so the text stays UTF-8
        { 10, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
            "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\r\n" },
        { 10, "abcdefghi\xC3\xA4", "abcdefghi\r\n" },
        { 3, "a\xE2\x82\xAC", "a\r\n" },
        { 3, "\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        processor.SetLimits({ .grabFile = c.limit });
        const std::string path = dir.Write("big.txt", c.content);
        EXPECT_EQ(Run("$$$grabfile " + path + ";;;%lastappcap%"), c.expected);
    }
}

TEST_F(DynamicQuoteTest, SetImageDirPointsTheCallerAtTheOwnBookAndRescans)
{
    dir.Write("pics/a.jpg", "x");
    dir.Write("pics/deeper/b.PNG", "x");
    dir.Write("pics/notes.txt", "x");
    BookStore otherBook;
    ConfigEntryBook otherEntry("/books/x.txt", "", 0);
    EXPECT_EQ(Run("$$$setimagedir " + dir.path() + "\\pics;;;Hi", &otherBook, &otherEntry), "Hi");
    EXPECT_EQ(lastBook, &host.ownBook);
    EXPECT_EQ(lastEntry, &host.ownEntry);
    EXPECT_EQ(host.ownEntry.GetFolder(), dir / "pics");
    EXPECT_EQ(host.ownEntry.GetImageCount(), 2);

    // A folder that does not exist gives an empty image list, no error.
    EXPECT_EQ(Run("$$$setimagedir " + dir.path() + "/none;;;Hi", &otherBook, &otherEntry), "Hi");
    EXPECT_EQ(host.ownEntry.GetImageCount(), 0);
}

TEST_F(DynamicQuoteTest, CreateDirMakesEveryLevel)
{
    EXPECT_EQ(Run("$$$createdir " + dir.path() + "\\a\\b;;;$$$createdir \"" + dir.path()
                  + "/c d/e\";;;ok"),
        "ok");
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_TRUE(fs::is_directory(dir / "c d/e"));
}

TEST_F(DynamicQuoteTest, RefreshDefaultImagesWaitsForTheSceneBuild)
{
    EXPECT_EQ(Run("$$$refreshdefaultimages;;;x"), "x");
    EXPECT_EQ(host.refreshes, 1);
    host.building = true;
    EXPECT_EQ(Run("$$$refreshdefaultimages(any, args);;;x"), "x");
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(host.pendingRefreshes, 1);
}

// ---- outside text ------------------------------------------------------------------

TEST_F(DynamicQuoteTest, WikiQuotesAndSubtitleQuotesNeverRunCommands)
{
    const std::string target = dir / "made";
    const std::string quote = "$$$createdir " + target + ";;;%appdir%";
    for (const std::string name : { "b.zida", "b.srt", "b.SRT" }) {
        SCOPED_TRACE(name);
        ConfigEntryBook entry(dir / name, "", 0);
        EXPECT_EQ(Run(quote, &entry.book, &entry), "$$$createdir " + target + ";;;/media/sd/");
        BookStore* noBook = nullptr;
        EXPECT_EQ(Run(quote, noBook, &entry), "$$$createdir " + target + ";;;/media/sd/");
    }
    // A book read from a subtitle file, without its entry.
    BookStore subtitles;
    subtitles.LoadQuoteFile(
        dir.Write("s.srt", "1\n00:00:01,000 --> 00:00:02,000\n" + quote + "\n\n"), true, true);
    ASSERT_EQ(subtitles.GetPath(), dir / "s.srt");
    EXPECT_EQ(Run(std::string(subtitles.GetQuote(0)), &subtitles, nullptr),
        "$$$createdir " + target + ";;;/media/sd/");
    EXPECT_FALSE(fs::exists(target));

    ConfigEntryBook textBook(dir / "b.txt", "", 0);
    EXPECT_EQ(Run(quote, &textBook.book, &textBook), "/media/sd/");
    EXPECT_TRUE(fs::is_directory(target));
}

// ---- appcap --------------------------------------------------------------------------

TEST_F(DynamicQuoteTest, AppCapJoinsTheOutputLines)
{
    // The lines "", "x", "" and "y" (the runner takes CR LF as one line end).
    EXPECT_EQ(
        Run("$$$appcap " + ChildLine({ "out:\\r\\nx\\r\\n\\r\\ny\\r\\n" }) + ";;;<%lastappcap%>"),
        "<x\n\ny>");
    EXPECT_EQ(host.capture, "x\n\ny");
    EXPECT_EQ(Run("$$$appcap " + ChildLine({ "out:last line without end" }) + ";;;%lastappcap%"),
        "last line without end");
    // A capture replaces the previous one within a quote.
    EXPECT_EQ(Run("$$$appcap " + ChildLine({ "out:1\\n" }) + ";;;$$$appcap "
                  + ChildLine({ "out:2\\n" }) + ";;;%lastappcap%"),
        "2");
    // A program that cannot start, or writes nothing, leaves the capture empty.
    EXPECT_EQ(Run("$$$appcap " + (dir / "missing") + ";;;[%lastappcap%]"), "[]");
    EXPECT_EQ(Run("$$$appcap " + ChildLine({ "exit:3" }) + ";;;[%lastappcap%]"), "[]");
    EXPECT_EQ(processor.RunAndCaptureOutput(ChildLine({ "out:direct\\n" })), "direct");
}

// The default limit, as the display program uses it: a program that never
// ends by itself (and ignores SIGTERM) is stopped no earlier than 30 s after
// it was started, and the line it wrote at once is the capture. Half a
// minute is time enough for even a slow start and first line.
TEST_F(DynamicQuoteTest, AppCapStopsAProgramAtTheTimeLimit)
{
    sd::test::Watchdog watchdog(180s);
    EXPECT_EQ(DynamicQuoteProcessor::Limits {}.appCapTime, 30s);
    const std::string started = dir / "started";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Run("$$$appcap " + ChildLine({ "out:early\\n", "touch:" + started, "ignoreterm", "hold" })
            + ";;;%lastappcap%"),
        "early");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30s) << "stopped before the limit";
    EXPECT_FALSE(host.runner.roIsRunning());
    const std::string pid = ReadAll(started);
    ASSERT_FALSE(pid.empty()) << "the program never ran";
    EXPECT_TRUE(WaitFor([&] { return sd::test::Ended(std::stoi(pid)); }))
        << "the program outlived its stop";
}

TEST_F(DynamicQuoteTest, AppCapKeepsAtMostItsOutputLimit)
{
    // Far more output than the limit, from a program that never ends by
    // itself: reaching the limit stops it (the time limit is out of reach).
    sd::test::Watchdog watchdog(120s);
    struct Case {
        std::size_t limit; // 0: the default
        std::size_t kept;
    };
    for (const Case c : { Case { 1000, 1000 }, Case { 0, 1024 * 1024 } }) {
        SCOPED_TRACE(c.limit);
        DynamicQuoteProcessor::Limits limits { .appCapTime = 1h };
        if (c.limit)
            limits.appCapOutput = c.limit;
        processor.SetLimits(limits);
        Run("$$$appcap " + ChildLine({ "line:40000:49", "hold" }));
        EXPECT_EQ(host.capture.size(), c.kept);
        EXPECT_EQ(
            host.capture.substr(0, 100), std::string(49, 'x') + "\n" + std::string(49, 'x') + "\n");
    }
}

TEST_F(DynamicQuoteTest, AnAppCapDuringAnotherOneLeavesTheFirstUndisturbed)
{
    sd::test::Watchdog watchdog(120s);
    // The first program waits until the second quote has run, from the
    // events the first one's wait runs.
    const std::string go = dir / "go";
    std::string inner = "not run";
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!processor.IsCapturing() || inner != "not run")
            return;
        inner = Run("$$$appcap " + ChildLine({ "out:inner\\n" }) + ";;;[%lastappcap%]");
        dir.Write("go", "");
    });
    during.start(5ms);
    EXPECT_EQ(Run("$$$appcap " + ChildLine({ "out:one\\n", "waitfile:" + go, "out:two\\n" })
                  + ";;;%lastappcap%"),
        "one\ntwo");
    EXPECT_EQ(inner, "[]");
    EXPECT_FALSE(processor.IsCapturing());
}

// ---- apprunasync -------------------------------------------------------------------

TEST_F(DynamicQuoteTest, AppRunAsyncStartsWithoutWaitingAndTheChildIsCollected)
{
    // The program waits until it is told, after the quote: had the quote
    // waited for it, the watchdog would end the test.
    sd::test::Watchdog watchdog(120s);
    const std::string marker = dir / "started";
    const std::string go = dir / "go";
    EXPECT_EQ(
        Run("$$$apprunasync " + kTestChild + " waitfile:" + go + " touch:" + marker + ";;;go"),
        "go");
    dir.Write("go", "");
    ASSERT_EQ(shell.started.size(), 1u);
    EXPECT_EQ(shell.started[0].argv,
        (std::vector<std::string> { kTestChild, "waitfile:" + go, "touch:" + marker }));
    EXPECT_TRUE(shell.started[0].hidden);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
    const pid_t pid = shell.started[0].pid;
    EXPECT_EQ(std::atoi(ReadAll(marker).c_str()), pid);
    EXPECT_TRUE(WaitFor([&] { return !Alive(pid); })) << "the ended child stays a zombie";

    Run("$$$apprunasyncd " + kTestChild + " exit:0");
    ASSERT_EQ(shell.started.size(), 2u);
    EXPECT_FALSE(shell.started[1].hidden);
}

TEST_F(DynamicQuoteTest, AppRunAsyncChoosesProgramDocumentOrAddress)
{
    // A program whose path holds blanks: the longest front part naming a file.
    const std::string tools = dir.MakeDir("my tools");
    fs::copy_file(kTestChild, tools + "/child");
    const std::string doc = dir.Write("read me.txt", "x");
    struct Case {
        std::string commandLine;
        std::vector<std::string> argv; // started, or
        std::string opened; // handed to the desktop
    };
    const Case cases[] = {
        { tools + "/child exit:0 \"a b\"", { tools + "/child", "exit:0", "a b" }, "" },
        { tools + "/child", { tools + "/child" }, "" },
        { doc + " --ignored", {}, doc },
        { dir.path(), {}, dir.path() },
        { "https://example.com/a b", {}, "https://example.com/a b" },
        { "HTTP://example.com", {}, "HTTP://example.com" },
        { "ftp://example.com/x", {}, "" },
        { "/no/such/program arg", {}, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        shell.started.clear();
        shell.opened.clear();
        processor.ShellExecuteWithArgs(c.commandLine, true);
        if (c.argv.empty()) {
            EXPECT_TRUE(shell.started.empty());
        } else {
            ASSERT_EQ(shell.started.size(), 1u);
            EXPECT_EQ(shell.started[0].argv, c.argv);
            EXPECT_GT(shell.started[0].pid, 0);
        }
        EXPECT_EQ(shell.opened,
            c.opened.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.opened });
    }
}

// ---- substituted names -----------------------------------------------------------------

// Book folders whose names try to add commands: none of them may start a
// second program. "sdinject" is the test child, found on the search path, so
// a second program would leave a marker file in the current folder.
class SubstitutedNamesTest : public DynamicQuoteTest {
protected:
    SubstitutedNamesTest()
    {
        const std::string bin = dir.MakeDir("bin");
        fs::create_symlink(kTestChild, bin + "/sdinject");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
        oldCwd_ = fs::current_path();
        fs::current_path(dir.MakeDir("cwd"));
    }
    ~SubstitutedNamesTest() override
    {
        fs::current_path(oldCwd_);
        setenv("PATH", oldPath_.c_str(), 1);
    }

    std::vector<std::string> Markers()
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir / "cwd"))
            found.push_back(e.path().filename().string());
        return found;
    }

    std::string oldPath_;
    fs::path oldCwd_;
};

TEST_F(SubstitutedNamesTest, NamesWithBlanksQuotesOrSemicolonsStayData)
{
    // The marker mechanism works: a command of the quote's own does start.
    Run("$$$appcap sdinject touch:control");
    ASSERT_EQ(Markers(), std::vector<std::string> { "control" });
    fs::remove(dir / "cwd/control");

    const std::string names[] = {
        "a;;;$$$appcap sdinject touch:m1;;;b",
        "q\" ;;; \"$$$appcap sdinject touch:m2",
        "s; sdinject touch:m3 & sdinject touch:m4 | $(sdinject touch:m5) `sdinject touch:m6`",
        "p\" \"sdinject\" \"touch:m7",
        "c,(x) %lastappcap% %appdir% \\\\ \t end ",
    };
    const std::string child = sd::QuoteArgument(kTestChild);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string folder = dir.MakeDir("books/" + name);
        dir.Write("books/" + name + "/book.txt", "line\n");
        ConfigEntryBook entry(folder + "/book.txt", "", 0);
        entry.SetImageFolders(folder);
        // The program exits before it reaches any argument the name might add.
        EXPECT_EQ(
            Run("$$$appcap " + child + " exit:0 %quotedir%;;;done", &entry.book, &entry), "done");
        EXPECT_EQ(Run("$$$appcap " + child + " exit:0 \"%quotefile%\" %imagedir%;;;done",
                      &entry.book, &entry),
            "done");
        EXPECT_EQ(
            Run("$$$apprunasync " + kTestChild + " exit:0 %quotedir%;;;done", &entry.book, &entry),
            "done");
        // As text, and as one path argument, the name comes back exactly.
        EXPECT_EQ(Run("$$$noquote;;;%quotedir%", &entry.book, &entry), folder);
        EXPECT_EQ(Run("%quotefile%", &entry.book, &entry), folder + "/book.txt");
        EXPECT_EQ(
            Run("$$$grabfile %quotedir%/book.txt;;;%lastappcap%", &entry.book, &entry), "line\r\n");
        EXPECT_EQ(Run("$$$createdir %quotedir%/made;;;ok", &entry.book, &entry), "ok");
        EXPECT_TRUE(fs::is_directory(folder + "/made"));
    }
    // Whatever was started has ended (and left its marker, if any).
    for (const auto& s : shell.started)
        EXPECT_TRUE(WaitFor([&] { return !Alive(s.pid); }));
    EXPECT_EQ(Markers(), std::vector<std::string> {});
    for (const auto& s : shell.started)
        EXPECT_EQ(s.argv.front(), kTestChild);
}

// Quotes written to break the processor: each gives its result and starts
// exactly the programs whose markers it lists, whatever the book's folder is
// called. A second program or a split argument would leave a marker or an
// argument list of its own.
TEST_F(SubstitutedNamesTest, HostileQuotesGiveClearResults)
{
    const std::string child = sd::QuoteArgument(kTestChild);
    const std::string tooLong = "(ERROR:the quote text would grow beyond the limit)";
    // "evil" beside "evil dir": a value split at its blank would start it.
    fs::create_symlink(kTestChild, dir.MakeDir("books") + "/evil");
    machine.environment.vars["SystemRoot"] = "C:\\W;;;$$$appcap sdinject touch:env";
    machine.folders.folders[sd::platform::csidl::kPersonal]
        = "/home/u/Docs;;;$$$apprunasync sdinject touch:docs\" x";
    std::string bomb = "$$$noquote;;;a";
    for (int i = 0; i < 10; ++i)
        bomb += ";;;$$$replace(a,aaaaaaaaaa)";
    std::string manyCaptures = "$$$grabfile %quotedir%/big.txt;;;";
    for (int i = 0; i < 5000; ++i)
        manyCaptures += "%lastappcap%";
    std::string manySegments = "$$$noquote";
    for (int i = 0; i < 250000; ++i)
        manySegments += ";;;x";
    std::string manyArgs;
    for (int i = 0; i < 250000; ++i)
        manyArgs += "a,";
    std::string manyEdits = "$$$noquote;;;" + std::string(1024 * 1024, 'x');
    for (int i = 0; i < 100; ++i)
        manyEdits += ";;;$$$replace(y,z)";
    std::string manyAsync;
    for (int i = 0; i < 20; ++i)
        manyAsync += "$$$apprunasync sdinject touch:r" + std::to_string(i) + ";;;";

    struct Case {
        std::string label;
        std::string folderName; // of the quote's book
        std::string quote;
        std::string expected; // "{dir}" stands for the book's folder
        std::vector<std::string> markers;
        int started = 0; // programs started without waiting
    };
    const Case cases[] = {
        { "growing replace", "b", bomb, kFrame + "replace" + tooLong, {} },
        { "a big capture many times", "b", manyCaptures, kFrame + "%lastappcap%" + tooLong, {} },
        // A folder name with a blank or a quote stays one argument.
        { "blank in the folder", "evil dir", "$$$appcap %quotedir%/helper args;;;%lastappcap%",
            "[args]", {} },
        { "blank in the folder runs the helper", "evil dir",
            "$$$appcap %quotedir%/helper touch:m1;;;ok", "ok", { "m1" } },
        { "quote in the folder", "q\"uote",
            "$$$appcap " + child + " args %quotedir% \"%quotefile%\" tail;;;%lastappcap%",
            "[args]\n[{dir}]\n[{dir}/book.txt]\n[tail]", {} },
        { "quote in the folder of the program", "q\"uote",
            "$$$appcap %quotedir%/helper touch:m2;;;[%lastappcap%]", "[]", {} },
        { "blank in the folder of an async program", "evil dir",
            "$$$apprunasync %quotedir%/helper touch:m3 \"%quotedir%\";;;ok", "ok", { "m3" }, 1 },
        // Environment and folder values are data too.
        { "environment value", "b", "$$$noquote;;;%SystemRoot%",
            "C:\\W;;;$$$appcap sdinject touch:env", {} },
        { "folder value", "b", "$$$appcap " + child + " args %MyDocuments%;;;%lastappcap%",
            "[args]\n[/home/u/Docs;;;$$$apprunasync sdinject touch:docs\" x]", {} },
        // Output is decoded as a file is.
        { "Windows-1252 output", "b", "$$$appcap " + child + " out:caf\\xE9\\n;;;%lastappcap%",
            "caf\xC3\xA9", {} },
        // Devices are never opened, pseudo file systems never walked.
        { "device", "b", "$$$grabfile /dev/zero",
            kFrame + "grabfile(ERROR:Failed to open file /dev/zero)", {} },
        { "image folder in /proc", "b", "$$$setimagedir /proc;;;ok", "ok", {} },
        // Long quotes are split in one pass.
        { "many segments", "b", manySegments, "x", {} },
        { "many arguments", "b", "$$$noquote;;;y;;;$$$replace(" + manyArgs + ")",
            "SYNTAX ERROR PARSING $$$ args for replace command.  Should be 2 args passed and "
            "instead got: "
                + manyArgs + ")",
            {} },
        // Many edits of a large text end once the quote's work is spent.
        { "many edits of a large text", "b", manyEdits,
            kFrame + "replace(ERROR:the quote takes too much work)", {} },
        // At most so many programs started without waiting per quote.
        { "many async programs", "b", manyAsync + "ok", "ok", {},
            DynamicQuoteProcessor::kAppRunAsyncLimit },
    };
    dir.Write("books/b/big.txt", std::string(1024 * 1024 - 2, 'x') + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = dir.MakeDir("books/" + c.folderName);
        dir.Write("books/" + c.folderName + "/book.txt", "line\n");
        if (!fs::exists(folder + "/helper"))
            fs::create_symlink(kTestChild, folder + "/helper");
        ConfigEntryBook entry(folder + "/book.txt", "", 0);
        shell.started.clear();

        std::string expected = c.expected;
        ReplaceAllString(expected, "{dir}", folder, false);
        EXPECT_EQ(Run(c.quote, &entry.book, &entry), expected);

        EXPECT_EQ(shell.started.size(), static_cast<size_t>(c.started));
        for (const auto& s : shell.started)
            EXPECT_TRUE(WaitFor([&] { return !Alive(s.pid); }));
        std::vector<std::string> markers = Markers();
        std::sort(markers.begin(), markers.end());
        if (c.started == DynamicQuoteProcessor::kAppRunAsyncLimit)
            EXPECT_EQ(markers.size(), static_cast<size_t>(c.started));
        else
            EXPECT_EQ(markers, c.markers);
        for (const auto& name : Markers())
            fs::remove(fs::path(dir / "cwd") / name);
    }
}

// The "appcap" time limit holds for the whole quote: once it is spent, later
// "appcap" commands of the quote start nothing. What starts is counted where
// the runner starts it, so a program that starts too slowly to leave its
// marker still counts.
TEST_F(SubstitutedNamesTest, AppCapTimeLimitHoldsPerQuote)
{
    sd::test::Watchdog watchdog(180s);
    int starts = 0;
    host.runner.OnProcessBegins = [&starts](QObject*) { ++starts; };
    // The first program never ends by itself and spends the whole limit.
    processor.SetLimits({ .appCapTime = 5s });
    const std::string child = sd::QuoteArgument(kTestChild);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("$$$appcap " + child + " touch:a1 ignoreterm hold;;;$$$appcap " + child
                  + " touch:a2;;;$$$appcap " + child + " touch:a3;;;done"),
        "done");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 5s)
        << "the first program was not waited for";
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(fs::exists(dir / "cwd/a2"));
    EXPECT_FALSE(fs::exists(dir / "cwd/a3"));
    // The next quote has its whole time again; a limit far out of reach
    // lets its program end by itself however slowly it starts (a spent
    // limit would start nothing).
    processor.SetLimits({ .appCapTime = 1h });
    EXPECT_EQ(Run("$$$appcap " + child + " touch:b1;;;done"), "done");
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(fs::exists(dir / "cwd/b1"));
}

TEST_F(DynamicQuoteTest, SetImageDirWalksAtMostItsFolderLimit)
{
    std::string path = "pics";
    for (int i = 0; i < 6; ++i) {
        dir.Write(path + "/a.jpg", "x");
        path += "/sub";
    }
    EXPECT_EQ(Run("$$$setimagedir " + dir.path() + "/pics;;;Hi"), "Hi");
    EXPECT_EQ(host.ownEntry.GetImageCount(), 6);
    processor.SetLimits({ .setImageDirFolders = 3 });
    EXPECT_EQ(Run("$$$setimagedir " + dir.path() + "/pics;;;Hi"), "Hi");
    EXPECT_EQ(host.ownEntry.GetImageCount(), 3);
}

} // namespace
