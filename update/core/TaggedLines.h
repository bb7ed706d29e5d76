#pragma once
// The line reader shared by the registration file and the remote version
// file: values written between "<Key>" and "</Key>" on one line.
//
// The text is examined in pieces as a 1024-byte line buffer delivers them: a
// piece runs up to and including the next LF, or is 1023 bytes long,
// whichever comes first. A piece ends at its first NUL byte for the search,
// and a tag pair split between two pieces is not seen. Pure functions; any
// thread.

#include <functional>
#include <string>
#include <string_view>

namespace sd::update {

inline constexpr size_t kLinePieceBytes = 1023;

// Calls `piece` for every piece of `bytes`, in order, each cut at its first
// NUL; a last line without a line break is a piece too. Stops early when the
// callback returns false.
void ForEachLinePiece(std::string_view bytes, const std::function<bool(std::string_view)>& piece);

// The value of one tag pair within a piece: the first "<key>", then the first
// "</key>" searched from the start of the piece, which must begin after the
// opening tag ends. The exact text between them (not trimmed, possibly empty).
// False when the piece holds no such pair.
bool FindTagValue(std::string_view piece, std::string_view key, std::string& value);

// The value of the first piece that holds a complete pair for `key`.
bool FindFirstTagValue(std::string_view bytes, std::string_view key, std::string& value);

// Reads a local file for the tag readers. Devices and pipes are refused, and
// at most `kTaggedFileMaxBytes` bytes are read. False when it cannot be read.
inline constexpr size_t kTaggedFileMaxBytes = 16 * 1024 * 1024;
bool ReadTaggedFile(const std::string& path, std::string& bytes);

} // namespace sd::update
