/*
 * Splits text into line-buffer pieces and finds "<key>value</key>" pairs within them.
 * ForEachLinePiece drives both the first-match reader here and the last-match registration reader,
 * and ReadTaggedFile supplies the bytes from disk.
 */
#include "TaggedLines.h"

#include "common/core/FileUtils.h"

namespace sd::update {

void ForEachLinePiece(std::string_view bytes, const std::function<bool(std::string_view)>& piece)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A piece is capped at 1023 bytes, so a 2000-byte text with no LF yields pieces of 1023
        // and 977 bytes.
        const size_t limit = std::min(bytes.size() - pos, kLinePieceBytes);
        std::string_view next = bytes.substr(pos, limit);
        const size_t lf = next.find('\n');
        if (lf != std::string_view::npos)
            next = next.substr(0, lf + 1);
        // Advancing before the NUL cut means the bytes after a NUL are dropped from the search
        // rather than starting a new piece.
        pos += next.size();
        // The buffer is a C string: the search ends at a NUL.
        const size_t nul = next.find('\0');
        if (nul != std::string_view::npos)
            next = next.substr(0, nul);
        if (!piece(next))
            return;
    }
}

bool FindTagValue(std::string_view piece, std::string_view key, std::string& value)
{
    const std::string open = "<" + std::string(key) + ">";
    const std::string close = "</" + std::string(key) + ">";
    const size_t start = piece.find(open);
    if (start == std::string_view::npos)
        return false;
    const size_t end = piece.find(close);
    const size_t valueStart = start + open.size();
    if (end == std::string_view::npos || end < valueStart)
        return false;
    value.assign(piece.substr(valueStart, end - valueStart));
    return true;
}

bool FindFirstTagValue(std::string_view bytes, std::string_view key, std::string& value)
{
    bool found = false;
    ForEachLinePiece(bytes, [&](std::string_view piece) {
        found = FindTagValue(piece, key, value);
        // Returning false stops the walk at the first piece that yields a pair; value is assigned
        // only on a match.
        return !found;
    });
    return found;
}

bool ReadTaggedFile(const std::string& path, std::string& bytes)
{
    return !path.empty() && sd::ReadFileBytes(path, bytes, kTaggedFileMaxBytes);
}

} // namespace sd::update
