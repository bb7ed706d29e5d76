/*
 * Tests the LZRW1-KH block compressor and its stream wrapper. Noise gives incompressible bytes
 * from a linear congruential generator, and Text gives repetitive words; blocks are checked byte
 * for byte and by round trip. Stream tests cover sizes around the block size, truncated input that
 * stops without error, and damaged blocks that raise ELzrw1KHCompressor.
 */
#include "storage/core/rsLZRWCompression.h"

#include "platform/core/Stream.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string Noise(size_t n, std::uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        // Each byte is taken from the top bits of the 32-bit state, which wraps on overflow.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

std::string Text(size_t n)
{
    static const std::string words[]
        = { "quote ", "sun ", "drift ", "image ", "settings ", "the " };
    std::string s;
    // Words are picked in a scrambled cycle, and the result is cut to exactly n bytes.
    for (size_t i = 0; s.size() < n; ++i)
        s += words[(i * 7 + i / 3) % 6];
    s.resize(n);
    return s;
}

std::string CompressStream(const std::string& bytes)
{
    TMemoryStream in(bytes), out;
    Lzrw1KHCompressStream(in, out);
    return out.Bytes();
}

std::string ExpandStream(const std::string& bytes)
{
    TMemoryStream in(bytes), out;
    Lzrw1KHExpandStream(in, out);
    return out.Bytes();
}

} // namespace

TEST(rsLZRWCompression, RunsOfEqualBytes)
{
    // A full block of one repeated byte: eight runs of 4095 plus one of 22 give the block size of
    // 32782 bytes.
    const std::string block(kLzrwBlockSize, 'x');
    const std::string packed = Lzrw1KHCompressBlock(block);
    // Flag, one control word, eight runs of 4095 and one of 22.
    ASSERT_EQ(packed.size(), 39u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 64);
    EXPECT_EQ(packed.substr(1, 2), "\xFF\x80");
    EXPECT_EQ(packed.substr(3, 4),
        std::string("\x00\x0F\xEF"
                    "x",
            4));
    EXPECT_EQ(packed.substr(35, 4),
        std::string("\x00\x00\x06"
                    "x",
            4));
    EXPECT_EQ(Lzrw1KHExpandBlock(packed), block);
}

TEST(rsLZRWCompression, IncompressibleInputIsStored)
{
    const std::string block = Noise(1000, 7);
    const std::string packed = Lzrw1KHCompressBlock(block);
    // Noise does not shrink, so the block is stored after a one-byte flag: 1000 bytes become 1001,
    // and "a" becomes 2.
    ASSERT_EQ(packed.size(), 1001u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 128);
    EXPECT_EQ(Lzrw1KHExpandBlock(packed), block);
    EXPECT_EQ(Lzrw1KHCompressBlock("a").size(), 2u);
}

TEST(rsLZRWCompression, OverlappingMatchRepeatsThePattern)
{
    // Literals "ab", then a code copying 10 bytes from 2 back.
    const std::string block("\x40\x30\x00"
                            "ab"
                            "\x00\x27",
        7);
    EXPECT_EQ(Lzrw1KHExpandBlock(block), "abababababab");
    const std::string text = "abcabcabcabcabcabcabcabcabcabcabcabcXYZabcabc";
    // The repeated "abc" must compress to fewer than the text's 45 bytes.
    const std::string packed = Lzrw1KHCompressBlock(text);
    EXPECT_LT(packed.size(), text.size());
    EXPECT_EQ(Lzrw1KHExpandBlock(packed), text);
}

TEST(rsLZRWCompression, StreamRoundTrips)
{
    // 32782 and 32783 check a full block and one byte past it.
    const size_t sizes[] = { 0, 1, 2, 3, 17, 4096, 32782, 32783, 100000 };
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        for (const std::string& source : { Text(n), Noise(n, 3), std::string(n, '\0') }) {
            const std::string packed = CompressStream(source);
            // Empty input writes no record at all.
            if (n == 0) {
                EXPECT_TRUE(packed.empty());
            }
            EXPECT_EQ(ExpandStream(packed), source);
        }
    }
    // 32783 bytes make two records.
    const std::string two = CompressStream(std::string(32783, 'q'));
    // Each record is a 4-byte length and a block. The full block of 'q' packs to 39 bytes and the
    // one byte left is stored in 2, so the total is 4+39+4+2 = 49.
    EXPECT_EQ(two.size(), 4 + 39 + 4 + 2u);
}

TEST(rsLZRWCompression, TruncatedStreamsStopQuietly)
{
    const std::string source = Text(32782) + Text(5000);
    const std::string packed = CompressStream(source);
    // The first record's length is read from its first two bytes, low byte first.
    const std::int32_t first
        = static_cast<unsigned char>(packed[0]) | static_cast<unsigned char>(packed[1]) << 8;
    const size_t firstRecord = 4 + static_cast<size_t>(first);
    // Keeping two bytes of the next length, or that whole length plus 10 bytes of its block, still
    // yields exactly the first block without raising.
    EXPECT_EQ(ExpandStream(packed.substr(0, firstRecord + 2)), source.substr(0, 32782));
    EXPECT_EQ(ExpandStream(packed.substr(0, firstRecord + 4 + 10)), source.substr(0, 32782));
    EXPECT_EQ(ExpandStream(packed.substr(0, 3)), "");
    // Four zero bytes at the front are a zero length, so nothing after them is read.
    EXPECT_EQ(ExpandStream(std::string(4, '\0') + packed), "") << "a zero length ends the stream";
}

TEST(rsLZRWCompression, DamagedBlocksRaise)
{
    const std::string damaged[] = {
        std::string("\x40\x80\x00\x00\x53", 5), // offset 5 with no output yet
        std::string("\x40\x40\x00"
                    "a\x00",
            5), // literal, then a code cut short
        std::string("\x40\xC0\x00\x00\x0F\xEF"
                    "a\x00",
            8), // run, then a code cut short
        std::string("\x40\x80\x00\x00\x0F", 5), // run code cut short
        std::string("\x40\xFF\xFF\x00\x0F\xEF"
                    "a\x00\x0F\xEF"
                    "b\x00\x0F\xEF"
                    "c\x00\x0F\xEF"
                    "d"
                    "\x00\x0F\xEF"
                    "e\x00\x0F\xEF"
                    "f\x00\x0F\xEF"
                    "g\x00\x0F\xEF"
                    "h\x00\x0F\xEF"
                    "i",
            39), // nine runs of 4095: past a block
        std::string("\x40\x00\x00") + std::string(16, 'l') + "\x80", // control word cut short
        std::string("\x80") + std::string(32783, 's'), // stored block too long
    };
    // Each damaged block must raise ELzrw1KHCompressor with the damaged-data message. No other
    // exception type is caught, so any other exception would fail the test.
    for (size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(i);
        try {
            Lzrw1KHExpandBlock(damaged[i]);
            ADD_FAILURE() << "no error";
        } catch (const ELzrw1KHCompressor& e) {
            EXPECT_EQ(e.Message(), "Bindlestow error: Damaged compressed data.");
        }
    }
    // A block under 4 bytes expands to nothing instead of raising.
    EXPECT_EQ(Lzrw1KHExpandBlock(std::string("\x40\x00\x00", 3)), "") << "shorter than 4 bytes";
    // A length prefix of all one bits raises a TrsException. A length with no bytes behind it
    // raises the compressor's own error.
    EXPECT_THROW(ExpandStream(std::string("\xFF\xFF\xFF\xFF", 4) + "x"), TrsException);
    EXPECT_THROW(ExpandStream(std::string("\x10\x80\x00\x00", 4)), ELzrw1KHCompressor);
}
