#include "rsProperty.h"

namespace {

constexpr std::string_view kTypeLetters = "PCUV";
constexpr std::string_view kStateLetters = "DRW";

std::string_view Unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace

void TrsProperty::SetText(std::string_view line)
{
    // Flags: the last three or four characters after a comma, unless the
    // line ends with the comma.
    std::string_view rest = line;
    std::string_view letters;
    const size_t n = line.size();
    if (n >= 3 && line.back() != ',') {
        if (n >= 4 && line[n - 4] == ',')
            letters = line.substr(n - 3);
        else if (n >= 5 && line[n - 5] == ',')
            letters = line.substr(n - 4);
        rest = line.substr(0, n - letters.size());
    }
    SetFlags(letters);

    default_.clear();
    keyName_.clear();
    path_.assign(rest);
    if (rest.empty() || rest.back() != ',')
        return;
    const size_t last = rest.size() - 1; // the final comma
    const size_t p = rest.find(',');
    const size_t q = rest.find("\",\"");
    size_t defaultEnd = last; // exclusive
    if (q != std::string_view::npos && p < q) {
        // The key name follows the quote, comma and quote; without its quotes
        // when it has a closing one, else from its opening quote on.
        if (rest[last - 1] == '"' && q + 3 <= last - 1)
            keyName_.assign(rest.substr(q + 3, last - 1 - (q + 3)));
        else
            keyName_.assign(rest.substr(q + 2, last - (q + 2)));
        defaultEnd = q + 1;
    }
    if (p < defaultEnd)
        default_.assign(Unquoted(rest.substr(p + 1, defaultEnd - (p + 1))));
    // The path ends at the first comma, also when that is the final one
    // ("A.B,EPD").
    path_.assign(rest.substr(0, p));
}

std::string TrsProperty::Flags() const
{
    std::string letters;
    letters += enabled_ ? 'E' : 'D';
    letters += kTypeLetters[type_];
    letters += kStateLetters[state_];
    if (crypt_)
        letters += 'C';
    return letters;
}

std::string TrsProperty::GetText() const
{
    std::string line = path_;
    const std::string letters = Flags();
    const bool plainFlags = letters == "EPD";
    if (!plainFlags || !default_.empty() || !keyName_.empty())
        line += ",\"" + default_ + "\",\"" + keyName_ + "\",";
    if (!plainFlags)
        line += letters;
    return line;
}

void TrsProperty::SetFlags(std::string_view letters)
{
    if (letters.empty()) {
        enabled_ = true;
        type_ = ptPublished;
        state_ = psNormal;
        crypt_ = false;
        return;
    }
    enabled_ = letters[0] == 'E';
    if (letters.size() < 2) {
        type_ = ptPublished;
    } else if (const size_t t = kTypeLetters.find(letters[1]); t != std::string_view::npos) {
        type_ = static_cast<TrsPropertyType>(t);
    }
    if (letters.size() < 3) {
        state_ = psNormal;
    } else if (const size_t s = kStateLetters.find(letters[2]); s != std::string_view::npos) {
        state_ = static_cast<TrsPropertyState>(s);
    }
    crypt_ = letters.size() >= 4 && letters[3] == 'C';
}
