// Loading a percent-format book against plain loops over the same file in
// the same process, once with transparent huge pages as the system has them
// and once with them off for the process. Goals: store mode <= 1.5 x a read +
// memchr loop that joins the quotes into one reserved string; count-only
// mode <= 1.2 x a read + memchr count of the lines; resident memory of the
// loaded book <= 2 x the file size. `wc -l` is timed too, for comparison with
// earlier figures.
// Both sides run cold: the file is in the page cache, but every buffer of
// 128 KB or more is on fresh pages in every iteration. The C library's heap
// maps such blocks on their own and unmaps them when freed (its threshold is
// fixed, see main), and the loader's kept large blocks are given back between
// iterations, outside the timing.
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
    for (;;) {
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

// Ends the timing of an iteration with the pages of its large blocks given
// back, so that the next one starts cold. The baselines pause too, for the
// same overhead on both sides.
void BetweenIterations(benchmark::State& state)
{
    state.PauseTiming();
    sd::ReleaseKeptLargeBlocks();
    state.ResumeTiming();
}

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
        BetweenIterations(state);
    }
}

// Store baseline: each quote's lines joined with blanks into one reserved
// string, the end of each quote noted.
void BM_ReadJoinBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::string joined;
        joined.reserve(TheBook().bytes);
        std::vector<size_t> ends;
        ends.reserve(TheBook().bytes / 32);
        ReadBlocks(TheBook().path, [&](std::string_view text, bool) {
            size_t pos = 0;
            while (pos < text.size()) {
                const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
                const size_t end = nl
                    ? static_cast<size_t>(static_cast<const char*>(nl) - text.data())
                    : text.size();
                const std::string_view line = text.substr(pos, end - pos);
                if (line == "%") {
                    ends.push_back(joined.size());
                } else {
                    if (!ends.empty() && joined.size() > ends.back())
                        joined += ' ';
                    joined.append(line);
                }
                pos = end + 1;
            }
        });
        if (ends.size() != static_cast<size_t>(TheBook().quotes))
            state.SkipWithError("wrong quote count");
        benchmark::DoNotOptimize(joined.data());
        joined = {};
        ends = {};
        BetweenIterations(state);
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
        {
            BookStore book;
            book.LoadQuoteFile(TheBook().path, store, true);
            if (book.count != TheBook().quotes)
                state.SkipWithError("wrong quote count");
        }
        BetweenIterations(state);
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

// The compared ones count with the median of five runs (see RatioReporter).
BENCHMARK(BM_WcBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrCountBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJoinBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOnlyMode)->Unit(benchmark::kMillisecond);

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
        sd::bench::PrintGoal("  store mode / read + memchr join, " + pages,
            reporter.Ratio("BM_StoreMode", "BM_ReadJoinBaseline"), "<=", 1.5);
        sd::bench::PrintGoal("  count-only mode / read + memchr count, " + pages,
            reporter.Ratio("BM_CountOnlyMode", "BM_MemchrCountBaseline"), "<=", 1.2);
        std::printf("  store mode / wc -l                  = %.2f\n",
            reporter.Ratio("BM_StoreMode", "BM_WcBaseline"));
    }
    return 0;
}
