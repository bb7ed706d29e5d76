// The LZRW1/KH expander on arbitrary records and blocks, and a compression
// round trip of the same bytes.
#include "storage/core/rsLZRWCompression.h"

#include "platform/core/Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        TMemoryStream in(bytes), out;
        Lzrw1KHExpandStream(in, out);
    } catch (const ELzrw1KHCompressor&) {
    }
    try {
        if (Lzrw1KHExpandBlock(bytes).size() > static_cast<size_t>(kLzrwBlockSize))
            std::abort();
    } catch (const ELzrw1KHCompressor&) {
    }
    TMemoryStream source(bytes), packed, back;
    Lzrw1KHCompressStream(source, packed);
    packed.SetPosition(0);
    Lzrw1KHExpandStream(packed, back);
    if (back.Bytes() != bytes)
        std::abort();
    return 0;
}
