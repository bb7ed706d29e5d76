#pragma once
// Folder variables: a name between two "%" signs that stands for a special
// folder, an environment variable, the program's folder or the program's
// mount point ("%MyDocuments%", "%APPDIR%", ...).
//
// Names match byte for byte: each spelling that works is a row of the table
// in FolderVariables.cpp, which also says what each of them stands for on
// this platform; any other spelling ("%mydocuments%") is left alone by the
// table. Folders come from the platform's SpecialFolders, Environment and
// ProgramInfo services. Nothing is reported: a variable whose folder or value
// cannot be found becomes the empty text (except the program-folder pass,
// where an empty value ends the pass and leaves the variable in place).

#include <string>
#include <string_view>

// Expands every %NAME% that names an environment variable (ASCII case
// ignored), then applies ExpandFolderVariables to the result.
std::string ExpandEnvAndFolderVariables(std::string_view text);

// Replaces every variable of the folder-variable table, in table order, then
// runs ExpandProgramFolderVariables. A text without "%" is left alone. True
// when any variable was replaced.
bool ExpandFolderVariables(std::string& text);

// Replaces "%APPDIR%" (the program folder without its trailing "/") and
// "%APPDRIVE%" (the mount point holding the program folder, ending in "/"),
// always at the first pair of "%" signs of the text: a pair that is neither
// ends the pass ("%FOO%/%APPDIR%" stays as it is), and so does an empty
// value. At most 26 replacements. True when at least one was made.
bool ExpandProgramFolderVariables(std::string& text);

// Replaces every occurrence of `variable` ("%NAME%", 3 or more characters)
// by the value of the environment variable NAME, "" when it is unset. True
// when the variable occurs in the text.
bool ReplaceEnvironmentVariable(std::string& text, std::string_view variable);

// Replaces every occurrence of `variable` by the special folder `csidl`, or
// by `fallbackCsidl` when that one has no path (-1: no fallback); "" when
// neither has one. True when the variable occurs in the text.
bool ReplaceSpecialFolderVariable(
    std::string& text, std::string_view variable, int csidl, int fallbackCsidl);

// The special folder's path (no trailing "/", "" when it has none) followed
// by the suffix.
std::string GetSpecialFolderPath(int csidl, std::string_view suffix);

namespace sd {

// Every %NAME% whose NAME is set in the environment (exact name first, else
// ASCII case ignored) replaced by its value. An unset or empty name keeps its
// "%NAME" and the scan goes on from its closing "%". Inserted values are not
// scanned again.
std::string ExpandEnvironmentReferences(std::string_view text);

// True when some "%...%" of the text (any two neighbouring "%" signs) is a
// variable that ExpandEnvAndFolderVariables turns into the empty text, such
// as "%Favorites%", which has no folder here.
bool HasEmptyFolderVariable(std::string_view text);

// The mount point that holds an existing absolute folder: the topmost folder
// above it on the same file system, ending in "/". "" when the folder cannot
// be examined.
std::string MountPointOf(const std::string& folder);

} // namespace sd
