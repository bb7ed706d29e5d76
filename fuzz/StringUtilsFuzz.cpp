// Tokenisers, text clean-up and number reading on arbitrary bytes: every
// call must return, and a tokeniser loop must end with the text used up.
#include "common/core/FormText.h"
#include "common/core/NumberText.h"
#include "common/core/StringUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    for (char separator : { '|', ',', '"', '\\' }) {
        std::string text = input, token;
        while (NextToken(text, token, separator)) { }
        text = input;
        while (NextTokenFromEnd(text, token, separator)) { }
        if (!text.empty())
            std::abort();
    }
    // The first line is the separator text for NextTokenAtText.
    const size_t eol = input.find('\n');
    std::string separator = eol == std::string::npos ? ";;;" : input.substr(0, eol);
    std::string text = eol == std::string::npos ? input : input.substr(eol + 1), token;
    while (NextTokenAtText(text, token, separator)) { }

    text = input;
    ReplaceAllString(text, separator, "\\n", true);
    text = input;
    ReplaceAllString(text, "\\n", "\n", true);
    CleanQuoteMarkup(input);
    text = input;
    CutAtControlChar(text);
    IsPathInList(input, separator);
    IsInCommaList(separator, input);
    LastPathComponent(input);

    text = input;
    UnescapeBackslashSequences(text);
    NormalizeLineBreaksToCrLf(text);
    ReplaceAllText(text, separator, "%");
    std::string folder, name, extension;
    SplitFileName(input, folder, name, extension);
    text = input;
    while (SplitFirstToken(text, token, separator, true)) { }
    TextToULong(input);
    TextToBool(input);
    return 0;
}
