// Text quote files (single-line and percent format, header lines, any
// encoding): every mode returns, and count-only counts what store keeps.
#include "QuoteFuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = sd::fuzz::WriteInput(".txt", data, size);
    const sd::fuzz::ModeCounts counts = sd::fuzz::ReadEveryMode(path);
    if (counts.countOnly != counts.store || counts.peek > 2)
        std::abort();
    return 0;
}
