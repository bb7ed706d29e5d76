/*
 * Tests the operations log, which appends CR LF lines to a file and mirrors them to attached
 * TKOtlogWindow objects. It tracks the byte offsets of its ":::" start banners and, on reopening,
 * reads an existing log back, splitting long lines and dropping an unfinished last line. When the
 * file reaches its size limit, the whole former log is appended to path + ".old" and only a newer
 * part, chosen by the trim mode, is kept. A fake clock fixed at 1700000000 makes every banner date
 * the same kDate.
 */
#include "builder/core/KOtlog.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/GermanLocale.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// 1700000000 in the fake clock's local time (UTC).
const std::string kDate = "Tuesday November 14, 2023 at 10:13 PM";

// Records what the log shows in a window.
class RecordingWindow : public TKOtlogWindow {
public:
    // depth rises on BeginUpdate and falls on EndUpdate but never below zero, so extra EndUpdate
    // calls also leave it at 0. clears counts Clear calls.
    std::vector<std::string> lines;
    int depth = 0;
    int clears = 0;
    void BeginUpdate() override { ++depth; }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void EndUpdate() override
    {
        if (depth > 0)
            --depth;
    }
    void Clear() override
    {
        lines.clear();
        ++clears;
    }
};

// Writes each line from index from onward with CR LF, the log's own file format. For example,
// Lines(kShort, 6) is the text from banner C on.
std::string Lines(const std::vector<std::string>& lines, size_t from = 0)
{
    std::string bytes;
    for (size_t i = from; i < lines.size(); ++i)
        bytes += lines[i] + "\r\n";
    return bytes;
}

// Members are built in order: useClock installs the fake clock before any log in the test body
// reads the time, and the file lives in a fresh temporary folder.
class KOtlogTest : public testing::Test {
protected:
    sd::test::FakeClock clock;
    sd::platform::ScopedOverride<sd::platform::Clock> useClock { clock };
    TempDir dir;
    std::string path = dir / "OperationsLog.txt";
};

} // namespace

TEST_F(KOtlogTest, NewLogHoldsItsBannersByteForByte)
{
    RecordingWindow window;
    {
        TKOtlog_Memo log;
        log.SetRichEditWindow(&window);
        ASSERT_TRUE(log.Open(path, true));
        log.WriteStartBanner("SdrBuilder v.1.0");
        log.WriteLine("Saved project.", true);
        // An empty marked entry has no " : text" part; "note" adds " : note" after the date.
        log.WriteMarkedEntry("");
        log.WriteMarkedEntry("note");
        log.WriteLine("", true);
        // Offsets are byte positions in the file. The single start banner sits at 0, and
        // SecondBanner is -1 while there is only one.
        EXPECT_EQ(log.FirstBanner(), 0);
        EXPECT_EQ(log.LastBanner(), 0);
        EXPECT_EQ(log.SecondBanner(), -1);
        // ByteCount counts every written byte, CR LF included, so it equals the file size.
        EXPECT_EQ(log.ByteCount(), static_cast<std::int64_t>(ReadAll(path).size()));
    } // the end banner goes to the file only
    const std::string start = "::: [ Starting SdrBuilder v.1.0 on " + kDate + " ] :::";
    EXPECT_EQ(ReadAll(path),
        start + "\r\nSaved project.\r\n*** [ " + kDate + " ] ***\r\n*** [ " + kDate
            + " : note ] ***\r\n\r\n::: [ Program ends on " + kDate + " ] :::\r\n\r\n");
    EXPECT_EQ(window.lines,
        (std::vector<std::string> { start, "Saved project.", "*** [ " + kDate + " ] ***",
            "*** [ " + kDate + " : note ] ***", "" }));
    // Every BeginUpdate the log issued was balanced by an EndUpdate.
    EXPECT_EQ(window.depth, 0);
}

TEST_F(KOtlogTest, DatesAreEnglishWhateverTheLocale)
{
    sd::test::ScopedGermanLocale german;
    // The test skips rather than fails where the German locale cannot be set; FormatLogDate must
    // ignore the locale.
    if (!german.active())
        GTEST_SKIP() << "no German locale could be built";
    TKOtlog log;
    EXPECT_EQ(log.FormatLogDate(), kDate);
    // Hour 0 prints as 12 on the 12-hour clock.
    clock.now = 1700000000 - 22 * 3600 + 5 * 60; // 00:18 the same day
    EXPECT_EQ(log.FormatLogDate(), "Tuesday November 14, 2023 at 12:18 AM");
}

TEST_F(KOtlogTest, ReopeningReadsTheLogBack)
{
    const std::vector<std::string> lines { "::: [ Starting A ] :::", "one",
        "::: [ Starting B ] :::", "two", "::: [ Starting C ] :::" };
    dir.Write("OperationsLog.txt", Lines(lines));
    RecordingWindow window;
    TKOtlog_Memo log;
    log.SetMemoWindow(&window);
    ASSERT_TRUE(log.Open(path, true));
    // Reading back shows each stored line in the window. The banner offsets follow from the line
    // lengths: each banner line is 22 bytes plus CR LF, "one\r\n" is 5, so B starts at 24 + 5 = 29
    // and C at 58.
    EXPECT_EQ(window.lines, lines);
    EXPECT_EQ(log.ByteCount(), static_cast<std::int64_t>(Lines(lines).size()));
    EXPECT_EQ(log.LineCount(), 5);
    EXPECT_EQ(log.LastLine(), "::: [ Starting C ] :::");
    EXPECT_EQ(log.FirstBanner(), 0);
    EXPECT_EQ(log.SecondBanner(), 29);
    EXPECT_EQ(log.PreviousBanner(), 29);
    EXPECT_EQ(log.LastBanner(), 58);
    // The new banner starts at the old end, 58 + 24 = 82, and the former last banner becomes the
    // previous one.
    log.WriteStartBanner("D");
    EXPECT_EQ(log.PreviousBanner(), 58);
    EXPECT_EQ(log.LastBanner(), 82);
    log.DetachWindows();
}

TEST_F(KOtlogTest, BadBytesAndLongLinesReadBackAsPieces)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> shown;
        std::int64_t byteCount;
    } cases[] = {
        { std::string(3000, 'x') + "\r\n", { std::string(2022, 'x'), std::string(978, 'x') },
            3002 },
        { "a\r\nb", { "a" }, 3 }, // a last line without its end is neither counted nor shown
        { std::string("\0\0abc\0", 6), {}, 0 },
        { std::string("a\0b\r\n", 5), { std::string("a\0b", 3) }, 5 },
        { "\x01\x02\r\n\xff\xfe\n", { "", "\xff\xfe" }, 7 },
        { std::string(5000, 'y'), { std::string(2022, 'y'), std::string(2022, 'y') }, 4044 },
    };
    for (const Case& c : cases) {
        dir.Write("OperationsLog.txt", c.bytes);
        RecordingWindow window;
        TKOtlog_Memo log;
        log.SetMemoWindow(&window);
        // The limit is set far above these files, so opening never trims.
        log.SetMaxSize(1 << 30);
        ASSERT_TRUE(log.Open(path, true));
        EXPECT_EQ(window.lines, c.shown);
        EXPECT_EQ(log.ByteCount(), c.byteCount);
        EXPECT_EQ(log.LineCount(), static_cast<int>(c.shown.size()));
        log.DetachWindows();
    }
}

// The three logs of the trim table, as lines; each reaches the size limit
// exactly, so opening it trims at once.
//   short:  banners A 0, B 34, C 71; 101 bytes, middle 50
//   early:  banners A 0, B 29; 120 bytes, middle 60
//   late:   banners A 54, B 78; 105 bytes, middle 52
const std::vector<std::string> kShort { "::: [ Starting A ] :::", "one", "two",
    "::: [ Starting B ] :::", "three", "four", "::: [ Starting C ] :::", "five" };
const std::vector<std::string> kEarly { "::: [ Starting A ] :::", "one",
    "::: [ Starting B ] :::", std::string(30, 'x'), std::string(30, 'y'), "z" };
const std::vector<std::string> kLate { std::string(40, 'p'), std::string(10, 's'),
    "::: [ Starting A ] :::", "::: [ Starting B ] :::", "r" };

// In each case, .old receives the whole former log, no ".tmpbak" remains, and file, ByteCount and
// window all hold the same kept lines. For mode 2 on kShort, the middle is 50, which falls inside
// banner B's bytes 34 to 58, so the first whole line after it is "three" at index 4.
TEST_F(KOtlogTest, TrimModesKeepTheNewerPartAndArchiveTheWholeLog)
{
    struct Case {
        const std::vector<std::string>* log;
        int mode;
        size_t keptFrom; // index of the first line kept; size() for none
    } cases[] = {
        { &kShort, 0, 8 },
        { &kShort, 1, 3 }, // from the second banner
        { &kShort, 2, 4 }, // from the first whole line after the middle
        { &kShort, 3, 6 }, // from the first banner after the middle
        { &kShort, 4, 6 }, // from the last banner
        { &kShort, 5, 4 }, // previous banner before the middle: as mode 2
        { &kShort, 7, 4 },
        { &kEarly, 1, 2 },
        { &kEarly, 3, 4 }, // no banner after the middle: as mode 2
        { &kEarly, 4, 4 },
        { &kEarly, 5, 4 },
        { &kLate, 2, 2 }, // the line at the middle is dropped even when only its CR LF is left
        { &kLate, 3, 2 },
        { &kLate, 4, 3 },
        { &kLate, 5, 2 }, // the last two runs
        { &kLate, 1, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << "mode " << c.mode << ", first line " << (*c.log)[0].substr(0, 10));
        // The archive is removed so each case's .old holds only that case's former log.
        std::filesystem::remove(path + ".old");
        const std::string before = Lines(*c.log);
        dir.Write("OperationsLog.txt", before);
        RecordingWindow window;
        TKOtlog_Memo log;
        log.SetRichEditWindow(&window);
        // The limit equals the file size; reaching it, not only passing it, triggers the trim on
        // Open.
        log.SetMaxSize(static_cast<std::int32_t>(before.size()));
        log.SetTrimMode(c.mode);
        ASSERT_TRUE(log.Open(path, true));
        const std::string kept = Lines(*c.log, c.keptFrom);
        EXPECT_EQ(ReadAll(path), kept);
        EXPECT_EQ(log.ByteCount(), static_cast<std::int64_t>(kept.size()));
        EXPECT_EQ(ReadAll(path + ".old"), before);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmpbak"));
        EXPECT_EQ(window.lines,
            std::vector<std::string>(c.log->begin() + static_cast<long>(c.keptFrom), c.log->end()));
        log.DetachWindows();
    }
}

TEST_F(KOtlogTest, ALineThatReachesTheLimitTrimsAndTheArchiveGrowsOldestFirst)
{
    TKOtlog log;
    // Mode 0 keeps nothing, so each trim empties the file and moves everything to .old.
    log.SetTrimMode(0);
    log.SetMaxSize(20);
    ASSERT_TRUE(log.Open(path, true));
    log.WriteLine("0123456789abcdef", true); // 18 bytes: below the limit
    EXPECT_EQ(ReadAll(path), "0123456789abcdef\r\n");
    log.WriteLine("", true); // 20 bytes: exactly the limit
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(ReadAll(path + ".old"), "0123456789abcdef\r\n\r\n");
    // This line takes the file past the limit at once, so it is archived right after being written
    // and .old gains it after the earlier run.
    log.WriteLine("second run of lines", true); // 21 bytes
    EXPECT_EQ(ReadAll(path + ".old"), "0123456789abcdef\r\n\r\nsecond run of lines\r\n");
    log.WriteLine("kept", true);
    // TrimNow archives even though 6 bytes is below the limit.
    log.TrimNow();
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(ReadAll(path + ".old"), "0123456789abcdef\r\n\r\nsecond run of lines\r\nkept\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmpbak"));
    log.WriteLine("after", true);
    EXPECT_EQ(ReadAll(path), "after\r\n");
}

TEST_F(KOtlogTest, ALogAboveTheLimitIsTrimmedBeforeTheNewBanner)
{
    dir.Write("OperationsLog.txt", Lines(kShort));
    TKOtlog log;
    // 101 is kShort's exact size, so Open trims with the default mode, keeping from banner C,
    // before the new banner is appended.
    log.SetMaxSize(101);
    ASSERT_TRUE(log.Open(path, true));
    log.WriteStartBanner("D");
    EXPECT_EQ(ReadAll(path), Lines(kShort, 6) + "::: [ Starting D on " + kDate + " ] :::\r\n");
}

TEST_F(KOtlogTest, NestedTrimsArchiveEveryFormerLogInFull)
{
    // Mode 2 halves the log; with a small limit the kept half still reaches
    // it, so reopening trims again, and again.
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back("line " + std::to_string(100 + i));
    const std::string before = Lines(lines);
    dir.Write("OperationsLog.txt", before);
    TKOtlog log;
    log.SetTrimMode(2);
    log.SetMaxSize(40);
    ASSERT_TRUE(log.Open(path, true));
    const std::string now = ReadAll(path);
    EXPECT_LT(now.size(), 40u);
    EXPECT_TRUE(before.ends_with(now));
    const std::string archive = ReadAll(path + ".old");
    ASSERT_TRUE(archive.starts_with(before));
    // Later former logs follow: tails of the first, the last one ending
    // with what the log now holds.
    EXPECT_GT(archive.size(), before.size() + before.size() / 2);
    EXPECT_TRUE(archive.ends_with(now));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmpbak"));
}

TEST_F(KOtlogTest, AFailedArchiveAppendLosesNothing)
{
    const std::string before = Lines(kShort);
    dir.Write("OperationsLog.txt", before);
    // A folder at the archive path makes the append fail. The trim is then abandoned, and the log
    // keeps every byte it held.
    std::filesystem::create_directory(path + ".old"); // nothing can be appended to it
    TKOtlog log;
    log.SetMaxSize(60);
    ASSERT_TRUE(log.Open(path, true));
    EXPECT_EQ(ReadAll(path), before) << "the log keeps everything it held";
    log.WriteLine("still logging", true);
    EXPECT_EQ(ReadAll(path), before + "still logging\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmpbak"));

    // Once the archive can be written, the next start trims as usual.
    std::filesystem::remove(path + ".old");
    TKOtlog next;
    next.SetMaxSize(60);
    ASSERT_TRUE(next.Open(path, true));
    EXPECT_EQ(ReadAll(path + ".old"), before + "still logging\r\n");
    // With the archive writable, the next Open archives everything and keeps from banner C on, as
    // the default mode did above.
    EXPECT_EQ(ReadAll(path), Lines(kShort, 6) + "still logging\r\n");
}

TEST_F(KOtlogTest, ClearLogEmptiesFileAndWindowsWithoutABanner)
{
    RecordingWindow window;
    TKOtlog_Memo log;
    log.SetRichEditWindow(&window);
    ASSERT_TRUE(log.Open(path, true));
    log.WriteStartBanner("A");
    log.WriteLine("x", true);
    // ClearLog writes no banner and archives nothing, and the log stays in append mode for the
    // next line.
    log.ClearLog();
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_TRUE(window.lines.empty());
    EXPECT_TRUE(log.AppendMode());
    log.WriteLine("y", true);
    EXPECT_EQ(ReadAll(path), "y\r\n");
    EXPECT_EQ(window.lines, std::vector<std::string> { "y" });
    EXPECT_FALSE(std::filesystem::exists(path + ".old"));
    log.DetachWindows();
}

TEST_F(KOtlogTest, ALogThatCannotBeOpenedDropsEverything)
{
    RecordingWindow window;
    {
        TKOtlog_Memo log;
        log.SetRichEditWindow(&window);
        // Open does not create a missing folder, and after it fails every later write and clear is
        // dropped.
        EXPECT_FALSE(log.Open(dir / "missing/OperationsLog.txt", true));
        log.WriteStartBanner("A");
        log.WriteLine("x", true);
        log.ClearLog();
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_TRUE(window.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    {
        // A log that was never opened writes no end banner when destroyed, so the folder stays
        // empty.
        TKOtlog never; // never opened: nothing at shutdown either
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(KOtlogTest, ShutdownWritesTheEndBannerOnce)
{
    TKOtlog log;
    // Shutdown writes the end banner and a blank line once. A second Shutdown, and any write after
    // it, adds nothing.
    ASSERT_TRUE(log.Open(path, false));
    log.Shutdown();
    log.Shutdown();
    log.WriteLine("after", true);
    EXPECT_EQ(ReadAll(path), "::: [ Program ends on " + kDate + " ] :::\r\n\r\n");
    EXPECT_TRUE(log.IsShutDown());
}
