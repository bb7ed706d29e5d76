#include "quotes/core/QuoteCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Case {
    std::string text;
    std::string name;
    Args args;
    std::string argText;
};

const std::string Q = "\"";

const Case kCases[] = {
    // blank form: runs of blanks are one separator; the text keeps them
    { "appcap tool.exe -x  -y", "appcap", { "tool.exe", "-x", "-y" }, "tool.exe -x  -y" },
    // comma form, name lowered
    { "Replace(old, new)", "replace", { "old", "new" }, "old, new" },
    { "REPLACE(a,b)", "replace", { "a", "b" }, "a,b" },
    // no arguments
    { "noquote", "noquote", {}, "" },
    { "noquote()", "noquote", {}, "" },
    { "noquote(", "noquote", {}, "" },
    { "", "", {}, "" },
    // quoted path with a blank: one argument, the text keeps the quotes
    { "grabfile " + Q + "/my files/a.txt" + Q, "grabfile", { "/my files/a.txt" },
        Q + "/my files/a.txt" + Q },
    // separators inside quotes belong to the argument
    { "replace(" + Q + "a, b" + Q + ", " + Q + "c" + Q + ")", "replace", { "a, b", "c" },
        Q + "a, b" + Q + ", " + Q + "c" + Q },
    // empty comma items: inner kept, final dropped
    { "replace(a,,b)", "replace", { "a", "", "b" }, "a,,b" },
    { "replace(a, , b)", "replace", { "a", "", "b" }, "a, , b" },
    { "replace(a, b,)", "replace", { "a", "b" }, "a, b," },
    // quote stripping: exactly one pair at both ends only
    { "x " + Q + Q, "x", { "" }, Q + Q },
    { "x " + Q, "x", { Q }, Q },
    { "x " + Q + "ab", "x", { Q + "ab" }, Q + "ab" },
    { "x " + Q + Q + "a" + Q + Q, "x", { Q + "a" + Q }, Q + Q + "a" + Q + Q },
    // only the blank separates the blank form
    { "x a\tb", "x", { "a\tb" }, "a\tb" },
    // the first of blank and "(" decides
    { "tool(a b)", "tool", { "a b" }, "a b" },
    { "tool a(b)", "tool", { "a(b" }, "a(b" },
    { "appcap tool.exe (x)", "appcap", { "tool.exe", "(x" }, "tool.exe (x" },
    // a leading separator gives an empty name
    { " appcap x", "", { "appcap", "x" }, "appcap x" },
    { "(a,b)", "", { "a", "b" }, "a,b" },
    // a ")" that is not last stays
    { "tool(a, b) ", "tool", { "a", "b)" }, "a, b)" },
    // quotes do not hide the separator choice; the splitting still sees them
    { Q + "my tool" + Q + " x", Q + "my", { "tool" + Q + " x" }, "tool" + Q + " x" },
    // the name is lowered (ASCII only) before it is trimmed; other bytes stay
    { "\tNoQuote\xC3\x84 x", "noquote\xC3\x84", { "x" }, "x" },
    { "AppCap\t", "appcap", {}, "" },
    // trailing blanks and line ends are trimmed from the text
    { "noquote   ", "noquote", {}, "" },
    { "grabfile  a.txt \r\n", "grabfile", { "a.txt" }, "a.txt" },
};

TEST(ParseQuoteCommand, SplitsNameArgumentsAndText)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        std::string name = "old", argText = "old";
        Args args = { "old" };
        EXPECT_TRUE(ParseQuoteCommand(c.text, name, args, argText));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(args, c.args);
        EXPECT_EQ(argText, c.argText);
    }
}

TEST(ParseQuoteCommand, LeavesTheCallersTextAlone)
{
    const std::string text = "Replace(a, b)";
    std::string copy = text;
    std::string name, argText;
    Args args;
    ParseQuoteCommand(copy, name, args, argText);
    EXPECT_EQ(copy, text);
}

} // namespace
