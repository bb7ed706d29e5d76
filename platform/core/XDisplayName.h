#pragma once
// The X display the program shows on, and a key for it that can be part of
// a file name.

#include <string>
#include <string_view>
#include <vector>

namespace sd::platform {

// Takes the value of the "-display" option (also "--display") that Qt's X11
// platform accepts among the program's arguments: the last one wins, as
// there. Call it with argv as main() got it, before the QApplication is
// made, since Qt removes the option. Tests call it with their own list; an
// empty list forgets the option.
void NoteProgramArguments(const std::vector<std::string>& arguments);

// The display named by the noted "-display" option, else by DISPLAY (read
// through the Environment service); "" when neither names one.
std::string ProgramDisplayName();

// The display a name means, without its screen number: ":1.0" and ":1" are
// one display, "host:1.0" is "host:1", and a local name spelled
// "unix/:5" or "unix:5" is ":5". The display number is a number: ":05" is
// ":5". Other hosts, "localhost" among them, stay as they are. Names that
// are no display names come back as they are; "" stays "".
std::string DisplayWithoutScreen(std::string_view name);

// A key for the display a name means (DisplayWithoutScreen): letters,
// digits, "." and "-" as they are (but for a "." in front), every other
// byte as "%" and two hex digits, so different displays never share a key. A key longer than
// kMaxDisplayKey is cut and given "+" and a hash of the whole name. "" for
// "": no display.
inline constexpr size_t kMaxDisplayKey = 48;
std::string DisplayKey(std::string_view name);

} // namespace sd::platform
