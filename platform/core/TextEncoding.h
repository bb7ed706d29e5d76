#pragma once
// Conversions of outside text bytes to the UTF-8 that every library text holds.
//
// All functions take any byte sequence and return valid UTF-8 (IsValidUtf8
// excepted, which only answers). Nothing throws except std::bad_alloc.

#include <bit>
#include <string>
#include <string_view>

namespace sd {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogate code points, nothing above U+10FFFF. The empty text is valid.
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 to UTF-8. Every byte maps to one character; the five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code
// points of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-16 in the given byte order (no byte-order mark expected; one at the
// start is kept as U+FEFF). Surrogate pairs are joined; an unpaired surrogate
// and an odd last byte each become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, std::endian order);

// The bytes of a text file as UTF-8:
//  - a UTF-8 byte-order mark is skipped; what follows is UTF-8, and any
//    malformed sequence in it becomes U+FFFD;
//  - a UTF-16 byte-order mark (FF FE or FE FF) selects UTF-16;
//  - otherwise valid UTF-8 is returned unchanged and anything else is taken
//    as Windows-1252.
std::string DecodeTextBytes(std::string_view bytes);

} // namespace sd
