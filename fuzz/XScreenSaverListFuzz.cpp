// The ~/.xscreensaver reader and the list edit on arbitrary files: for a
// file without an entry of the install folder, removing what an add put in
// gives back every byte (also after a second add, which changes nothing),
// and the add keeps the entry XScreenSaver chooses: the same one, or none.
//
// Input: one byte of options, then the file. Options: bit 7 an empty label;
// bit 6 a "selected:" line of the low 5 bits' value in front of the file.
#include "setup/core/XScreenSaverFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace sd::setup;

namespace {

const std::string kDefaults = "programs:\\\n  maze --root \\n\\\n- GL: qix --root \\n\n";

// Control characters as \ooo, so that a CR shows.
std::string Shown(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        char octal[8];
        if (c != '\n' && static_cast<unsigned char>(c) < 0x20) {
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else
            out += c;
    }
    return out;
}

[[noreturn]] void Fault(const char* what, const std::string& file, const std::string& got)
{
    std::fprintf(
        stderr, "%s\n--- file\n%s\n--- got\n%s\n", what, Shown(file).c_str(), Shown(got).c_str());
    std::abort();
}

// The text of the entry XScreenSaver runs in "one" mode; none: nullopt.
std::optional<std::string> Chosen(const std::string& file)
{
    ResourceFile read = ReadResourceFile(file);
    if (!read.hasList)
        read.entries = ReadResourceFile(kDefaults).entries;
    if (read.selected < 0 || read.selected >= static_cast<long>(read.entries.size()))
        return std::nullopt;
    return read.entries[static_cast<size_t>(read.selected)].text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t options = data[0];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if (options & 0x40)
        file = "selected: " + std::to_string(options & 0x1F) + "\n" + file;
    const std::string label = options & 0x80 ? "" : "Saver A";

    ListEdit add { ListEdit::Mode::Add, { "/h/i/A" }, "/h/i/A/ssA", label, kDefaults, {}, false };
    ListEdit remove { ListEdit::Mode::Remove, { "/h/i/A" }, "", "", "", {}, false };
    ListedPrograms(file);
    const EditResult added = EditList(file, add);
    if (EditList(file, remove).mine != 0)
        return 0;

    const ResourceFile read = ReadResourceFile(added.text);
    int listed = 0;
    for (const ListEntry& e : read.entries)
        listed += e.program == "/h/i/A/ssA";
    if (listed != 1)
        Fault("the add does not list the program once", file, added.text);
    const std::optional<std::string> before = Chosen(file);
    const std::optional<std::string> after = Chosen(added.text);
    // An entry of ours chosen where none was: the list had none but ours,
    // which any choice then runs.
    if (after != before && !(!before && read.entries.size() == 1))
        Fault("the add changes the entry chosen", file, added.text);

    // The list the installs added is removed with their last entry, as
    // recorded by the add.
    if (added.appended) {
        remove.added = added.added;
        remove.addedNewline = added.newline;
    }
    const EditResult removed = EditList(added.text, remove);
    if (removed.mine != 1 || removed.text != file)
        Fault("the remove does not give the file back", file, removed.text);
    const EditResult again = EditList(added.text, add);
    if (again.text != added.text)
        Fault("a second add changes the file", added.text, again.text);
    if (EditList(again.text, remove).text != file)
        Fault("the remove after a second add does not give the file back", file, again.text);
    return 0;
}
