// KoBookManager::GetRandomQuote over 100 books: the time per draw with many
// quotes against the time per draw with 10 quotes a book, in the same run.
// Goal: work per draw proportional to the number of books, not of quotes, so
// the ratio stays far below the growth of the quotes. What grows is the cost
// of fetching one quote that the cache does not hold, shown against a plain
// fetch of a random quote from the same books.
// Default: 100,000 quotes; SD_BENCH_FULL=1: 1,000,000, the size the goal
// names. The books are written to a temp folder.
#include "BenchSupport.h"

#include "quotes/core/KoBookManager.h"

#include <cstdio>
#include <fstream>

namespace {

constexpr int kBooks = 100;

struct Collection {
    sd::bench::TempFolder dir;
    KoBookManager books;

    explicit Collection(int quotesPerBook)
    {
        for (int b = 0; b < kBooks; ++b) {
            std::ofstream out(dir.path() + "/book" + std::to_string(b) + ".txt");
            for (int q = 0; q < quotesPerBook; ++q)
                out << "Quote " << q << " of book " << b << ", short and plain.\n";
        }
        books.SetFolders(dir.path());
        books.RescanBooks();
    }
};

int LargeQuotesPerBook()
{
    return sd::bench::FullSize() ? 10000 : 1000;
}

Collection& Small()
{
    static Collection c(10);
    return c;
}

Collection& Large()
{
    static Collection c(LargeQuotesPerBook());
    return c;
}

void Draw(benchmark::State& state, Collection& c)
{
    BookStore* book = nullptr;
    ConfigEntryBook* entry = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.books.GetRandomQuote(book, entry));
        if (!entry)
            state.SkipWithError("no quote drawn");
    }
}

void BM_DrawFewQuotes(benchmark::State& state)
{
    Draw(state, Small());
}

void BM_DrawManyQuotes(benchmark::State& state)
{
    Draw(state, Large());
}

// One random quote of one random book, without the walk over the books.
void BM_FetchOneQuote(benchmark::State& state)
{
    Collection& c = Large();
    const int perBook = LargeQuotesPerBook();
    unsigned seed = 1;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        ConfigEntryBook* entry = c.books.Entry(static_cast<int>((seed >> 8) % kBooks));
        benchmark::DoNotOptimize(entry->book.GetQuote(static_cast<int>((seed >> 4) % perBook)));
    }
}

BENCHMARK(BM_DrawFewQuotes);
BENCHMARK(BM_DrawManyQuotes);
BENCHMARK(BM_FetchOneQuote);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    Small();
    Large();
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The draw must grow far slower than the quotes do: the goal is their ratio.
    sd::bench::PrintGoal("GetRandomQuote over " + std::to_string(kBooks) + " books: per draw with "
            + std::to_string(Large().books.totalQuotes) + " quotes / with "
            + std::to_string(Small().books.totalQuotes) + " quotes",
        reporter.Ratio("BM_DrawManyQuotes", "BM_DrawFewQuotes"), "<",
        double(Large().books.totalQuotes) / Small().books.totalQuotes);
    std::printf("  draw with %d quotes / fetch of one random quote from them = %.2f "
                "(the rest is the walk over the books)\n",
        Large().books.totalQuotes, reporter.Ratio("BM_DrawManyQuotes", "BM_FetchOneQuote"));
    std::printf("Both sides warm: the books scanned before the timing, one collection for every "
                "repetition.\n");
    return 0;
}
