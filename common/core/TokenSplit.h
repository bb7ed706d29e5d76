#pragma once
// The step shared by the tokenisers and splitters. Internal to common/core.

#include <string>

namespace sd::detail {

using TrimFunction = void (*)(std::string&);

// Takes a token off `text` at a separator of length `len` standing at `pos`:
// the token gets the part before it (tokenIsFront) or after it, the text the
// other part; with pos == npos the token is the whole text and the text
// becomes empty. `trim`, when given, is applied to both parts. False, with
// an empty token, when the text is empty.
inline bool SplitOff(std::string& text, std::string& token, size_t pos, size_t len,
    bool tokenIsFront, TrimFunction trim)
{
    if (text.empty()) {
        token.clear();
        return false;
    }
    std::string front, back;
    if (pos == std::string::npos) {
        front = std::move(text);
    } else {
        front = text.substr(0, pos);
        back = text.substr(pos + len);
    }
    if (trim) {
        trim(front);
        trim(back);
    }
    const bool whole = pos == std::string::npos;
    text = std::move(whole || tokenIsFront ? back : front);
    token = std::move(whole || tokenIsFront ? front : back);
    return true;
}

} // namespace sd::detail
