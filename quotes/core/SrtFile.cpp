/*
 * Turns a subtitle file into quotes. ReadSrtFile reads the file line by line through
 * QuoteLineReader and keeps the lines that IsSubtitleTextLine accepts. It strips italic tags from
 * each kept line, trims framing characters with TrimSubtitleJunk, and joins each run of kept lines
 * into one quote. Any other line (an index, a time line or a blank) closes the run. CodePointAt
 * and IsJunk let the trim work on whole UTF-8 sequences rather than single bytes.
 */
#include "SrtFile.h"

#include "common/core/StringUtils.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/QuoteLineReader.h"

namespace sd {
namespace {

bool IsContinuationByte(char c)
{
    // A byte of the form 10xxxxxx never starts a character, so it is counted with the character
    // before it.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point of the UTF-8 sequence text[begin, end); stray bytes give
// their own value, which is never junk above 0x7F.
char32_t CodePointAt(std::string_view text, size_t begin, size_t end)
{
    const auto lead = static_cast<unsigned char>(text[begin]);
    const size_t length = end - begin;
    if (length == 1)
        return lead;
    if (length > 4)
        return 0xFFFD; // not a character (only in text that is not UTF-8)
    // The lead byte keeps its low 7 − length bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03
    // << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7F >> length);
    for (size_t i = begin + 1; i < end; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

bool IsJunk(char32_t cp)
{
    return cp == '.' || cp == ' ' || cp == '\r' || cp == '\n' || cp == '-' || cp == 0xFEFF
        || (cp >= 0xAA && cp <= 0xBF);
}

} // namespace

bool IsSubtitleTextLine(std::string_view line)
{
    // Digits are ruled out at once, so index lines ("12") and time lines ("00:01:02,000 --> …")
    // never count as text.
    if (line.empty() || (line[0] >= '0' && line[0] <= '9'))
        return false;
    if (line.size() >= 2 && line[0] == '/' && line[1] == '/')
        return false;
    // Two characters, not two bytes: a lone accented letter is one.
    int characters = 0;
    // This returns on the second lead byte, so a long line costs no more than two characters. "é"
    // (two bytes, one character) gives false, while "Oh" gives true.
    for (char c : line)
        if (!IsContinuationByte(c) && ++characters == 2)
            return true;
    return false;
}

void TrimSubtitleJunk(std::string& line)
{
    size_t begin = 0;
    // Each step covers one lead byte and its continuation bytes. "¿Qué?" loses its leading "¿" (C2
    // BF, U+00BF) and keeps the "Q".
    while (begin < line.size()) {
        size_t next = begin + 1;
        while (next < line.size() && IsContinuationByte(line[next]))
            ++next;
        if (!IsJunk(CodePointAt(line, begin, next)))
            break;
        begin = next;
    }
    size_t end = line.size();
    // From the back, the sequence start is found by stepping over continuation bytes, but never
    // past begin. That way a line made only of junk ends with end == begin.
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && IsContinuationByte(line[start]))
            --start;
        if (!IsJunk(CodePointAt(line, start, end)))
            break;
        end = start;
    }
    // The tail is cut before the head, because erasing the head first would shift the bytes and
    // make end point to the wrong place.
    line.erase(end);
    line.erase(0, begin);
}

} // namespace sd

bool BookStore::ReadSrtFile(const std::string& fileName, bool store, bool scanAll)
{
    ResetForFile(fileName);
    count = 0;
    path_ = fileName;
    title_ += " (srt subtitles)";
    metaInfo_.clear();
    urlLabel_.clear();
    url_.clear();

    sd::QuoteLineReader reader;
    if (!reader.Open(fileName))
        return false;
    // When neither flag is set, the file is only opened. That proves it is readable, and count
    // stays 0.
    if (store || scanAll) {
        // Subtitle files are small: decide their encoding once, as a whole.
        if (!reader.Decoded())
            reader.DecodeWhole();
        std::string quote;
        // The quote is counted even when it is not stored, so a scanAll pass learns how many
        // quotes the file holds.
        auto endQuote = [&] {
            if (quote.empty())
                return;
            if (store)
                quotes_.push_back(quote);
            quote.clear();
            ++count;
        };
        std::string_view line;
        while (reader.Next(line)) {
            if (!sd::IsSubtitleTextLine(line)) {
                endQuote();
                continue;
            }
            std::string text(line);
            // These are exact, case-sensitive matches, so only the four spellings listed are
            // removed.
            for (const char* tag : { "<i>", "</i>", "<I>", "</I>" })
                ReplaceAllString(text, tag, "", false);
            sd::TrimSubtitleJunk(text);
            // A line that becomes empty after stripping is skipped without closing the quote. Only
            // a line rejected by IsSubtitleTextLine ends a quote.
            if (text.empty())
                continue;
            // Lines are joined with the two characters backslash and "n", not with a newline byte.
            if (!quote.empty())
                quote += "\\n";
            quote += text;
        }
        // This flushes the last block when the file does not end with a non-text line.
        endQuote();
    }
    loaded = store;
    // An empty stored file gets one notice quote, so count is 1 and the store is never empty.
    if (store && count == 0) {
        quotes_.push_back("No active quotes found in srt file " + path_ + ".");
        count = 1;
    }
    return true;
}
