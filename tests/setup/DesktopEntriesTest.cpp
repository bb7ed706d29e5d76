// The desktop entries an install writes: every argument of an Exec key
// reads back as it was written, whatever it holds; which entry carries
// which category and command.

#include "setup/core/DesktopEntries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace sd::setup;

namespace {

// A desktop entry's string value as a reader unescapes it (\s \n \t \r \\);
// nullopt for an escape the format does not know.
std::optional<std::string> Unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The arguments of an Exec value, read as the desktop entry format says:
// the string unescaped first, then words split at blanks, a word in double
// quotes taken whole with \" \` \$ \\ standing for the character, "%%" for
// "%". A reserved character outside quotes, or a lone "%", is an error
// (nullopt).
std::optional<std::vector<std::string>> ExecArguments(const std::string& value)
{
    const std::optional<std::string> text = Unescaped(value);
    if (!text)
        return std::nullopt;
    const std::string reserved = "\t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i == text->size())
                    return std::nullopt;
                const char q = (*text)[i];
                if (q == '"')
                    break;
                if (q == '\\') {
                    if (++i == text->size()
                        || std::string("\"`$\\").find((*text)[i]) == std::string::npos)
                        return std::nullopt;
                    word += (*text)[i];
                } else if (q == '%') {
                    if (++i == text->size() || (*text)[i] != '%')
                        return std::nullopt;
                    word += '%';
                } else {
                    word += q;
                }
            }
        } else if (c == '%') {
            if (++i == text->size() || (*text)[i] != '%')
                return std::nullopt;
            word += '%';
            inWord = true;
        } else if (reserved.find(c) != std::string::npos) {
            return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The value of key in an entry's text; nullopt when it has no such line.
std::optional<std::string> Value(const std::string& entry, const std::string& key)
{
    const std::string head = "\n" + key + "=";
    const size_t at = entry.find(head);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + head.size();
    return entry.substr(from, entry.find('\n', from) - from);
}

TEST(DesktopEntriesTest, AnExecWordReadsBackAsItWasWritten)
{
    const struct {
        const char* what;
        std::string argument;
        std::string written; // the Exec word as it stands in the file
    } cases[] = {
        { "a plain path", "/home/u/.local/share/sundrift-screensavers/Sun/ssSun",
            "/home/u/.local/share/sundrift-screensavers/Sun/ssSun" },
        { "a plain name", "ssSun", "ssSun" },
        { "characters the format leaves alone", "/a/b=c+d,e:f@g.-_", "/a/b=c+d,e:f@g.-_" },
        { "non-ASCII letters", "/home/j\xc3\xb6rg/ss\xc3\xa9t\xc3\xa9",
            "/home/j\xc3\xb6rg/ss\xc3\xa9t\xc3\xa9" },
        { "a percent sign", "/a/50%/ss", "/a/50%%/ss" },
        { "a blank", "/home/u/My Saver/ssMy Saver", "\"/home/u/My Saver/ssMy Saver\"" },
        { "a double quote", "/a/\"b\"/ss", "\"/a/\\\\\"b\\\\\"/ss\"" },
        { "a dollar sign", "/a/$HOME/ss", "\"/a/\\\\$HOME/ss\"" },
        { "a backquote", "/a/`id`/ss", "\"/a/\\\\`id\\\\`/ss\"" },
        { "a backslash", "/a/b\\c/ss", "\"/a/b\\\\\\\\c/ss\"" },
        { "a single quote", "/a/it's/ss", "\"/a/it's/ss\"" },
        { "a tab", "/a/b\tc/ss", "\"/a/b\\tc/ss\"" },
        { "a percent sign in quotes", "/a b/100%", "\"/a b/100%%\"" },
        { "shell characters", "/a/x;y&z|w<v>u(t)s*r?q#p~o", "\"/a/x;y&z|w<v>u(t)s*r?q#p~o\"" },
        { "nothing", "", "\"\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string word = DesktopExecWord(c.argument);
        EXPECT_EQ(word, c.written);
        EXPECT_EQ(ExecArguments(word + " /c"), (std::vector<std::string> { c.argument, "/c" }));
    }
}

TEST(DesktopEntriesTest, EachEntryCarriesItsCommandAndOnlyTheScreensaverEntryItsCategory)
{
    const std::string program = "/home/u/.local/share/sundrift-screensavers/My Saver/ssMy Saver";
    const std::string label = "Beach \"Plage\" 100% $HOME \\ \t\xc3\xa9t\xc3\xa9";
    const std::string menu = MenuEntry("Name=Beach\nComment=Beach screensaver\n", program);
    const std::string options = OptionsEntry(label, program);
    const std::string saver = ScreensaverEntry("ssMy Saver", label);

    EXPECT_EQ(menu,
        "[Desktop Entry]\nType=Application\nName=Beach\nComment=Beach screensaver\n"
        "Exec=\"/home/u/.local/share/sundrift-screensavers/My Saver/ssMy Saver\" /window\n"
        "Categories=Graphics;\nTerminal=false\n");
    // The daemons list every entry of category Screensaver: the menu entries
    // carry none, or the screensaver would be listed twice.
    EXPECT_EQ(Value(menu, "Categories"), "Graphics;");
    EXPECT_EQ(Value(options, "Categories"), "Graphics;");
    EXPECT_EQ(Value(saver, "Categories"), "Screensaver;");

    EXPECT_EQ(
        ExecArguments(*Value(menu, "Exec")), (std::vector<std::string> { program, "/window" }));
    EXPECT_EQ(ExecArguments(*Value(options, "Exec")), (std::vector<std::string> { program, "/c" }));
    EXPECT_EQ(Value(options, "Terminal"), "false");
    // Control characters of the label become blanks; "\" is escaped.
    EXPECT_EQ(Unescaped(*Value(options, "Name")),
        "Beach \"Plage\" 100% $HOME \\  \xc3\xa9t\xc3\xa9 options");

    // The daemons look the program up by its file name in their own folders.
    EXPECT_EQ(saver,
        "[Desktop Entry]\nType=Application\nName=Beach \"Plage\" 100% $HOME \\\\  "
        "\xc3\xa9t\xc3\xa9\nComment=Beach \"Plage\" 100% $HOME \\\\  \xc3\xa9t\xc3\xa9 "
        "screensaver\nTryExec=ssMy Saver\nExec=\"ssMy Saver\"\nCategories=Screensaver;\n"
        "OnlyShowIn=MATE;XFCE;\nStartupNotify=false\nTerminal=false\n");
    EXPECT_EQ(ExecArguments(*Value(saver, "Exec")), (std::vector<std::string> { "ssMy Saver" }));
    EXPECT_EQ(ExecArguments(*Value(ScreensaverEntry("ssSun", "Sun"), "Exec")),
        (std::vector<std::string> { "ssSun" }));
    EXPECT_EQ(Value(ScreensaverEntry("ssSun", "Sun"), "TryExec"), "ssSun");
}

TEST(DesktopEntriesTest, TheEntriesOfOneInstallHaveNamesNoOtherInstallTakes)
{
    // Desktop entry names hold no ".": the options entry of "sundrift-A"
    // is no install's menu entry, not even of an install named A-options.
    EXPECT_EQ(DesktopEntryFiles("sundrift-A"),
        (std::vector<std::string> { "applications/sundrift-A.desktop",
            "applications/sundrift-A.options.desktop",
            "applications/screensavers/sundrift-A.desktop" }));
    EXPECT_NE(OptionsEntryFile("sundrift-A"), MenuEntryFile("sundrift-A-options"));
}

} // namespace
