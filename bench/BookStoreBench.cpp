// Loading a percent-format book against plain loops over the same file in
// the same process, once with transparent huge pages as the system has them
// and once with them off for the process. Goals: store mode <= 1.5 x a read +
// memchr loop that joins the quotes into one reserved string; count-only
// mode <= 1.2 x a read + memchr count of the lines; resident memory of the
// loaded book <= 2 x the file size. `wc -l` is timed too, for comparison with
// earlier figures (no goal).
// Both sides run cold and in the same state: the file is in the page cache,
// and every large buffer is on fresh pages in every iteration. The
// baseline's joined text and quote ends come from the loader's own block
// allocator, so they are placed exactly as the loader's: mapped on their own
// from 128 KB up, and from 4 MB up aligned for huge pages (MADV_HUGEPAGE).
// The read buffers are mapped by the C library on their own on both sides
// (its threshold is fixed, see main). Both sides map the pages they write
// ahead of the writes (MADV_POPULATE_WRITE) rather than a page fault per
// page, which on a virtual machine costs more than the reading: the baseline
// through the loader's own cursor, its read buffer as the loader's reader
// maps its own. Both sides free their buffers while the timing is paused,
// and every kept block is unmapped there too.
// The goals count with paired rounds (PairedRatio): each round loads the
// book once each way, back to back, and the figure is the median of the
// rounds' ratios. The loader does all its work on one thread without
// waiting, as the baselines do; on a loaded machine the wall time of a load
// also holds the time the scheduler gave to other programs, which comes in
// phases of seconds, and the medians of separate runs then differed by up
// to two fifths for the same processor time. The benchmark library's runs
// (a fixed number of iterations a repetition, nine repetitions
// interleaved) print each side's times.
// Default: a 5 MB book; SD_BENCH_FULL=1: 50 MB, the size the goals name. The
// book (English words, an accent or curly apostrophe now and then) is written
// to a temp folder.
#include "BenchSupport.h"

#include "quotes/core/BookStore.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct Book {
    sd::bench::TempFolder dir;
    std::string path = dir.path() + "/book.txt";
    size_t bytes = 0;
    int quotes = 0;

    Book()
    {
        const size_t target = (sd::bench::FullSize() ? 50u : 5u) << 20;
        // English text with a typographic apostrophe or an accented word
        // now and then, as quote books have them.
        static const char* const words[] = {
            "the",
            "quiet",
            "river",
            "remembers",
            "every",
            "stone",
            "it",
            "has",
            "carried",
            "home",
            "and",
            "light",
            "falls",
            "on",
            "a",
            "day",
            "when",
            "all",
            "of",
            "us",
            "were",
            "young",
            "enough",
            "to",
            "know",
            "it\xE2\x80\x99s",
            "caf\xC3\xA9",
            "better",
            "than",
            "we",
            "think",
            "so",
        };
        std::mt19937 random(7);
        std::string text;
        text.reserve(target + 4096);
        while (text.size() < target) {
            // Quotes of one to four lines of about 60 characters.
            const int lines = 1 + static_cast<int>(random() % 4);
            for (int l = 0; l < lines; ++l) {
                std::string line;
                while (line.size() < 60)
                    line += std::string(words[random() % std::size(words)]) + " ";
                line.pop_back();
                text += line + "\n";
            }
            text += "%\n";
            ++quotes;
        }
        std::ofstream(path, std::ios::binary) << text;
        bytes = text.size();
    }
};

Book& TheBook()
{
    static Book book;
    return book;
}

// Reads the file in blocks as the loader does and hands each block's full
// lines (the last one may end without a line end) to onLines.
template <class OnLines> bool ReadBlocks(const std::string& path, OnLines onLines)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr size_t kBlock = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[2 * kBlock]);
    size_t kept = 0;
    size_t mapped = 0; // the pages written so far, mapped as the loader maps its buffer
    for (;;) {
        if (kept + kBlock > mapped) {
            sd::PrefaultLargeBlock(buffer.get() + mapped, kept + kBlock - mapped);
            mapped = kept + kBlock;
        }
        const ssize_t got = ::read(fd, buffer.get() + kept, kBlock);
        if (got <= 0) {
            if (kept > 0)
                onLines(std::string_view(buffer.get(), kept), true);
            break;
        }
        const size_t end = kept + static_cast<size_t>(got);
        const void* last = ::memrchr(buffer.get(), '\n', end);
        const size_t full
            = last ? static_cast<size_t>(static_cast<const char*>(last) - buffer.get()) + 1 : 0;
        onLines(std::string_view(buffer.get(), full), false);
        std::memmove(buffer.get(), buffer.get() + full, end - full);
        kept = end - full;
    }
    ::close(fd);
    return true;
}

// One load of each kind. What a load keeps is handed back, so that it is
// freed outside the timing on both sides.

// Count-only baseline: the lines counted with memchr.
size_t CountLinesWithMemchr()
{
    size_t lines = 0;
    ReadBlocks(TheBook().path, [&](std::string_view text, bool) {
        for (const char* p = text.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
             ++p)
            ++lines;
    });
    return lines;
}

// Store baseline: each quote's lines joined with blanks into one reserved
// string, the end of each quote noted. The string and the ends are the same
// blocks as the loader's quote text and ends, their pages mapped ahead of
// the writes by the loader's own cursor.
struct Joined {
    std::basic_string<char, std::char_traits<char>, sd::LargeBlockAllocator<char>> text;
    std::vector<size_t, sd::LargeBlockAllocator<size_t>> ends;
};

std::unique_ptr<Joined> JoinWithMemchr()
{
    auto out = std::make_unique<Joined>();
    auto& joined = out->text;
    auto& ends = out->ends;
    joined.reserve(TheBook().bytes);
    ends.reserve(TheBook().bytes / 32);
    sd::PrefaultCursor joinedReady, endsReady;
    size_t quoteStart = 0;
    ReadBlocks(TheBook().path, [&](std::string_view text, bool) {
        size_t pos = 0;
        while (pos < text.size()) {
            const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
            const size_t end
                = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
            const std::string_view line = text.substr(pos, end - pos);
            if (line == "%") {
                endsReady.Reach(ends.data(), ends.capacity() * sizeof(size_t),
                    (ends.size() + 1) * sizeof(size_t));
                ends.push_back(joined.size());
                quoteStart = joined.size();
            } else {
                joinedReady.Reach(joined.data(), joined.capacity(), joined.size() + 1 + line.size());
                if (joined.size() > quoteStart)
                    joined += ' ';
                joined.append(line);
            }
            pos = end + 1;
        }
    });
    return out;
}

std::unique_ptr<BookStore> LoadBook(bool store)
{
    auto book = std::make_unique<BookStore>();
    book->LoadQuoteFile(TheBook().path, store, true);
    return book;
}

// Whether a load found every quote.
bool Whole(size_t lines)
{
    // A text line and a "%" line at least per quote.
    return lines >= 2 * static_cast<size_t>(TheBook().quotes);
}
bool Whole(const std::unique_ptr<Joined>& joined)
{
    return joined->ends.size() == static_cast<size_t>(TheBook().quotes);
}
bool Whole(const std::unique_ptr<BookStore>& book)
{
    return book->count == TheBook().quotes;
}

// What a load kept is freed, and the pages of every kept large block given
// back, so that the next load starts cold.
template <class Kept> void Free(Kept& kept)
{
    kept = Kept();
    sd::ReleaseKeptLargeBlocks();
}

// Runs a load as a benchmark, freeing outside the timing.
template <class Load> void Measure(benchmark::State& state, Load load)
{
    for (auto _ : state) {
        auto kept = load();
        if (!Whole(kept))
            state.SkipWithError("wrong quote count");
        benchmark::DoNotOptimize(kept);
        state.PauseTiming();
        Free(kept);
        state.ResumeTiming();
    }
}

// One timed load for the paired rounds: its time in seconds, -1 when it
// did not find every quote.
template <class Load> double TimedLoad(Load load)
{
    const auto start = std::chrono::steady_clock::now();
    auto kept = load();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const bool whole = Whole(kept);
    benchmark::DoNotOptimize(kept);
    Free(kept);
    return whole ? took.count() : -1;
}

void BM_MemchrCountBaseline(benchmark::State& state)
{
    Measure(state, CountLinesWithMemchr);
}

void BM_ReadJoinBaseline(benchmark::State& state)
{
    Measure(state, JoinWithMemchr);
}

void BM_WcBaseline(benchmark::State& state)
{
    for (auto _ : state)
        if (!sd::bench::RunQuiet({ "wc", "-l", TheBook().path }))
            state.SkipWithError("wc failed");
}

void BM_StoreMode(benchmark::State& state)
{
    Measure(state, [] { return LoadBook(true); });
}

void BM_CountOnlyMode(benchmark::State& state)
{
    Measure(state, [] { return LoadBook(false); });
}

// Iterations per repetition: a sample is the mean of this many loads.
int Iterations()
{
    return sd::bench::FullSize() ? 20 : 50;
}

constexpr int kRepetitions = 9;

// Rounds of the paired measuring behind the goals.
int PairedRounds()
{
    return sd::bench::FullSize() ? 61 : 301;
}

// Each runs a fixed number of iterations a repetition (the printed times;
// the goals count with the paired rounds).
void Runs(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(Iterations())->Repetitions(kRepetitions);
}

BENCHMARK(BM_WcBaseline)->Apply(Runs);
BENCHMARK(BM_MemchrCountBaseline)->Apply(Runs);
BENCHMARK(BM_ReadJoinBaseline)->Apply(Runs);
BENCHMARK(BM_StoreMode)->Apply(Runs);
BENCHMARK(BM_CountOnlyMode)->Apply(Runs);

// A goal from paired rounds, with both sides' median times.
void PrintPairedGoal(const std::string& what, const sd::bench::PairedFigures& f, double goal)
{
    sd::bench::PrintGoal(what, f.ratio, "<=", goal);
    if (f.ratio >= 0)
        std::printf("    (%d paired rounds; one load %.2f ms, its baseline %.2f ms)\n",
            PairedRounds(), f.measured * 1e3, f.baseline * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    // A fixed threshold: blocks from 128 KB up are mapped on their own and
    // unmapped when freed. By default the threshold grows with the blocks
    // freed, and a baseline's buffers then stay warm in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    Book& source = TheBook();
    sd::bench::RunQuiet({ "wc", "-l", source.path }); // warm the cache

    // Memory first, before the timing runs have grown the heap.
    const long before = sd::bench::ResidentBytes();
    double memoryRatio = -1;
    {
        BookStore book;
        book.LoadQuoteFile(source.path, true, true);
        memoryRatio = double(sd::bench::ResidentBytes() - before) / double(source.bytes);
    }

    const double mb = double(source.bytes) / (1 << 20);
    std::printf("Percent-format book of %.0f MB, %d quotes.\n", mb, source.quotes);
    sd::bench::PrintGoal("Resident memory of the loaded book / file size", memoryRatio, "<=", 2);
    for (const bool hugePagesOff : { false, true }) {
        // Off for this process from here on; the kernel then maps 4 KB pages only.
        if (hugePagesOff && ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0)
            std::printf("(transparent huge pages cannot be turned off here)\n");
        // Blocks kept from the run before may still be made of huge pages.
        sd::ReleaseKeptLargeBlocks();
        std::printf("%s, both sides cold:\n",
            hugePagesOff ? "Huge pages off" : "Huge pages as the system has them");
        const std::string pages = hugePagesOff ? "huge pages off" : "huge pages as set";
        const auto count = sd::bench::PairedRatio(PairedRounds(), [](bool baseline) {
            return baseline ? TimedLoad(CountLinesWithMemchr)
                            : TimedLoad([] { return LoadBook(false); });
        });
        PrintPairedGoal("  count-only mode / read + memchr count, " + pages, count, 1.2);
        const auto store = sd::bench::PairedRatio(PairedRounds(), [](bool baseline) {
            return baseline ? TimedLoad(JoinWithMemchr) : TimedLoad([] { return LoadBook(true); });
        });
        PrintPairedGoal("  store mode / read + memchr join, " + pages, store, 1.5);
        sd::bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const std::string runs = "/iterations:" + std::to_string(Iterations());
        std::printf("  store mode / wc -l                  = %.2f\n",
            reporter.Ratio("BM_StoreMode" + runs, "BM_WcBaseline" + runs));
    }
    return 0;
}
