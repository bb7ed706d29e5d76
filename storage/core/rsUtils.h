#pragma once
// Shared pieces of the settings storage: its exception and error raiser, the
// number classifier of the INI reader, the fixed date-time text, hex and
// Base64 texts, INI quoting, name comparison and the path-part functions.
// Everything here is stateless.

#include "platform/core/ClassLibText.h"
#include "platform/core/Exception.h"

#include <cstdint>
#include <string>
#include <string_view>

// Every error the storage raises. The message starts with the prefix that
// RaiseStorageError chose.
class TrsException : public Exception {
public:
    using Exception::Exception;
};

// Error codes of RaiseStorageError; the code modulo 128 picks the prefix.
enum TrsErrorCode : std::uint8_t {
    rsGetValueError = 0, // "TrsStorage get key value error:"
    rsXmlParserError = 1, // "TrsXMLData parser error:"
    rsSetValueError = 2, // "TrsStorage set key value error:"
    rsGeneralError = 7, // "Bindlestow error:"
};

// The message's prefix for a code.
std::string StorageErrorPrefix(int code);
// Raises TrsException with prefix, a blank and message.
[[noreturn]] void RaiseStorageError(int code, const std::string& message);

// Number classes of ClassifyNumberText.
enum TrsNumberClass { ncNone = 0, ncInteger = 1, ncFloat = 2, ncInt64 = 3 };

// Whether text is a plain decimal number and which kind holds it: digits, one
// leading sign and at most one decimal separator (the current one unless
// given); a separator makes it a float, otherwise the digit count and value
// decide between 32 and 64 bits; 20 digits or more are not a number.
int ClassifyNumberText(std::string_view text);
int ClassifyNumberText(std::string_view text, char decimalSeparator);

// "2013-04-12T09:05:03.7": milliseconds unpadded.
std::string DateTimeToFixedText(TDateTime value);
// Reads that form. False (value untouched) for a missing mark or a part that
// is no number; EConvertError for an impossible date or time.
bool FixedTextToDateTime(std::string_view text, TDateTime& value);

// How BytesToHexText lays out its text.
struct HexTextOptions {
    // Inserted where a long text is broken.
    std::string continuation = "\r\n";
    // Column (from 1) where the first digit will stand; 0 for a line start.
    int startColumn = 0;
    // Pairs without commas and without breaks.
    bool compact = false;
};
inline const std::string kIniHexContinuation = "\\\r\n  ";

// Upper-case hex pairs separated by ","; broken before a line would pass
// column 77 (less the text before the continuation's CR), never leaving the
// last pair alone on a line.
std::string BytesToHexText(std::string_view bytes, const HexTextOptions& options = {});
// Pairs of hex digits in either case; LF, CR, blank, "," and "\" are skipped
// anywhere. Anything else, or an odd digit, gives an empty result.
std::string HexTextToBytes(std::string_view text);
// Whether an XML text looks like hex data: hex digits with or without commas
// (CR and LF allowed), at most four digits per comma on average.
bool LooksLikeHexText(std::string_view text);

// Standard Base64 without "=" padding; the decoder gives an empty result for
// any character outside the alphabet or a lone final character.
std::string Base64EncodeNoPad(std::string_view bytes);
std::string Base64DecodeNoPad(std::string_view text);

// A non-empty text in double quotes, also when it has them already.
std::string QuoteIniString(std::string_view text);

// True when the two differ by less than one millisecond.
bool SameDateTimeValue(TDateTime a, TDateTime b);

// "/" and "\" both separate settings path parts.
inline bool IsSectionDelimiter(char c)
{
    return c == '/' || c == '\\';
}
// The text from pos up to the next delimiter or the end; pos (from 0) is left
// on that delimiter or at the end.
std::string_view NextPathPart(std::string_view path, size_t& pos);

// Settings names compare byte by byte (unsigned) after folding ASCII a-z to
// upper case; no other byte is folded. Returns <0, 0 or >0.
int CompareNames(std::string_view a, std::string_view b);
inline bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CompareNames(a, b) == 0;
}

// Rotate-xor hash over the text padded to 16 characters. Not for secrets.
std::uint32_t StorageTextHash(std::string_view text);

namespace sd {

// 0..15 for a hex digit of either case, else -1.
int HexDigitValue(char c);

} // namespace sd
