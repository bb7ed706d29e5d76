#pragma once
// The desktop entries an install writes below applications/ in the data
// folder, named by the install's desktop entry name <id>:
//   <id>.desktop              the menu entry: the program in a window
//   <id>.options.desktop      the menu entry of its options dialog
//   screensavers/<id>.desktop the screensaver entry that desktop screensaver
//                             daemons (MATE's, Xfce's) list
// A desktop entry name never holds a ".", so no install's menu entry can
// take another's options entry name. Only the screensaver entry carries the
// category Screensaver: those daemons list every entry of it, menu entries
// too. That category is reserved to the desktops an entry names in
// OnlyShowIn: the screensaver entry names MATE and Xfce.

#include <string>
#include <string_view>
#include <vector>

namespace sd::setup {

// The files of the desktop entries of id, from the data folder on:
// applications/<id>.desktop, applications/<id>.options.desktop,
// applications/screensavers/<id>.desktop.
std::string MenuEntryFile(const std::string& id);
std::string OptionsEntryFile(const std::string& id);
std::string ScreensaverEntryFile(const std::string& id);
std::vector<std::string> DesktopEntryFiles(const std::string& id);

// argument as one word of an Exec key, escaped as a desktop-entry string:
// as it stands where it holds none of the characters the desktop entry
// format reserves (blanks, quotes, "\", "$", "`", "*", "?", "#", "~", "&",
// "|", ";", "<", ">", "(", ")"), else in double quotes with '"', "`", "$"
// and "\" escaped by a "\"; "%" doubled either way. A line break cannot be
// written: callers refuse one before.
std::string DesktopExecWord(std::string_view argument);

// The menu entry: fields (Name= and Comment= lines, as the installer
// wrote them) and the program, started with /window.
std::string MenuEntry(const std::string& fields, const std::string& program);
// The options entry, "<label> options": the program started with /c,
// which opens its options dialog.
std::string OptionsEntry(const std::string& label, const std::string& program);
// The screensaver entry of the program file programName, labelled label.
// Exec and TryExec name the program by its file name alone: the daemons
// run programs from their own folders only (a link there makes it run), and
// MATE's hides an entry whose program it does not find there.
std::string ScreensaverEntry(const std::string& programName, const std::string& label);

} // namespace sd::setup
