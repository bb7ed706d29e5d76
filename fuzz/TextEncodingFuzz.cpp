// Decoding of text file bytes: any input must give valid UTF-8.
#include "platform/core/TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!sd::IsValidUtf8(sd::DecodeTextBytes(bytes)))
        std::abort();
    if (!sd::IsValidUtf8(sd::Utf16ToUtf8(bytes, std::endian::big)))
        std::abort();
    return 0;
}
