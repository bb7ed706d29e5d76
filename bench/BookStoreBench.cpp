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
// Every repetition runs a fixed number of iterations, so that no single
// sample is a repetition's figure, and the ratios count with the medians of
// nine repetitions: the two sides of the count-only goal run neck and neck,
// and a busy machine moves the median of five by a fifth now and then.
// Default: a 5 MB book; SD_BENCH_FULL=1: 50 MB, the size the goals name. The
// book (English words, an accent or curly apostrophe now and then) is written
// to a temp folder.
#include "BenchSupport.h"

#include "quotes/core/BookStore.h"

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

// Ends an iteration outside the timing: frees what it kept (free) and gives
// the pages of every kept large block back, so that the next one starts
// cold.
template <class Free> void BetweenIterations(benchmark::State& state, Free free)
{
    state.PauseTiming();
    free();
    sd::ReleaseKeptLargeBlocks();
    state.ResumeTiming();
}

// Iterations per repetition: a sample is the mean of this many loads.
int Iterations()
{
    return sd::bench::FullSize() ? 20 : 50;
}

constexpr int kRepetitions = 9;

// Count-only baseline: the lines counted with memchr.
void BM_MemchrCountBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        size_t lines = 0;
        ReadBlocks(TheBook().path, [&](std::string_view text, bool) {
            for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(
                                                   p, '\n', text.data() + text.size() - p)));
                 ++p)
                ++lines;
        });
        benchmark::DoNotOptimize(lines);
        BetweenIterations(state, [] {});
    }
}

// Store baseline: each quote's lines joined with blanks into one reserved
// string, the end of each quote noted. The string and the ends are the same
// blocks as the loader's quote text and ends, their pages mapped ahead of
// the writes by the loader's own cursor.
void BM_ReadJoinBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::basic_string<char, std::char_traits<char>, sd::LargeBlockAllocator<char>> joined;
        joined.reserve(TheBook().bytes);
        std::vector<size_t, sd::LargeBlockAllocator<size_t>> ends;
        ends.reserve(TheBook().bytes / 32);
        sd::PrefaultCursor joinedReady, endsReady;
        size_t quoteStart = 0;
        ReadBlocks(TheBook().path, [&](std::string_view text, bool) {
            size_t pos = 0;
            while (pos < text.size()) {
                const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
                const size_t end = nl
                    ? static_cast<size_t>(static_cast<const char*>(nl) - text.data())
                    : text.size();
                const std::string_view line = text.substr(pos, end - pos);
                if (line == "%") {
                    endsReady.Reach(ends.data(), ends.capacity() * sizeof(size_t),
                        (ends.size() + 1) * sizeof(size_t));
                    ends.push_back(joined.size());
                    quoteStart = joined.size();
                } else {
                    joinedReady.Reach(
                        joined.data(), joined.capacity(), joined.size() + 1 + line.size());
                    if (joined.size() > quoteStart)
                        joined += ' ';
                    joined.append(line);
                }
                pos = end + 1;
            }
        });
        if (ends.size() != static_cast<size_t>(TheBook().quotes))
            state.SkipWithError("wrong quote count");
        benchmark::DoNotOptimize(joined.data());
        BetweenIterations(state, [&] {
            decltype(joined)().swap(joined);
            decltype(ends)().swap(ends);
        });
    }
}

void BM_WcBaseline(benchmark::State& state)
{
    for (auto _ : state)
        if (!sd::bench::RunQuiet({ "wc", "-l", TheBook().path }))
            state.SkipWithError("wc failed");
}

void Load(benchmark::State& state, bool store)
{
    for (auto _ : state) {
        auto book = std::make_unique<BookStore>();
        book->LoadQuoteFile(TheBook().path, store, true);
        if (book->count != TheBook().quotes)
            state.SkipWithError("wrong quote count");
        BetweenIterations(state, [&] { book.reset(); });
    }
}

void BM_StoreMode(benchmark::State& state)
{
    Load(state, true);
}

void BM_CountOnlyMode(benchmark::State& state)
{
    Load(state, false);
}

// Each runs a fixed number of iterations a repetition; the compared ones
// count with the median of their repetitions (see RatioReporter).
void Runs(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(Iterations())->Repetitions(kRepetitions);
}

BENCHMARK(BM_WcBaseline)->Apply(Runs);
BENCHMARK(BM_MemchrCountBaseline)->Apply(Runs);
BENCHMARK(BM_ReadJoinBaseline)->Apply(Runs);
BENCHMARK(BM_StoreMode)->Apply(Runs);
BENCHMARK(BM_CountOnlyMode)->Apply(Runs);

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
        sd::bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("%s, both sides cold:\n",
            hugePagesOff ? "Huge pages off" : "Huge pages as the system has them");
        const std::string pages = hugePagesOff ? "huge pages off" : "huge pages as set";
        const auto ratio = [&](const char* measured, const char* baseline) {
            const std::string runs = "/iterations:" + std::to_string(Iterations());
            return reporter.Ratio(measured + runs, baseline + runs);
        };
        sd::bench::PrintGoal("  store mode / read + memchr join, " + pages,
            ratio("BM_StoreMode", "BM_ReadJoinBaseline"), "<=", 1.5);
        sd::bench::PrintGoal("  count-only mode / read + memchr count, " + pages,
            ratio("BM_CountOnlyMode", "BM_MemchrCountBaseline"), "<=", 1.2);
        std::printf("  store mode / wc -l                  = %.2f\n",
            ratio("BM_StoreMode", "BM_WcBaseline"));
    }
    return 0;
}
