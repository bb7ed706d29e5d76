/*
 * Turns outside text bytes into valid UTF-8. SequenceLength is the one validity test. IsValidUtf8
 * walks it to the end, and RepairUtf8 uses it to copy good sequences and replace each bad byte.
 * DecodeTextBytes picks a path by byte-order mark, then by validity, and falls back to
 * Windows-1252. Every conversion writes its output through AppendUtf8.
 */
#include "TextEncoding.h"

#include <cstdint>

namespace sd {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by the code point's size; e.g. U+00E9 (at least 0x80, below 0x800) becomes C3
// A9. Callers pass only non-surrogate code points up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed sequence starting at bytes[i], or 0 when the
// bytes there do not form one.
size_t SequenceLength(std::string_view bytes, size_t i)
{
    // Reads bytes as unsigned so that comparisons against 0x80 and above work where char is
    // signed.
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // Leads C0, C1 and F5..FF fall to the else branch and are rejected: C0 and C1 could only begin
    // overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is malformed; callers keep i below size, so the
    // subtraction cannot wrap.
    if (bytes.size() - i < len)
        return 0;
    // Only the second byte carries the lead's extra limits: E0 80 80 fails because 0x80 is below
    // lo 0xA0, and ED A0 80 fails because 0xA0 is above hi 0x9F.
    if (at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    return len;
}

// UTF-8 with every malformed byte replaced by U+FFFD.
std::string RepairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // A failure consumes one byte, so the next byte is tried as a lead: E2 82 41 gives U+FFFD for
    // E2, U+FFFD for 82, then 'A'.
    for (size_t i = 0; i < bytes.size();) {
        if (size_t len = SequenceLength(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            AppendUtf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

// Code points of the bytes 0x80..0x9F; the undefined ones keep their value.
constexpr char16_t kCp1252High[32] = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

bool IsValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = SequenceLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0xA0..0xFF equal code points U+00A0..U+00FF; only 0x80..0x9F go through the table,
        // at index b - 0x80.
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, std::endian order)
{
    const bool big = order == std::endian::big;
    auto unit = [&](size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // Bytes 41 00 give unit 0x0041 in little-endian order and 0x4100 in big-endian order.
        return static_cast<char16_t>(big ? (a << 8 | b) : (b << 8 | a));
    };
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unit(2 * k);
        // k + 1 < units keeps the partner read inside the whole units.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unit(2 * k + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++k skips the low
                // unit just used.
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
    }
    if (bytes.size() % 2)
        AppendUtf8(out, kReplacement);
    return out;
}

std::string DecodeTextBytes(std::string_view bytes)
{
    // The byte-order marks are tested before validity, so a UTF-8 mark is dropped rather than
    // returned. Windows-1252 comes last because it accepts every byte.
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return RepairUtf8(bytes.substr(3));
    if (StartsWith(bytes, "\xFF\xFE"))
        return Utf16ToUtf8(bytes.substr(2), std::endian::little);
    if (StartsWith(bytes, "\xFE\xFF"))
        return Utf16ToUtf8(bytes.substr(2), std::endian::big);
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

} // namespace sd
