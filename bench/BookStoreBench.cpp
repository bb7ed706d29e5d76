// Loading a percent-format book against `wc -l` on the same file, both with a
// warm cache. Goals: store mode <= 3 x wc -l, count-only mode <= 2 x wc -l,
// resident memory of the loaded book <= 2 x the file size.
// Default: a 5 MB book; SD_BENCH_FULL=1: 50 MB, the size the goals name. The
// book (English words, an accent or curly apostrophe now and then) is written
// to a temp folder.
#include "BenchSupport.h"

#include "quotes/core/BookStore.h"

#include <cstdio>
#include <fstream>
#include <random>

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

void BM_WcBaseline(benchmark::State& state)
{
    for (auto _ : state)
        if (!sd::bench::RunQuiet({ "wc", "-l", TheBook().path }))
            state.SkipWithError("wc failed");
}

void Load(benchmark::State& state, bool store)
{
    for (auto _ : state) {
        BookStore book;
        book.LoadQuoteFile(TheBook().path, store, true);
        if (book.count != TheBook().quotes)
            state.SkipWithError("wrong quote count");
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

BENCHMARK(BM_WcBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOnlyMode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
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

    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = double(source.bytes) / (1 << 20);
    std::printf("Percent-format book of %.0f MB, %d quotes:\n", mb, source.quotes);
    std::printf("  store mode / wc -l      = %.2f (goal <= 3)\n",
        reporter.Ratio("BM_StoreMode", "BM_WcBaseline"));
    std::printf("  count-only mode / wc -l = %.2f (goal <= 2)\n",
        reporter.Ratio("BM_CountOnlyMode", "BM_WcBaseline"));
    std::printf(
        "  resident memory of the loaded book / file size = %.2f (goal <= 2)\n", memoryRatio);
    return 0;
}
