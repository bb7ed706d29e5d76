#pragma once
// LZRW1/KH compression of embedded back-end data: LZRW1 with run-length
// codes, a 4096-entry hash table and a stored-block fallback.
//
// Block: flag byte 64 (compressed) or 128 (stored, the input follows). A
// compressed block holds 16-bit control words (high byte first, one bit per
// item from the top: 0 literal byte, 1 code) before each group of 16 items;
// a match code is two bytes (offset 1..4095 back, length 3..18), a run code
// four (0, (n-16)/256, (n-16)%256, byte; n 16..4095).
// Stream: records of a little-endian int32 length and one block, nothing else.
//
// Each call keeps its own hash table, so compressions may run concurrently.

#include "rsUtils.h"

#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// Damaged compressed data; the message starts with "Bindlestow error:".
class ELzrw1KHCompressor : public TrsException {
public:
    using TrsException::TrsException;
};

inline constexpr std::int32_t kLzrwBlockSize = 32782;

// One block of 1..kLzrwBlockSize bytes (longer input is cut to a block).
std::string Lzrw1KHCompressBlock(std::string_view block);
// The bytes of one block (at most kLzrwBlockSize). A compressed block shorter
// than 4 bytes expands to nothing. Damaged data (a code past the block's end,
// an offset before the output's start, output past kLzrwBlockSize) raises
// ELzrw1KHCompressor; nothing is read or written out of bounds.
std::string Lzrw1KHExpandBlock(std::string_view block);

// Compresses source from its position to its end into records on dest.
void Lzrw1KHCompressStream(TStream& source, TStream& dest);
// Expands records until the source ends (a record cut short ends quietly,
// keeping what came before); a record length outside 0..kLzrwBlockSize+1 or
// a damaged block raises ELzrw1KHCompressor.
void Lzrw1KHExpandStream(TStream& source, TStream& dest);
