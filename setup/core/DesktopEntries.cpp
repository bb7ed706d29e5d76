/*
 * Builds the paths and text of the three desktop entries an install writes for a desktop entry
 * name, each text a fixed "[Desktop Entry]" block. Values pass through Escaped, and the program
 * through DesktopExecWord for Exec lines.
 */
#include "setup/core/DesktopEntries.h"

#include "setup/core/XScreenSaverFile.h"

namespace sd::setup {

std::string MenuEntryFile(const std::string& id)
{
    return "applications/" + id + ".desktop";
}

std::string OptionsEntryFile(const std::string& id)
{
    return "applications/" + id + ".options.desktop";
}

std::string ScreensaverEntryFile(const std::string& id)
{
    return "applications/screensavers/" + id + ".desktop";
}

std::vector<std::string> DesktopEntryFiles(const std::string& id)
{
    // Returned in a fixed order: menu entry, then options entry, then screensaver entry.
    return { MenuEntryFile(id), OptionsEntryFile(id), ScreensaverEntryFile(id) };
}

std::string DesktopExecWord(std::string_view argument)
{
    const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted too, so it still stands as one word ("").
    const bool quoted
        = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string word = quoted ? "\"" : "";
    for (const char c : argument) {
        // Only these four characters keep a special meaning inside double quotes, so only they get
        // a "\".
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
            word += '\\';
        word += c;
        // "%" is doubled in both forms. For example, a b% becomes "a b%%" and ab% becomes ab%%.
        if (c == '%')
            word += '%';
    }
    if (quoted)
        word += '"';
    // Then as a string: "\" doubled, TAB and CR as escapes.
    return Escaped(word, true);
}

std::string MenuEntry(const std::string& fields, const std::string& program)
{
    return "[Desktop Entry]\nType=Application\n" + fields + "Exec=" + DesktopExecWord(program)
        + " /window\nCategories=Graphics;\nTerminal=false\n";
}

std::string OptionsEntry(const std::string& label, const std::string& program)
{
    return "[Desktop Entry]\nType=Application\nName=" + Escaped(label + " options", false)
        + "\nComment=" + Escaped("The options of the " + label + " screensaver", false)
        + "\nExec=" + DesktopExecWord(program) + " /c\nCategories=Graphics;\nTerminal=false\n";
}

std::string ScreensaverEntry(const std::string& programName, const std::string& label)
{
    return "[Desktop Entry]\nType=Application\nName=" + Escaped(label, false)
        + "\nComment=" + Escaped(label + " screensaver", false)
        + "\nTryExec=" + Escaped(programName, true) + "\nExec=" + DesktopExecWord(programName)
        + "\nCategories=Screensaver;\nOnlyShowIn=MATE;XFCE;\nStartupNotify=false\nTerminal=false\n";
}

} // namespace sd::setup
