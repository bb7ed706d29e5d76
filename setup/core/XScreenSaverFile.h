#pragma once
// ~/.xscreensaver as XScreenSaver reads it, and the edit of its
// "programs:" list that an install and an uninstall make: everything else
// in the file (the user's comments, spacing, order, line continuations)
// stays byte for byte. Pure text functions; bytes are bytes (no encoding).
//
// Reading: a line whose last character is "\" goes on in the next (so a
// line ending in CR does not, nor a "\" that is all the line holds so far),
// then "\n" ends an entry and "\x" stands for x ("\n", "\r", "\t" as the
// control characters; a "\" ending the line is dropped); a resource's name is
// matched without regard to case; a name with a blank before its ":" is no
// name; the last "programs:" and the last "selected:" count. "selected:" is
// the index of the chosen entry among the list's non-blank entries
// (disabled ones included); one that names no entry makes XScreenSaver
// choose at random. The app-defaults file names its resources "*programs".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sd::setup {

// ---- texts ----

// 'text' for sh: each ' written as '\''.
std::string ShellQuoted(std::string_view s);
// s as one word for sh: as it stands where no character needs quoting
// (letters, digits, "/._+,:@%=-" and bytes from 0x80), else ShellQuoted(s).
// XScreenSaver's settings take the text before a command's first blank as
// the program to look for, and grey out an entry whose program they do not
// find: a quoted path is never found.
std::string ShellWord(std::string_view s);
// s for a resource value or a desktop-entry string: "\" doubled so that no
// escape (such as \n, a new list line) can form; with path, TAB and CR
// written as the escapes \t and \r, which both files read back as they
// were; without, control characters (below " " and 0x7F) become blanks.
std::string Escaped(std::string_view s, bool path);
// The label as an entry holds it: Escaped(label, false) with each '"'
// written as "'".
std::string EntryLabel(std::string_view label);

// ---- reading ----

struct ListEntry {
    std::string text; // without the blanks around
    // After "-", a visual and a label (empty when the label's quote is
    // not closed).
    std::string command;
    std::string program; // the command's first word as sh reads it, folded
};

struct ResourceFile {
    bool hasList = false;
    std::vector<ListEntry> entries; // of the last list; the non-blank ones
    long selected = -1; // the last "selected:" (-1 when none or not a number)
};

// The file as XScreenSaver reads it; defaults: an app-defaults file.
ResourceFile ReadResourceFile(std::string_view file, bool defaults = false);

// The "*programs:" resource of an app-defaults file as a "programs:"
// resource of ~/.xscreensaver, its lines as they stand ("programs:" alone
// when the file has none). Without a file: "programs:\n".
std::string DefaultList(const std::optional<std::string>& appDefaults);

// ---- the edit ----

struct ListEdit {
    enum class Mode { Add, Remove };
    Mode mode = Mode::Add;
    // This install folder in each spelling it may be written in (the
    // physical one first), and folders that are it under another name.
    // Entries whose program lies below one of them are this install's;
    // those below a folder beside them (the installs' folder) are ours.
    std::vector<std::string> folders;
    std::string program; // Add: the program's path
    std::string label; // Add
    // Add, for a file without a list: the list XScreenSaver installs
    // (DefaultList()), appended first.
    std::string defaults;
    // The lines the installs appended (EditResult::added): when no entry
    // of ours is left and the list and the empty lines before it still read
    // as these lines, they go too (with the final line break when
    // addedNewline and nothing follows).
    std::optional<std::string> added;
    bool addedNewline = false;
};

struct EditResult {
    std::string text; // the file after the edit
    int ours = 0; // entries of our installs left
    int mine = 0; // entries of this install folder found
    bool appended = false; // Add: a list was appended
    bool newline = false; // Add: a final line break was added before it
    // Add, when a list was appended: the lines appended, the defaults after
    // an empty line where the file's last line would go on into them.
    std::string added;
};

// Edits file (its bytes; it may lack a final line break):
// Add: an earlier entry of the folder in the list that counts is replaced
// where it stands (keeping its "-" and visual), others of the folder go;
// otherwise the entry goes at the end of the list, on a line of its own.
// Remove: the folder's entries go, and lines they leave holding nothing
// (or, at the list's end, only "\n"s).
// Either way "selected:" keeps naming the same entry; when that entry
// itself goes, it becomes -1 (or the replacing entry's index); an index
// that names no entry goes on naming none: one below 0 stays as it is, one
// past the end moves with the end (so that a remove gives back the bytes
// of the file its add was given). The entry written: "<EntryLabel(label)>"
// <Escaped(ShellWord(program), true)> (two blanks between), the program
// alone when the label is empty.
EditResult EditList(std::string_view file, const ListEdit& edit);

// The absolute program paths of every list's entries, as EditList reads
// them (folded: no empty or "." parts).
std::vector<std::string> ListedPrograms(std::string_view file);

} // namespace sd::setup
