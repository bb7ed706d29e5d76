/*
 * Compresses and expands data in blocks of at most kLzrwBlockSize bytes. A block starts with a
 * flag byte. kFlagStored is followed by the bytes unchanged and is used when coding would not fit
 * in the block's own size. kFlagCompressed is followed by groups of up to 16 items, each group led
 * by a big-endian 16-bit control word whose bits, highest first, mark a literal byte (0) or a code
 * (1). A code with a nonzero 12-bit offset copies 3 to 18 earlier bytes; offset 0 marks a run of
 * one repeated byte. The stream functions frame each block with a 4-byte little-endian length.
 */
#include "rsLZRWCompression.h"

#include "platform/core/Stream.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::uint8_t kFlagCompressed = 64;
constexpr std::uint8_t kFlagStored = 128;
constexpr std::uint16_t kEmpty = 0xFFFF;

[[noreturn]] void RaiseDamaged()
{
    throw ELzrw1KHCompressor(StorageErrorPrefix(rsGeneralError) + " Damaged compressed data.");
}

} // namespace

std::string Lzrw1KHCompressBlock(std::string_view block)
{
    // Input beyond one block is ignored.
    block = block.substr(0, kLzrwBlockSize);
    const auto len = static_cast<std::int32_t>(block.size());
    // Two zero bytes past the end: the hash of the last positions reads them.
    std::vector<std::uint8_t> in(block.begin(), block.end());
    in.resize(block.size() + 2, 0);
    // Room for one code and one control slot written before the size check.
    std::vector<std::uint8_t> out(static_cast<size_t>(len) + 16, 0);
    // Holds the latest position seen for each 12-bit hash; kEmpty means none.
    std::array<std::uint16_t, 4096> hash;
    hash.fill(kEmpty);

    out[0] = kFlagCompressed;
    // Control words go into a reserved two-byte slot ahead of their items, starting at bytes 1 and
    // 2.
    std::int32_t controlPos = 1;
    std::int32_t outPos = 3;
    std::uint32_t control = 0;
    int items = 0;
    std::int32_t inPos = 0;
    // Coding stops once the output exceeds the input length; the stored form is then used instead.
    while (inPos < len && outPos <= len) {
        // After 16 items the control word is written into its slot, and a new slot is reserved at
        // the output position.
        if (items == 16) {
            out[static_cast<size_t>(controlPos)] = static_cast<std::uint8_t>(control >> 8);
            out[static_cast<size_t>(controlPos + 1)] = static_cast<std::uint8_t>(control);
            controlPos = outPos;
            outPos += 2;
            control = 0;
            items = 0;
        }
        const std::uint8_t b = in[static_cast<size_t>(inPos)];
        std::int32_t run = 1;
        while (run < 4095 && inPos + run < len && in[static_cast<size_t>(inPos + run)] == b)
            ++run;
        // Runs of 16 or more bytes become a 4-byte code: 0, the count minus 16 in two bytes, then
        // the byte. Example: 100 bytes give 0, 0, 84, byte.
        if (run >= 16) {
            const std::int32_t n = run - 16;
            out[static_cast<size_t>(outPos++)] = 0;
            out[static_cast<size_t>(outPos++)] = static_cast<std::uint8_t>(n >> 8);
            out[static_cast<size_t>(outPos++)] = static_cast<std::uint8_t>(n);
            out[static_cast<size_t>(outPos++)] = b;
            inPos += run;
            control = control << 1 | 1;
        } else {
            const std::uint32_t b1 = in[static_cast<size_t>(inPos + 1)];
            const std::uint32_t b2 = in[static_cast<size_t>(inPos + 2)];
            const std::uint32_t h
                = (((((std::uint32_t { b } << 4) ^ b1) << 4) ^ b2) * 40543u >> 4) & 0xFFF;
            const std::uint16_t candidate = hash[h];
            // Only the newest position per hash is kept. The candidate is compared byte by byte,
            // so a hash collision only gives a shorter or empty match.
            hash[h] = static_cast<std::uint16_t>(inPos);
            std::int32_t match = 0;
            // The distance must fit the code's 12 bits.
            if (candidate != kEmpty && inPos - candidate < 4096) {
                while (match < 18 && inPos + match < len
                    && in[static_cast<size_t>(candidate + match)]
                        == in[static_cast<size_t>(inPos + match)])
                    ++match;
            }
            if (match >= 3) {
                // Example: offset 100 and match 5 give code 0x642, written as bytes 0x06, 0x42.
                const std::uint32_t code = static_cast<std::uint32_t>(inPos - candidate) << 4
                    | static_cast<std::uint32_t>(match - 3);
                out[static_cast<size_t>(outPos++)] = static_cast<std::uint8_t>(code >> 8);
                out[static_cast<size_t>(outPos++)] = static_cast<std::uint8_t>(code);
                inPos += match;
                control = control << 1 | 1;
            } else {
                out[static_cast<size_t>(outPos++)] = b;
                ++inPos;
                control <<= 1;
            }
        }
        ++items;
    }
    // Shifts the last word's bits up so its first item sits in the top bit. The unused low bits
    // stay 0, and the expander stops at the end of input before reading them.
    control <<= 16 - items;
    out[static_cast<size_t>(controlPos)] = static_cast<std::uint8_t>(control >> 8);
    out[static_cast<size_t>(controlPos + 1)] = static_cast<std::uint8_t>(control);
    if (outPos > len) {
        // The stored form is one byte longer than the input.
        std::string stored(1, static_cast<char>(kFlagStored));
        stored.append(block);
        return stored;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(outPos));
}

std::string Lzrw1KHExpandBlock(std::string_view block)
{
    std::string out;
    if (block.empty())
        return out;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    const size_t len = block.size();
    if (in[0] == kFlagStored) {
        // A stored block may hold at most one full block.
        if (len - 1 > static_cast<size_t>(kLzrwBlockSize))
            RaiseDamaged();
        out.assign(block.substr(1));
        return out;
    }
    // Flag and control word alone (3 bytes) hold no item. Any flag other than kFlagStored is read
    // as compressed.
    if (len < 4)
        return out;
    out.reserve(kLzrwBlockSize);
    std::uint32_t control = static_cast<std::uint32_t>(in[1]) << 8 | in[2];
    int bits = 16;
    size_t pos = 3;
    while (pos < len) {
        if (bits == 0) {
            if (len - pos < 2)
                RaiseDamaged();
            control = static_cast<std::uint32_t>(in[pos]) << 8 | in[pos + 1];
            pos += 2;
            bits = 16;
            // A control word at the very end of the input ends the block.
            if (pos >= len)
                break;
        }
        const bool code = (control & 0x8000) != 0;
        control <<= 1;
        --bits;
        if (!code) {
            if (out.size() >= static_cast<size_t>(kLzrwBlockSize))
                RaiseDamaged();
            out.push_back(static_cast<char>(in[pos++]));
            continue;
        }
        if (len - pos < 2)
            RaiseDamaged();
        // Offset is the first byte and the high nibble of the second; a run code's first byte is
        // 0, giving offset 0.
        const size_t offset = static_cast<size_t>(in[pos]) << 4 | in[pos + 1] >> 4;
        if (offset == 0) {
            if (len - pos < 4)
                RaiseDamaged();
            // Count is the low nibble and the third byte, plus 16, matching the compressor's run
            // code.
            const size_t n = (static_cast<size_t>(in[pos + 1] & 0x0F) << 8 | in[pos + 2]) + 16;
            if (out.size() + n > static_cast<size_t>(kLzrwBlockSize))
                RaiseDamaged();
            out.append(n, static_cast<char>(in[pos + 3]));
            pos += 4;
        } else {
            const size_t n = static_cast<size_t>(in[pos + 1] & 0x0F) + 3;
            // The offset must reach back into output already produced, and the copy must stay
            // within one block.
            if (offset > out.size() || out.size() + n > static_cast<size_t>(kLzrwBlockSize))
                RaiseDamaged();
            // Byte by byte: an offset below the length repeats the pattern.
            size_t from = out.size() - offset;
            for (size_t k = 0; k < n; ++k)
                out.push_back(out[from++]);
            pos += 2;
        }
    }
    return out;
}

void Lzrw1KHCompressStream(TStream& source, TStream& dest)
{
    std::string buffer(static_cast<size_t>(kLzrwBlockSize), '\0');
    for (;;) {
        // A short read ends the loop after its block is coded. An input that is an exact multiple
        // of the block size ends with an empty read, which writes no block.
        const std::int64_t n = source.Read(buffer.data(), kLzrwBlockSize);
        if (n > 0) {
            const std::string block
                = Lzrw1KHCompressBlock(std::string_view(buffer).substr(0, static_cast<size_t>(n)));
            const auto length = static_cast<std::uint32_t>(block.size());
            const char header[4] = { static_cast<char>(length), static_cast<char>(length >> 8),
                static_cast<char>(length >> 16), static_cast<char>(length >> 24) };
            dest.WriteBuffer(header, 4);
            dest.WriteBuffer(block);
        }
        if (n < kLzrwBlockSize)
            break;
    }
}

void Lzrw1KHExpandStream(TStream& source, TStream& dest)
{
    std::string block;
    for (;;) {
        unsigned char header[4];
        // A missing or cut-short header ends expansion without error.
        if (source.Read(header, 4) < 4)
            break;
        const auto length
            = static_cast<std::int32_t>(std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8
                | std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24);
        // A zero length ends expansion, like the end of input.
        if (length == 0)
            break;
        // A block is never longer than a stored full block.
        if (length < 0 || length > kLzrwBlockSize + 1)
            RaiseDamaged();
        block.resize(static_cast<size_t>(length));
        // A block cut short by the end of the source ends expansion without error; earlier blocks
        // stay written.
        if (source.Read(block.data(), length) < length)
            break;
        dest.WriteBuffer(Lzrw1KHExpandBlock(block));
    }
}
