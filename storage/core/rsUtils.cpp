/*
 * Stateless helpers for the storage layer: error prefixes and raising, classification of numeric
 * text, a fixed date-time text form, hex and unpadded Base64 encoders with their decoders, INI
 * quoting, ASCII-folding name comparison, path splitting and a small text hash. Each function
 * works only on its arguments, except the one-argument ClassifyNumberText, which reads the decimal
 * separator from the current format settings.
 */
#include "rsUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string StorageErrorPrefix(int code)
{
    // Only remainders 0 to 5 have their own prefix, so 128 and 0 give the same text; a negative
    // code leaves a negative remainder and falls to the default.
    switch (code % 128) {
    case 0:
        return "TrsStorage get key value error:";
    case 1:
        return "TrsXMLData parser error:";
    case 2:
        return "TrsStorage set key value error:";
    case 3:
        return "TrsSearch prepare search error:";
    case 4:
        return "TrsSearch error:";
    case 5:
        return "TrsRegData error:";
    default:
        return "Bindlestow error:";
    }
}

void RaiseStorageError(int code, const std::string& message)
{
    // Each prefix ends in a colon, so the text reads as the prefix, a colon, a blank and then the
    // message.
    throw TrsException(StorageErrorPrefix(code) + " " + message);
}

int ClassifyNumberText(std::string_view text)
{
    return ClassifyNumberText(text, sd::CurrentFormatSettings().decimalSeparator);
}

int ClassifyNumberText(std::string_view text, char decimalSeparator)
{
    // Leading zeros count as digits. A sign is accepted only at position 0. Once any digit is
    // present, a separator anywhere makes the text a float: "-.5" and "3." are ncFloat, while "-"
    // and "." are ncNone.
    int digits = 0;
    bool separator = false;
    bool negative = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if ((c == '+' || c == '-') && i == 0) {
            negative = c == '-';
            start = 1;
        } else if (c == decimalSeparator && !separator) {
            separator = true;
        } else {
            return ncNone;
        }
    }
    if (digits == 0)
        return ncNone;
    if (separator)
        return ncFloat;
    if (digits < 10)
        return ncInteger;
    if (digits >= 20)
        return ncNone;
    // No separator is left, so number holds only digits; comparing it as text against a bound of
    // the same length orders it like the numbers. "-2147483648" stays ncInteger, while
    // "2147483648" becomes ncInt64.
    const std::string_view number = text.substr(start);
    if (digits == 10)
        return number <= (negative ? "2147483648" : "2147483647") ? ncInteger : ncInt64;
    // Eleven to eighteen digits always fit in 64 bits. Nineteen digits need the comparison below,
    // and twenty or more were rejected above.
    if (digits < 19)
        return ncInt64;
    return number <= (negative ? "9223372036854775808" : "9223372036854775807") ? ncInt64 : ncNone;
}

std::string DateTimeToFixedText(TDateTime value)
{
    const sd::DateTimeParts p = sd::DecodeDateTime(value);
    char buf[64];
    // %.4d pads the year to four digits, while %d leaves milliseconds unpadded, so 7 ms and 700 ms
    // are written as ".7" and ".700".
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%d", p.year, p.month, p.day,
        p.hour, p.minute, p.second, p.millisecond);
    return buf;
}

bool FixedTextToDateTime(std::string_view text, TDateTime& value)
{
    // part reads up to len characters from a fixed offset. A negative number is refused, and an
    // offset past the end fails rather than reading nothing.
    auto part = [&text](size_t from, size_t len, int& out) {
        if (from >= text.size())
            return false;
        std::int32_t v = 0;
        if (!sd::TryStrToInt(text.substr(from, len), v) || v < 0)
            return false;
        out = v;
        return true;
    };
    auto mark = [&text](size_t at, char c) { return at < text.size() && text[at] == c; };
    int y, mo, d, h, mi, s, ms;
    // The marks sit at fixed offsets, so the year needs exactly four characters and every other
    // field two. Milliseconds take all the remaining text, so ".7" reads back as 7 ms, matching
    // what DateTimeToFixedText writes.
    if (!part(0, 4, y) || !mark(4, '-') || !part(5, 2, mo) || !mark(7, '-') || !part(8, 2, d)
        || !mark(10, 'T') || !part(11, 2, h) || !mark(13, ':') || !part(14, 2, mi) || !mark(16, ':')
        || !part(17, 2, s) || !mark(19, '.') || !part(20, std::string_view::npos, ms))
        return false;
    // An impossible date or time raises inside EncodeDate or EncodeTime before value is assigned,
    // so value keeps its old content.
    value = sd::EncodeDate(y, mo, d) + sd::EncodeTime(h, mi, s, ms);
    return true;
}

std::string BytesToHexText(std::string_view bytes, const HexTextOptions& options)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (bytes.empty())
        return out;
    if (options.compact) {
        out.reserve(bytes.size() * 2);
        for (unsigned char b : bytes) {
            out.push_back(kDigits[b >> 4]);
            out.push_back(kDigits[b & 15]);
        }
        return out;
    }
    // a is the offset of CR in the continuation (−1 if there is none) and shortens the line limit
    // by the characters written before it. b is the column where digits resume: one past the
    // characters after LF. For "\r\n", a = 0 and b = 1; for kIniHexContinuation, a = 1 and b = 3.
    const std::string& cont = options.continuation;
    const size_t cr = cont.find('\r');
    const long a = cr == std::string::npos ? -1 : static_cast<long>(cr);
    const size_t lf = cont.find('\n');
    const long b
        = static_cast<long>(cont.size()) - (lf == std::string::npos ? 0 : long(lf) + 1) + 1;
    // c is the column of the next digit, and each pair with its comma advances it by three.
    // Starting at column 1 with "\r\n", c reaches 79 after 26 pairs, so the first break comes
    // after the 26th comma.
    long c = options.startColumn + 1;
    out.reserve(bytes.size() * 3 + bytes.size() / 20 * cont.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto v = static_cast<unsigned char>(bytes[i]);
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 15]);
        if (i + 1 == bytes.size())
            break;
        out.push_back(',');
        c += 3;
        // A break needs at least two pairs still to come, so the final pair never starts a line on
        // its own.
        if (c > 77 - a && bytes.size() - (i + 1) >= 2) {
            out += cont;
            c = b;
        }
    }
    return out;
}

int sd::HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string HexTextToBytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '\\')
            continue;
        const int hi = sd::HexDigitValue(c);
        // The two digits of a pair must be adjacent. A separator between them, as in "A,B", makes
        // lo negative and the whole result empty.
        const int lo = i + 1 < text.size() ? sd::HexDigitValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(static_cast<char>(hi * 16 + lo));
        ++i;
    }
    return out;
}

bool LooksLikeHexText(std::string_view text)
{
    long digits = 0;
    long commas = 0;
    for (char c : text) {
        if (sd::HexDigitValue(c) >= 0)
            ++digits;
        else if (c == ',')
            ++commas;
        else if (c != '\r' && c != '\n')
            return false;
    }
    // Without commas, two digits are enough. With commas, the digits-per-comma ratio decides:
    // "0A,1B" (4 per comma) passes and "12345,6" (6) fails. An empty text or a lone comma fails.
    if (commas == 0)
        return digits >= 2;
    return commas < digits && digits / commas <= 4;
}

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64: the index of c in that alphabet, or −1.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64EncodeNoPad(std::string_view bytes)
{
    std::string out;
    // Each group of n input bytes (1 to 3) yields n + 1 characters, and no "=" is added. For the
    // single byte "M", v is 0x4D0000 and the two characters taken are "TQ".
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < n + 1; ++k)
            out.push_back(kBase64[(v >> (18 - 6 * k)) & 63]);
    }
    return out;
}

std::string Base64DecodeNoPad(std::string_view text)
{
    // A final group of one character cannot carry a whole byte, so lengths of 4k + 1 are refused.
    // A group of n characters gives n − 1 bytes, so "TQ" decodes back to "M".
    if (text.size() % 4 == 1)
        return {};
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (size_t i = 0; i < text.size(); i += 4) {
        const size_t n = std::min<size_t>(4, text.size() - i);
        std::uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Missing characters of a short final group are shifted in as zero bits, which keeps
            // the bytes in the same positions as in a full group.
            int d = 0;
            if (k < n) {
                d = Base64Value(text[i + k]);
                if (d < 0)
                    return {};
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        for (size_t k = 0; k + 1 < n; ++k)
            out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

std::string QuoteIniString(std::string_view text)
{
    if (text.empty())
        return {};
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

bool SameDateTimeValue(TDateTime a, TDateTime b)
{
    // TDateTime counts days, so 1/86400000 of a day is one millisecond.
    return std::fabs(a - b) < 1.0 / 86400000.0;
}

std::string_view NextPathPart(std::string_view path, size_t& pos)
{
    // A pos past the end is clamped and gives an empty part. The caller must step over the
    // delimiter itself: for "A\B" starting at 0 the result is "A" with pos 1, and calling again
    // with pos 1 returns an empty part.
    const size_t start = std::min(pos, path.size());
    size_t i = start;
    while (i < path.size() && !IsSectionDelimiter(path[i]))
        ++i;
    pos = i;
    return path.substr(start, i - start);
}

int CompareNames(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]);
        unsigned cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z')
            ca -= 32;
        if (cb >= 'a' && cb <= 'z')
            cb -= 32;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter one sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::uint32_t StorageTextHash(std::string_view text)
{
    std::string padded(text);
    // Letters 'A', 'B', and so on are appended until there are 16 characters, so "xy" is hashed as
    // "xyABCDEFGHIJKLMN". Longer texts are hashed as they are.
    for (char letter = 'A'; padded.size() < 16; ++letter)
        padded.push_back(letter);
    std::uint32_t h = 0;
    for (unsigned char c : padded)
        h = ((h << 2) | (h >> 30)) ^ c;
    return h;
}
