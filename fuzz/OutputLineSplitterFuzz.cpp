// Feeds arbitrary child output in arbitrary blocks to the line cutter and
// checks that no byte other than line ends is lost and no line overflows.
#include "common/core/OutputLineSplitter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the block size.
    const size_t block = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    sd::OutputLineSplitter splitter;
    std::string content;
    auto deliver = [&](const std::string& line) {
        if (line.size() > sd::OutputLineSplitter::kLineCapacity)
            std::abort();
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
        content += line;
    };
    for (size_t at = 0; at < length; at += block)
        splitter.Feed(text + at, std::min(block, length - at), deliver);
    splitter.Flush(deliver);

    std::string expected;
    for (size_t i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            expected += text[i];
    if (content != expected)
        std::abort();
    return 0;
}
