// Subtitle files: every mode returns; peek counts nothing; store keeps what
// count-only counts, or the one notice when there is nothing.
#include "QuoteFuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = sd::fuzz::WriteInput(".srt", data, size);
    const sd::fuzz::ModeCounts counts = sd::fuzz::ReadEveryMode(path);
    if (counts.peek != 0)
        std::abort();
    if (counts.store != counts.countOnly && !(counts.countOnly == 0 && counts.store == 1))
        std::abort();
    return 0;
}
