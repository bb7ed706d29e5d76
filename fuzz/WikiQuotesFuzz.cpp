// WikiQuotes export files: malformed, truncated or hostile XML loads as an
// error quote or as a book; store keeps what count-only counts.
#include "QuoteFuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = sd::fuzz::WriteInput(".zida", data, size);
    const sd::fuzz::ModeCounts counts = sd::fuzz::ReadEveryMode(path);
    if (counts.store != counts.countOnly && !(counts.countOnly == 0 && counts.store == 1))
        std::abort();
    return 0;
}
