#include "QuoteCommand.h"

#include "common/core/StringUtils.h"

bool ParseQuoteCommand(std::string commandText, std::string& name,
    std::vector<std::string>& arguments, std::string& argumentText)
{
    name.clear();
    arguments.clear();
    argumentText.clear();

    // The first blank or "(" chooses the separator; quotes do not hide it.
    const size_t p = commandText.find_first_of(" (");
    const char separator = p != std::string::npos && commandText[p] == '(' ? ',' : ' ';
    if (p == std::string::npos) {
        name = commandText;
    } else {
        name = commandText.substr(0, p);
        size_t end = commandText.size();
        if (commandText.back() == ')')
            --end; // never before p + 1: the ")" is not the separator itself
        argumentText = commandText.substr(p + 1, end - (p + 1));
    }
    name = ToLowerAscii(name);
    TrimBlanks(name);
    TrimBlanks(argumentText);
    if (argumentText.empty())
        return true;

    std::string rest = argumentText;
    std::string token;
    while (NextToken(rest, token, separator)) {
        TrimBlanks(token);
        StripSurroundingQuotes(token);
        arguments.push_back(token);
    }
    return true;
}
