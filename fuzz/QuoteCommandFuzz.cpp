// Splits arbitrary quote commands and checks what the dynamic-quote
// processor relies on: trimmed, lower-case names; arguments taken from the
// argument text; the same arguments when the command is written again.
#include "quotes/core/QuoteCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Trimmed(const std::string& s)
{
    return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string name, argText;
    std::vector<std::string> args;
    if (!ParseQuoteCommand(text, name, args, argText))
        std::abort();

    if (!Trimmed(name) || !Trimmed(argText))
        std::abort();
    for (char c : name)
        if (c >= 'A' && c <= 'Z')
            std::abort();
    if (name.find_first_of(" (") != std::string::npos)
        std::abort();
    if (argText.empty() != args.empty())
        std::abort();
    for (const std::string& a : args)
        if (argText.find(a) == std::string::npos)
            std::abort();

    // Written again in the blank form, the command splits the same way.
    const size_t p = text.find_first_of(" (");
    if (p != std::string::npos && text[p] == ' ' && (argText.empty() || argText.back() != ')')) {
        std::string name2, argText2;
        std::vector<std::string> args2;
        ParseQuoteCommand(name + " " + argText, name2, args2, argText2);
        if (name2 != name || args2 != args || argText2 != argText)
            std::abort();
    }
    return 0;
}
