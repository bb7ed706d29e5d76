/*
 * Checks that SplitCommandLine turns each command line in a table into the expected arguments.
 * Also checks that QuoteArgument's output, placed between two other arguments, splits back into
 * exactly the original argument.
 */
#include "common/core/CommandLineArgs.h"

#include <gtest/gtest.h>

using sd::QuoteArgument;
using sd::SplitCommandLine;
using Args = std::vector<std::string>;

// Each row pairs a command line with its expected arguments; blanks and tabs separate arguments,
// and a line of only blanks gives no arguments at all.
TEST(SplitCommandLine, FollowsTheCRuntimeRules)
{
    struct Case {
        const char* line;
        Args args;
    };
    // After the first argument, backslashes count only before a quote: an odd run such as a\\\"b
    // keeps half of them plus a literal quote, while an even run such as a\\"b c" keeps half and
    // the quote opens a group.
    const Case cases[] = {
        { "", {} },
        { " \t ", {} },
        { "prog", { "prog" } },
        { "  prog  a\tb  ", { "prog", "a", "b" } },
        // The program: quotes group, backslashes stay.
        { R"("C:\my dir\prog" x)", { R"(C:\my dir\prog)", "x" } },
        { R"(C:\dir\"x y" z)", { R"(C:\dir\x y)", "z" } },
        { R"(a\\b\"c)", { R"(a\\b\c)" } },
        // Later arguments: quotes and the backslashes before them.
        { R"(p "a b" c)", { "p", "a b", "c" } },
        { R"(p a"b c"d)", { "p", "ab cd" } },
        { R"(p a\"b)", { "p", R"(a"b)" } },
        { R"(p a\\"b c")", { "p", R"(a\b c)" } },
        { R"(p a\\\"b)", { "p", R"(a\"b)" } },
        { R"(p a\\b)", { "p", R"(a\\b)" } },
        { R"(p "a\\")", { "p", R"(a\)" } },
        { R"(p "")", { "p", "" } },
        { R"(p "" "")", { "p", "", "" } },
        { R"(p "a""b")", { "p", R"(a"b)" } },
        { R"(p "unclosed arg)", { "p", "unclosed arg" } },
        { R"(p trailing\)", { "p", R"(trailing\)" } },
        // No shell meaning anywhere.
        { "p a;rm -rf ~ | x > y $(z) `w`",
            { "p", "a;rm", "-rf", "~", "|", "x", ">", "y", "$(z)", "`w`" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(QuoteArgument, SplitGivesTheArgumentBack)
{
    const char* samples[] = { "", "plain", "a b", "tab\there", R"(q"uote)", R"(end\)", R"(a\\"b)",
        R"(\\server\share)", R"("")", "new\nline", R"(x\)" };
    for (const char* s : samples) {
        // The program name before and an argument after show that the quoted text neither swallows
        // nor leaks into its neighbours; an empty sample must still come back as one empty
        // argument.
        const std::string line = "prog " + QuoteArgument(s) + " next";
        EXPECT_EQ(SplitCommandLine(line), (Args { "prog", s, "next" })) << line;
    }
    EXPECT_EQ(QuoteArgument("plain"), "plain");
    EXPECT_EQ(QuoteArgument("a b"), "\"a b\"");
    EXPECT_EQ(QuoteArgument(R"(a\)"), R"(a\)");
    EXPECT_EQ(QuoteArgument(R"(a b\)"), R"("a b\\")");
}
