/*
 * Reads and writes the settings tree as INI text. SaveToStream first runs CheckHeaderGrowth, then
 * collects into the output buffer the template up to "%BODY%", the top-level section as "[]", each
 * further section in array order under its backslash path with one "name=ValueText" line per key,
 * and the rest of the template. It then flushes the buffer once. LoadFromStream decodes the
 * stream's bytes to text and hands them to a Reader. The Reader counts lines to reserve room and
 * set the progress total, then reads line by line: each header sets RootSection, and each key is
 * written through a typed write chosen by the value's first character and prefix.
 */
#include "rsIniData.h"

#include "rsStorage.h"
#include "rsUtils.h"

#include "platform/core/TextEncoding.h"

#include <unordered_map>

namespace {

// The marker includes its line end. Template lines are joined with CR LF, so a template line
// "%BODY%" always matches, even as the last line. The template is split at the first place the
// marker occurs.
constexpr std::string_view kBodyMark = "%BODY%\r\n";

constexpr const char* kHeadersTooLongText = "Section paths too long to be written to an INI file.";

// Compares as unsigned, so every byte from 0 to 32 counts (space, tab, CR, LF, other controls).
// Bytes above 127, such as UTF-8 sequences, are kept.
bool IsSpaceOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpaceOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

// ASCII letters only; the reader switches on the upper-cased first character, so prefixes and
// True/False are read in any case.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// The output is wrapped in quotes. "$" is doubled, and each byte below 32 becomes "$" plus two
// upper-case hex digits. Example: a, $, b, LF gives "a$$b$0A" inside quotes. A quote character
// inside the text passes unchanged.
std::string EscapeText(std::string_view s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    out.reserve(s.size() + 8);
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '$') {
            out += "$$";
        } else if (u < 32) {
            out.push_back('$');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// The text after "text:": one opening quote skipped, a closing quote that
// ends the value dropped, "$$" and "$XY" decoded. An escape cut short by the
// end of the value stays as it stands.
std::string DecodeText(std::string_view s)
{
    if (!s.empty() && s.front() == '"')
        s.remove_prefix(1);
    if (!s.empty() && s.back() == '"')
        s.remove_suffix(1);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '$') {
            out.push_back(s[i]);
        } else if (i + 1 < s.size() && s[i + 1] == '$') {
            out.push_back('$');
            ++i;
        } else if (i + 2 < s.size()) {
            // A digit that HexDigitValue rejects with a negative value counts as 0, so such an
            // escape still takes two characters.
            const int hi = std::max(sd::HexDigitValue(s[i + 1]), 0);
            const int lo = std::max(sd::HexDigitValue(s[i + 2]), 0);
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.append(s.substr(i));
            break;
        }
    }
    return out;
}

} // namespace

TrsIniData::TrsIniData()
    : TrsStreamData(".ini")
{
}

// ---- writing --------------------------------------------------------------------

std::string TrsIniData::ValueText(const TrsKeyValue& v, size_t nameLength) const
{
    switch (v.Kind) {
    case kvString: {
        // An empty string is written with nothing after "="; the reader maps an empty value back
        // to an empty string.
        if (v.Data.empty())
            return {};
        // Any byte below 32 switches the value to the "text:" form; otherwise QuoteIniString
        // writes it.
        const bool control = std::any_of(v.Data.begin(), v.Data.end(),
            [](char c) { return static_cast<unsigned char>(c) < 32; });
        return control ? "text:" + EscapeText(v.Data) : QuoteIniString(v.Data);
    }
    case kvBinary: {
        HexTextOptions options;
        // Binary output may span lines. The reader's HexRun keeps joining lines while the run ends
        // in "," or "\".
        options.continuation = kIniHexContinuation;
        options.startColumn = static_cast<int>(nameLength) + 6;
        options.compact = compactOptions_.Contains(coHexStr);
        return "hex:" + BytesToHexText(v.Data, options);
    }
    case kvInteger:
    case kvPointer:
        // Both kinds write the first 32-bit integer bare, so they read back through the reader's
        // number branch.
        return sd::IntToStr(v.Int32At(0));
    case kvFloat: {
        const sd::FormatSettings& fs = sd::CurrentFormatSettings();
        std::string text = sd::FloatToStr(v.Double(), fs);
        // An integral value gets ".0" so it reads back as a float; the
        // exponent form reads back as it stands.
        if (text.find(fs.decimalSeparator) == std::string::npos
            && text.find('E') == std::string::npos && !text.empty() && text.back() >= '0'
            && text.back() <= '9') {
            // Example: 3.0 prints as "3" and is written "3.0", or "3,0" with a comma separator.
            // "1.5E-7" and text ending in a non-digit stay as printed.
            text.push_back(fs.decimalSeparator);
            text.push_back('0');
        }
        return text;
    }
    case kvCurrency:
        // The 64-bit value is taken as the currency's raw amount.
        return "curr:" + sd::CurrToStr(Currency { v.Int64() });
    case kvDateTime:
        return fixedDateTimeFormat_ ? "fxdate:" + DateTimeToFixedText(v.Double())
                                    : "date:" + sd::DateTimeToStr(v.Double());
    case kvBoolean:
        // Any nonzero first integer is True.
        return v.Int32At(0) != 0 ? "True" : "False";
    case kvPoint:
        // x comes from byte offset 0 and y from offset 4, written "point:x,y".
        return "point:" + sd::IntToStr(v.Int32At(0)) + "," + sd::IntToStr(v.Int32At(4));
    case kvInt64: {
        const std::int64_t n = v.Int64();
        const bool fits32 = n >= INT32_MIN && n <= INT32_MAX;
        // Values inside the 32-bit range get "int64:" so the reader does not return them as plain
        // integers. Example: 5 becomes "int64:5". 5000000000 stands bare and relies on the
        // reader's number classification.
        return fits32 ? "int64:" + sd::IntToStr(n) : sd::IntToStr(n);
    }
    default:
        // Any other kind writes an empty value, which reads back as an empty string.
        return {};
    }
}

void TrsIniData::CheckHeaderGrowth(TrsStorage& storage, bool saveEmpty)
{
    // A header repeats the names of all its section's ancestors. Along one
    // chain that is bounded by the depth limit, but a long name above many
    // written sections is repeated once for each of them (a 1 MB name above
    // 100,000 sections with keys: 100 GB). The headers may take at most
    // kMaxSectionDepth times the bytes of the tree itself, which any tree
    // within the depth limit whose names are of like lengths stays far below.
    std::uint64_t treeBytes = 0;
    for (std::int32_t i = 0; i < storage.KeyItemCount(); ++i) {
        const TrsKeyItem& key = storage.GetKeyItem(i);
        // Each key counts its name, its data and 2 more bytes.
        treeBytes += key.Name.size() + key.Value.Data.size() + 2;
    }
    // Maps section id to the length of its full path. Sections come in array order with parents
    // first, so a parent's length is known; a parent id that is not found adds nothing.
    std::unordered_map<std::int32_t, std::uint64_t> pathLength;
    std::uint64_t headerBytes = 0;
    for (std::int32_t i = 0; i < storage.SectionItemCount(); ++i) {
        const TrsSectionItem& s = *storage.GetSectionItem(i);
        treeBytes += s.Name.size() + 1;
        const auto parent = pathLength.find(s.ParentId);
        const std::uint64_t length
            = s.Name.size() + (parent == pathLength.end() ? 0 : parent->second + 1);
        pathLength.emplace(s.Id, length);
        std::int32_t first, end;
        if (saveEmpty || storage.GetKeyRange(s.Id, first, end))
            headerBytes += length + 4;
    }
    // Both sides are 64-bit, so the product cannot wrap for int32 counts of string bytes.
    if (headerBytes > static_cast<std::uint64_t>(TrsStorage::kMaxSectionDepth) * treeBytes)
        RaiseStorageError(rsGeneralError, kHeadersTooLongText);
}

void TrsIniData::SaveToStream(TStream& stream)
{
    TrsStorage* storage = CurrentStorage();
    // The check runs before anything reaches the buffer or the stream, so a raise leaves no
    // partial output.
    if (storage)
        CheckHeaderGrowth(*storage, storage->Options().Contains(soSaveEmptySection));
    TrsStreamData::SaveToStream(stream);
    ResetBuffer();
    std::string templ;
    for (const std::string& line : template_)
        templ += line + "\r\n";
    const size_t body = templ.find(kBodyMark);
    // Without the marker the whole template is written before the data and nothing after it.
    WriteString(body == std::string::npos ? std::string_view(templ)
                                          : std::string_view(templ).substr(0, body));
    if (storage) {
        const bool saveEmpty = storage->Options().Contains(soSaveEmptySection);
        SetProgressTotal(storage->KeyItemCount());
        // Reports the starting percent before the first key is stepped.
        DoProgress();
        auto writeSection = [&](std::int32_t id, const std::string& path) {
            std::int32_t first, end;
            const bool hasKeys = storage->GetKeyRange(id, first, end);
            // A section without keys is skipped unless soSaveEmptySection is set; then it gets
            // only its header line.
            if (!hasKeys && !saveEmpty)
                return;
            WriteString("[");
            WriteString(path);
            WriteString("]\r\n");
            if (!hasKeys)
                return;
            for (std::int32_t i = first; i < end; ++i) {
                const TrsKeyItem& key = storage->GetKeyItem(i);
                StepProgress();
                WriteString(key.Name);
                WriteString("=");
                WriteString(ValueText(key.Value, key.Name.size()));
                WriteLineEnd();
            }
            // Each section with keys ends in an empty line.
            WriteLineEnd();
        };
        // Id 0 is the top level; its empty path gives the header "[]".
        writeSection(0, std::string());
        // Parents come before their children, so each path extends one built before.
        std::unordered_map<std::int32_t, std::string> paths;
        for (std::int32_t i = 0; i < storage->SectionItemCount(); ++i) {
            const TrsSectionItem& s = *storage->GetSectionItem(i);
            auto parent = paths.find(s.ParentId);
            // Children of the top level (ParentId 0), and sections whose parent path is not found,
            // are written under their own name alone.
            std::string path = parent == paths.end() || s.ParentId == 0
                ? s.Name
                : parent->second + "\\" + s.Name;
            writeSection(s.Id, path);
            paths.emplace(s.Id, std::move(path));
        }
    }
    if (body != std::string::npos) {
        const std::string_view rest = std::string_view(templ).substr(body + kBodyMark.size());
        // A remainder of just one line end is dropped. Example: the template {"%BODY%", ""} writes
        // nothing after the data.
        if (!rest.empty() && rest != "\r\n")
            WriteString(rest);
    }
    // The whole text reaches CurrentStream() in one FlushBuffer call.
    FlushBuffer();
}

// ---- reading --------------------------------------------------------------------

class TrsIniData::Reader {
public:
    // text_ is a view, so the text must outlive the Reader; LoadFromStream keeps it in a local
    // string for the whole of Run.
    Reader(TrsIniData& owner, TrsStorage& storage, std::string_view text)
        : owner_(owner)
        , storage_(storage)
        , text_(text)
    {
    }

    void Run()
    {
        // Reading starts at the first line whose very first character is "[".
        size_t start = 0;
        while (start < text_.size()) {
            if (text_[start] == '['
                && (start == 0 || text_[start - 1] == '\n' || text_[start - 1] == '\r'))
                break;
            ++start;
        }
        // Text without such a line leaves the storage untouched.
        if (start >= text_.size())
            return;
        pos_ = start;
        std::int32_t sections = 0, keys = 0;
        // Every non-empty trimmed line that does not start with "[" is counted as a key, including
        // comments and lines without "=". Reserve and the progress total may therefore exceed the
        // keys actually stepped.
        CountLines(sections, keys);
        if (sections == 0 && keys == 0)
            return;
        storage_.Reserve(sections, keys);
        owner_.SetProgressTotal(keys);
        owner_.DoProgress();
        while (pos_ < text_.size())
            ReadLine();
    }

private:
    // The raw line from pos_, and pos_ moved past its end (one CR, then one LF).
    std::string_view NextRawLine()
    {
        const size_t from = pos_;
        size_t end = from;
        // CR LF, LF and a lone CR each end a line. "\n\r" counts as two line ends, giving an empty
        // line.
        while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n')
            ++end;
        pos_ = end;
        if (pos_ < text_.size() && text_[pos_] == '\r')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n')
            ++pos_;
        return text_.substr(from, end - from);
    }

    void CountLines(std::int32_t& sections, std::int32_t& keys)
    {
        const size_t saved = pos_;
        while (pos_ < text_.size()) {
            const std::string_view line = Trim(NextRawLine());
            if (line.empty())
                continue;
            if (line.front() == '[')
                ++sections;
            else
                ++keys;
        }
        // Counting walks the same text, so the position is restored for ReadLine.
        pos_ = saved;
    }

    void ReadLine()
    {
        const std::string_view line = Trim(NextRawLine());
        if (line.empty())
            return;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // "[A\B]" sets RootSection "A\B", and "[]" sets the top level. Later keys go under it
            // until the next header.
            storage_.SetRootSection(line.substr(1, line.size() - 2));
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return;
        const char first = line.front();
        // Comment characters are only checked once a line holds "=". Lines without "=" were
        // already skipped.
        if (first == '#' || first == '/' || first == ';' || first == '\\')
            return;
        // Progress moves only for lines that reach SetValue.
        owner_.StepProgress();
        // Name and value are not trimmed around "=", so "a = 1" stores key "a " with the string "
        // 1".
        SetValue(line.substr(0, eq), line.substr(eq + 1), line);
    }

    // The hex run from the line's last ":" on, continued over line ends that
    // follow a "," or "\".
    std::string HexRun(std::string_view line)
    {
        // The last ":" of the whole line lies at or after the value's "hex:" prefix.
        std::string run(line.substr(line.rfind(':') + 1));
        std::string_view tail = Trim(run);
        while (
            !tail.empty() && (tail.back() == ',' || tail.back() == '\\') && pos_ < text_.size()) {
            // Each joined line is consumed here, so ReadLine never sees it. The pieces are kept
            // apart by LF for HexTextToBytes.
            run.push_back('\n');
            run += NextRawLine();
            tail = Trim(run);
        }
        return run;
    }

    void SetValue(std::string_view name, std::string_view value, std::string_view line)
    {
        const std::string key(name);
        auto asString = [&] { storage_.WriteString(key, value); };
        if (value.empty()) {
            storage_.WriteString(key, "");
            return;
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            // The text between the quotes is stored as it stands; no escapes are decoded.
            storage_.WriteString(key, value.substr(1, value.size() - 2));
            return;
        }
        const char c = value.front();
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
            std::int32_t i32 = 0;
            std::int64_t i64 = 0;
            double d = 0;
            switch (ClassifyNumberText(value)) {
            case ncInteger:
                if (sd::TryStrToInt(value, i32))
                    return storage_.WriteInteger(key, i32);
                break;
            case ncFloat:
                if (sd::TryStrToFloat(value, d))
                    return storage_.WriteFloat(key, d);
                break;
            case ncInt64:
                if (sd::TryStrToInt64(value, i64))
                    return storage_.WriteInt64(key, i64);
                break;
            default: {
                // A float the writer put in exponent form ("1.5E-7"); files
                // of earlier versions added a decimal separator and a zero
                // to it as to an integral value ("1E20.0").
                const size_t e = value.find_first_of("eE");
                if (e == std::string_view::npos)
                    break;
                std::string_view number = value;
                const char separator = sd::CurrentFormatSettings().decimalSeparator;
                // Example: "1E20.0" with separator "." has e = 1 and size 6, so ".0" is cut and
                // "1E20" converts. The size test keeps at least one character between the "E" and
                // the removed pair.
                if (number.size() >= e + 3 && number.back() == '0'
                    && number[number.size() - 2] == separator)
                    number.remove_suffix(2);
                if (sd::TryStrToFloat(number, d))
                    return storage_.WriteFloat(key, d);
                break;
            }
            }
            // Text that starts like a number but does not convert, such as "+abc" or "12ab", stays
            // a string.
            return asString();
        }
        switch (Upper(c)) {
        case 'C':
            if (StartsWithNoCase(value, "curr:")) {
                Currency cur;
                if (sd::TryStrToCurr(value.substr(5), cur))
                    return storage_.WriteCurrency(key, cur);
            }
            break;
        case 'D':
            if (StartsWithNoCase(value, "date:")) {
                TDateTime dt = 0;
                if (sd::TryStrToDateTime(value.substr(5), dt))
                    return storage_.WriteDateTime(key, dt);
            }
            break;
        case 'F':
            // "False" is tested before "fxdate:"; both start with F.
            if (SameName(value, "False"))
                return storage_.WriteBool(key, false);
            if (StartsWithNoCase(value, "fxdate:")) {
                TDateTime dt = 0;
                bool ok = false;
                // A conversion error only leaves ok false, so the value falls through to a string.
                try {
                    ok = FixedTextToDateTime(value.substr(7), dt);
                } catch (const EConvertError&) {
                }
                if (ok)
                    return storage_.WriteDateTime(key, dt);
            }
            break;
        case 'H':
            if (StartsWithNoCase(value, "hex:")) {
                // The bytes are written with no string fallback. HexRun may consume the following
                // lines.
                const std::string bytes = HexTextToBytes(HexRun(line));
                return storage_.WriteBinaryData(
                    key, bytes.data(), static_cast<std::int32_t>(bytes.size()));
            }
            break;
        case 'I':
            if (StartsWithNoCase(value, "int64:")) {
                std::int64_t i64 = 0;
                if (sd::TryStrToInt64(value.substr(6), i64))
                    return storage_.WriteInt64(key, i64);
            }
            break;
        case 'P':
            if (StartsWithNoCase(value, "point:")) {
                const std::string_view rest = value.substr(6);
                const size_t comma = rest.find(',');
                TPoint p;
                // Both parts must convert, otherwise the value stays a string.
                if (comma != std::string_view::npos && sd::TryStrToInt(rest.substr(0, comma), p.x)
                    && sd::TryStrToInt(rest.substr(comma + 1), p.y))
                    return storage_.WritePoint(key, p);
            }
            break;
        case 'T':
            if (SameName(value, "True"))
                return storage_.WriteBool(key, true);
            if (StartsWithNoCase(value, "text:"))
                return storage_.WriteString(key, DecodeText(value.substr(5)));
            break;
        default:
            break;
        }
        // Unknown prefixes and values that do not convert stay strings, so a
        // later save writes them back as they were.
        asString();
    }

    TrsIniData& owner_;
    TrsStorage& storage_;
    std::string_view text_;
    // Read position in text_, shared by NextRawLine, CountLines and HexRun.
    size_t pos_ = 0;
};

void TrsIniData::LoadFromStream(TStream& stream)
{
    // Records the stream as CurrentStream() first, even when nothing is parsed.
    TrsStreamData::LoadFromStream(stream);
    TrsStorage* storage = CurrentStorage();
    if (!storage)
        return;
    std::string owned;
    // A memory stream's own buffer is viewed; other streams are copied into owned, which lives
    // until the end of this call.
    const std::string_view bytes = StreamBytes(stream, owned);
    // Empty input leaves the storage untouched.
    if (bytes.empty())
        return;
    // Byte-order marks (UTF-8 and both UTF-16 orders) are honoured; text
    // that is not UTF-8 was written on Windows and is taken as Windows-1252.
    const std::string text = sd::DecodeTextBytes(bytes);
    Reader(*this, *storage, text).Run();
}
