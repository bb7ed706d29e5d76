#include "quotes/core/BookStore.h"
#include "platform/core/TextEncoding.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <tuple>

namespace fs = std::filesystem;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

const std::string kCases = std::string(SD_TEST_DATA_DIR) + "/BookStore";

// Control characters made visible, and the case folder's path shortened, so
// that a golden file shows exactly what a book holds.
std::string Visible(std::string text, const std::string& dir)
{
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "<dir>");
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "<LF>";
        else if (c == '\r')
            out += "<CR>";
        else if (c == '\t')
            out += "<TAB>";
        else
            out += c;
    }
    return out;
}

std::string Describe(const BookStore& book, const std::string& dir)
{
    return "title: " + Visible(book.GetTitle(), dir) + "\nmeta: " + Visible(book.GetMetaInfo(), dir)
        + "\nurl label: " + Visible(book.GetUrlLabel(), dir)
        + "\nurl: " + Visible(book.GetUrl(), dir) + "\n";
}

// What each read mode makes of a file: the golden text of a case.
std::string ReadAllModes(const std::string& file, const std::string& dir)
{
    std::string out;
    auto mode = [&](const char* name, bool store, bool scanAll) {
        BookStore book;
        const bool result = book.LoadQuoteFile(file, store, scanAll);
        out += std::string("== ") + name + ": result " + (result ? "true" : "false") + ", count "
            + std::to_string(book.count) + ", loaded " + (book.loaded ? "true" : "false") + "\n";
        out += Describe(book, dir);
        for (size_t i = 0; i < book.Quotes().size(); ++i)
            out += "[" + std::to_string(i) + "] " + Visible(std::string(book.Quotes()[i]), dir)
                + "\n";
        for (size_t i = 0; i < book.Quotes().size(); ++i)
            EXPECT_TRUE(sd::IsValidUtf8(book.Quotes()[i])) << file << " quote " << i;
        EXPECT_TRUE(sd::IsValidUtf8(book.GetTitle())) << file;
    };
    mode("peek", false, false);
    mode("count-only", false, true);
    mode("store", true, true);
    return out;
}

BookStore Loaded(const std::string& file)
{
    BookStore book;
    EXPECT_TRUE(book.LoadQuoteFile(file, true, true)) << file;
    return book;
}

std::vector<std::string> QuotesOf(const BookStore& book)
{
    std::vector<std::string> quotes;
    for (size_t i = 0; i < book.Quotes().size(); ++i)
        quotes.emplace_back(book.Quotes()[i]);
    return quotes;
}

} // namespace

// Every folder below tests/data/BookStore holds one input file and the text
// expected.txt: what peek, count-only and store mode make of it. Run with
// SD_UPDATE_GOLDEN=1 to rewrite the expected texts after a deliberate change.
TEST(BookStoreGolden, EveryCaseReadsAsExpected)
{
    const bool update = std::getenv("SD_UPDATE_GOLDEN") != nullptr;
    int cases = 0;
    for (const auto& folder : fs::directory_iterator(kCases)) {
        const std::string dir = folder.path().string();
        std::string input;
        for (const auto& file : fs::directory_iterator(dir))
            if (file.path().stem() == "input")
                input = file.path().string();
        ASSERT_FALSE(input.empty()) << dir;
        const std::string got = ReadAllModes(input, dir);
        const std::string expectedPath = dir + "/expected.txt";
        if (update)
            std::ofstream(expectedPath, std::ios::binary) << got;
        EXPECT_EQ(got, ReadAll(expectedPath)) << "case " << folder.path().filename();
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

TEST(BookStore, FreshBookAndAccessors)
{
    BookStore book;
    EXPECT_EQ(book.count, -1);
    EXPECT_FALSE(book.loaded);
    EXPECT_TRUE(book.enabled);
    EXPECT_TRUE(book.Quotes().empty());
    book.SetTitle("T");
    EXPECT_EQ(book.GetTitle(), "T");
}

TEST(BookStore, EmptyFile)
{
    TempDir dir;
    BookStore book = Loaded(dir.Write("empty.txt", ""));
    EXPECT_EQ(book.count, 0);
    EXPECT_TRUE(book.loaded);
    EXPECT_EQ(book.GetTitle(), "empty.txt");
    EXPECT_EQ(book.GetMetaInfo(), "No meta info found in this quote file.");
    EXPECT_EQ(book.GetUrlLabel(), "No url found for this quote file.");
    EXPECT_EQ(book.GetUrl(), "");
}

TEST(BookStore, MissingFileKeepsThePathField)
{
    TempDir dir;
    BookStore book = Loaded(dir.Write("a.txt", "one\n"));
    const std::string missing = dir / "missing.txt";
    EXPECT_FALSE(book.LoadQuoteFile(missing, true, true));
    EXPECT_EQ(book.count, 0);
    EXPECT_FALSE(book.loaded);
    EXPECT_EQ(book.GetPath(), dir / "a.txt");
    EXPECT_EQ(book.GetTitle(), "missing.txt");

    BookStore never;
    EXPECT_FALSE(never.LoadQuoteFile(missing, false, true));
    EXPECT_EQ(never.GetPath(), "");
}

TEST(BookStore, FoldersPipesAndDevicesAreNotQuoteFiles)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    for (const std::string& path : { dir / "pipe.txt", dir.path(), std::string("/dev/zero") }) {
        BookStore book;
        EXPECT_FALSE(book.LoadQuoteFile(path, true, true)) << path;
        EXPECT_EQ(book.count, 0);
    }
    BookStore srt;
    EXPECT_FALSE(srt.LoadQuoteFile(dir / "pipe.srt", true, true));
}

TEST(BookStore, PeekStopsAtTheHeaderOrAfterTwoQuotes)
{
    TempDir dir;
    BookStore book;
    EXPECT_TRUE(book.LoadQuoteFile(dir.Write("h.txt", "QmQuoteFile|T\na\nb\nc\n"), false, false));
    EXPECT_EQ(book.count, 0);
    EXPECT_EQ(book.GetTitle(), "T");

    EXPECT_TRUE(book.LoadQuoteFile(dir.Write("s.txt", "a\nb\nc\nd\n"), false, false));
    EXPECT_EQ(book.count, 2);

    // A separator after two quotes still switches to the percent format.
    EXPECT_TRUE(book.LoadQuoteFile(
        dir.Write("p.txt", "a\nb\n\n// c\n%\nq1\n%\nq2\n%\nq3\n"), false, false));
    EXPECT_EQ(book.count, 2);
    EXPECT_FALSE(book.loaded);
    EXPECT_TRUE(book.Quotes().empty());
}

TEST(BookStore, CountOnlyMatchesStoreModeOnLargeAndOddFiles)
{
    TempDir dir;
    // A line longer than the read block, CR LF ends, Windows-1252 bytes far
    // into the file (the whole file is then read again, converted).
    std::string text = "%\r\n" + std::string(3 << 20, 'x') + "\r\n%\r\nok\r\n%\r\n";
    for (int i = 0; i < 5000; ++i)
        text += "quote number " + std::to_string(i) + "\r\n%\r\n";
    text += "Caf\xe9\r\n";
    const std::string file = dir.Write("big.txt", text);
    BookStore counted;
    EXPECT_TRUE(counted.LoadQuoteFile(file, false, true));
    BookStore stored = Loaded(file);
    EXPECT_EQ(counted.count, 5003);
    EXPECT_EQ(stored.count, counted.count);
    ASSERT_EQ(stored.Quotes().size(), 5003u);
    EXPECT_EQ(stored.Quotes()[0].size(), size_t(3) << 20);
    EXPECT_EQ(stored.Quotes()[5002], "Caf\xC3\xA9");
}

TEST(BookStore, CountOnlyMatchesStoreModeOnPercentBooksWithOddLines)
{
    // Counting passes over the rest of a quote once it holds text: lines
    // that begin with "%" but do not end a quote, quotes of nothing but
    // comments or blank lines, a header in the first quote, CR LF ends, a
    // last line without an end; and a large book of such quotes across the
    // read blocks.
    std::vector<std::string> books = {
        "a\n%x\nb\n%\nc\n%\n",
        "a\nb % c\n%%\n%\nd\n",
        "   \n\t\nq\n%\n%%\nr\n%\n\n\n%\ns\n",
        "// c\n%\n// only a comment\n%\nq\n%\n  \n// x\n%\n",
        "a\nQmQuoteFile|T\n%\nb\nQmQuoteFile|U\n%\n",
        "q1\r\n%\r\n\r\n%\r\nq2\r\n%x\r\n%\r\n%last",
        // After the first quote, a first line judged by its first byte: a
        // lone "/", a header line (text there), a non-ASCII letter.
        "a\n%\n/\n%\nQmQuoteFile|T\n%\n\xC3\xA9t\xC3\xA9\n%\n/ x\n// y\n%\n",
    };
    std::string& large = books.emplace_back();
    std::mt19937 random(23);
    while (large.size() < (3u << 20)) {
        static const char* const lines[] = { "text of a quote", "%not an end", "50 % off", "",
            "   ", "// note", "%", "%%", "\\n", "\tindented", "/", "/ slash", "QmQuoteFile|V",
            "\xC3\xA9t\xC3\xA9" };
        large += std::string(lines[random() % std::size(lines)]) + (random() % 5 ? "\n" : "\r\n");
    }
    TempDir dir;
    int index = 0;
    for (const std::string& text : books) {
        const std::string file = dir.Write("odd" + std::to_string(index++) + ".txt", text);
        BookStore counted;
        ASSERT_TRUE(counted.LoadQuoteFile(file, false, true));
        const BookStore stored = Loaded(file);
        EXPECT_EQ(counted.count, stored.count) << file;
        EXPECT_EQ(counted.GetTitle(), stored.GetTitle()) << file;
        EXPECT_TRUE(counted.Quotes().empty());
    }
}

TEST(BookStore, BooksOfShortQuotesKeepEveryQuoteInTheirBlocks)
{
    // The quote text fills about half of the room reserved for it (the size
    // of the file), and the quote ends far less: a small book's blocks are
    // shrunk once it is read, a mid-size book's are mapped on their own and
    // filled a step at a time.
    TempDir dir;
    for (const int quotes : { 50, 40000 }) {
        std::string text;
        for (int i = 0; i < quotes; ++i)
            text += "Quote " + std::to_string(i) + "\n%\n%\n";
        const BookStore book = Loaded(dir.Write("short.txt", text));
        ASSERT_EQ(book.count, quotes);
        ASSERT_EQ(book.Quotes().size(), static_cast<size_t>(quotes));
        for (int i = 0; i < quotes; i += quotes / 10)
            ASSERT_EQ(book.Quotes()[static_cast<size_t>(i)], "Quote " + std::to_string(i));
        ASSERT_EQ(
            book.Quotes()[static_cast<size_t>(quotes - 1)], "Quote " + std::to_string(quotes - 1));
    }
}

TEST(BookStore, LargeBooksReadIntoKeptBlocksHoldOnlyTheirOwnQuotes)
{
    // Books large enough for blocks of their own, read one after another:
    // each reuses the blocks the one before freed (still filled with its
    // text), once more after the kept blocks were given back.
    TempDir dir;
    auto write = [&](const std::string& name, char letter, int quotes) {
        std::string text;
        for (int i = 0; i < quotes; ++i)
            text += std::string(60, letter) + "\n" + std::to_string(i) + "\n%\n";
        return dir.Write(name, text);
    };
    const std::string first = write("first.txt", 'a', 80000);
    const std::string second = write("second.txt", 'b', 70000);
    for (int round = 0; round < 3; ++round) {
        if (round == 2)
            sd::ReleaseKeptLargeBlocks();
        for (const auto& [file, letter, quotes] :
            { std::tuple(first, 'a', 80000), std::tuple(second, 'b', 70000) }) {
            BookStore book = Loaded(file);
            ASSERT_EQ(book.count, quotes);
            ASSERT_EQ(book.Quotes().size(), static_cast<size_t>(quotes));
            for (int i = 0; i < quotes; i += 997)
                ASSERT_EQ(book.Quotes()[static_cast<size_t>(i)],
                    std::string(60, letter) + " " + std::to_string(i));
            ASSERT_EQ(book.Quotes()[static_cast<size_t>(quotes - 1)],
                std::string(60, letter) + " " + std::to_string(quotes - 1));
        }
    }
}

TEST(BookStore, BinaryAndTruncatedFilesLoadWithoutHarm)
{
    TempDir dir;
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 131 + 7) % 256);
    const std::string cases[] = {
        binary,
        std::string("\0\0\0%\n\0\n%", 9),
        "\xEF\xBB", // a cut byte-order mark
        "\xFF\xFE"
        "a", // UTF-16 with an odd last byte
        "%\nunfinished \xE2\x80", // cut inside a character
        std::string(100000, '\n'),
        "\r\r\r\n%%\r\n%",
    };
    int n = 0;
    for (const std::string& bytes : cases) {
        const std::string file = dir.Write("case" + std::to_string(n++) + ".txt", bytes);
        BookStore book = Loaded(file);
        EXPECT_EQ(static_cast<size_t>(book.count), book.Quotes().size());
        for (size_t i = 0; i < book.Quotes().size(); ++i) {
            EXPECT_FALSE(book.Quotes()[i].empty());
            EXPECT_TRUE(sd::IsValidUtf8(book.Quotes()[i]));
        }
    }
}

TEST(BookStore, LoadedStateChanges)
{
    TempDir dir;
    const std::string file = dir.Write("b.txt", "one\ntwo\n");
    BookStore book;
    EXPECT_TRUE(book.LoadQuoteFile(file, false, true));
    EXPECT_EQ(book.count, 2);
    EXPECT_FALSE(book.loaded);

    book.SetLoaded(true);
    EXPECT_TRUE(book.loaded);
    EXPECT_EQ(QuotesOf(book), (std::vector<std::string> { "one", "two" }));
    book.SetLoaded(false);
    EXPECT_FALSE(book.loaded);
    EXPECT_EQ(book.count, 2);
    EXPECT_TRUE(book.Quotes().empty());
    book.Unload();
    EXPECT_EQ(book.count, 0);
}

TEST(BookStore, GetQuoteLoadsOnDemandAndReportsBadIndices)
{
    TempDir dir;
    BookStore book;
    book.LoadQuoteFile(dir.Write("b.txt", "one\ntwo\n"), false, true);
    EXPECT_EQ(book.GetQuote(1), "two");
    EXPECT_TRUE(book.loaded);
    EXPECT_EQ(book.GetQuote(-1), "quotes could not be loaded (#-1).");
    EXPECT_EQ(book.GetQuote(2), "quotes could not be loaded (#2).");

    BookStore never;
    EXPECT_EQ(never.GetQuote(0), "quotes could not be loaded (#0).");
}

TEST(BookStore, HeaderLineFields)
{
    struct Case {
        const char* line;
        const char* title;
        const char* meta;
        const char* label;
        const char* url;
    } cases[] = {
        { "QmQuoteFile|T|M|L|U|ignored", "T", "M", "L", "U" },
        { "QmQuoteFile|T", "T", "", "", "" },
        { "QmQuoteFile|\"a|b\"|M", "\"a|b\"", "M", "", "" },
        { "QmQuoteFile", "", "", "", "" },
    };
    for (const Case& c : cases) {
        BookStore book;
        book.ResetForFile("/x/file.txt");
        EXPECT_TRUE(book.ParseHeaderLine(c.line));
        EXPECT_EQ(book.GetTitle(), c.title) << c.line;
        EXPECT_EQ(book.GetMetaInfo(), c.meta) << c.line;
        EXPECT_EQ(book.GetUrlLabel(), c.label) << c.line;
        EXPECT_EQ(book.GetUrl(), c.url) << c.line;
    }
}

TEST(BookStore, ExportRoundTrips)
{
    TempDir dir;
    const std::string file = dir.Write("b.txt", "%\nfirst\n\nsecond\n%\nback\\\\n slash\n%\n");
    BookStore book;
    book.LoadQuoteFile(file, false, true); // counted, not in memory

    const std::string multi = dir / "multi.txt";
    ASSERT_TRUE(book.ExportQuotes(multi, true, "\n%\n"));
    EXPECT_EQ(ReadAll(multi), "first\r\nsecond\r\n%\r\nback\\\\n slash\r\n%\r\n");
    EXPECT_FALSE(book.loaded); // freed again
    EXPECT_EQ(book.count, 2);
    // Read back, the line breaks of the percent format become blanks.
    EXPECT_EQ(
        QuotesOf(Loaded(multi)), (std::vector<std::string> { "first second", "back\\\\n slash" }));

    const std::string single = dir / "single.txt";
    ASSERT_TRUE(book.ExportQuotes(single, false, "\n"));
    EXPECT_EQ(ReadAll(single), "first\\nsecond\r\nback\\\\n slash\r\n");
    EXPECT_EQ(QuotesOf(Loaded(single)),
        (std::vector<std::string> { "first\\nsecond", "back\\\\n slash" }));
}

TEST(BookStore, ExportOfRealLineBreaksAndEscapes)
{
    TempDir dir;
    const std::string zida = dir.Write("w.zida",
        "<ArrayOfQuotePage><QuotePage><Items><SelectableQuote><Text>a&lt;br/&gt;b</Text>"
        "</SelectableQuote><SelectableQuote><Text>c\\r\\nd\\re</Text></SelectableQuote>"
        "</Items></QuotePage></ArrayOfQuotePage>");
    BookStore book = Loaded(zida);
    const std::string single = dir / "single.txt";
    ASSERT_TRUE(book.ExportQuotes(single, false, "\n"));
    EXPECT_EQ(ReadAll(single), "a\\nb\r\nc\\r\\nd\\re\r\n");
    const std::string multi = dir / "multi.txt";
    ASSERT_TRUE(book.ExportQuotes(multi, true, "\n%\n"));
    EXPECT_EQ(ReadAll(multi), "a\r\nb\r\n%\r\nc\r\nd\r\ne\r\n%\r\n");
    EXPECT_TRUE(book.loaded); // it was in memory before
}

TEST(BookStore, FailedExportReportsFalseAndLeavesNoFile)
{
    TempDir dir;
    BookStore book = Loaded(dir.Write("b.txt", "one\n"));
    EXPECT_FALSE(book.ExportQuotes(dir / "no/such/folder/out.txt", true, "\n%\n"));
    EXPECT_FALSE(book.ExportQuotes(dir.path(), true, "\n%\n")); // a folder is in the way
    EXPECT_TRUE(fs::is_directory(dir.path()));
}
