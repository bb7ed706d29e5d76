#pragma once
// The configuration folder: where a program keeps its settings file.
//
// Decided once at start-up, on the GUI thread, before any settings are
// loaded. "ConfigDir.ini" beside the program, else "ConfigDir_Default.ini",
// holds lines "KEY=value" ("//" starts a comment):
//   PORTABLE   present with any value but "false" or "FALSE": portable use;
//   CONFIGDIR  the folder; environment and folder variables are expanded,
//              "." and a leading "./" (or ".\") mean the program folder,
//              "%EXEDIR%" and "%APPDIR%" stand for it, "\" separates like "/".
// Without CONFIGDIR the folder is <documents>/<subfolder>/ unless portable,
// else the program folder. A folder that cannot be created falls back to
// that default; one that is not writable to <documents>/<subfolder>/, which
// is then created when the create flag is set. Nothing is reported; the
// folder text always ends in "/".
//
// Subfolders may separate with "/" or "\" ("Quarrymint/Sundrift").

#include <cstddef>
#include <string>
#include <string_view>

// Decides the configuration folder (out, ending in "/") and the portable flag
// (out). An empty program folder stands for the running program's. True when
// the chosen folder passed the writability test.
bool ResolveConfigDir(std::string programFolder, std::string& configDir, bool create,
    std::string programName, std::string subfolder, bool& portable);

// Copies the settings file beside the program into the configuration folder
// (created when missing and `create` is set) unless a file of that name is
// there already or the two folders are the same. The file beside the program
// is never changed. True when the settings file is in place or nothing needed
// copying.
bool CopySettingsFileToConfigDir(
    std::string programFolder, std::string settingsFileName, std::string configDir, bool create);

// Looks up a key in a configuration-folder file (FindConfigDirIniValue on its
// first kMaxConfigDirFileBytes). False, with an empty value, when the key or
// a readable regular file is missing.
bool ReadConfigDirIniValue(const std::string& path, const std::string& key, std::string& value);

// There is no per-user shadow copy of program files here: finds nothing,
// deletes nothing and returns false.
bool DeleteVirtualStoreCopy(const std::string& path);

namespace sd {

// Only this much of a configuration-folder file is read; keys beyond it are
// not seen.
inline constexpr std::size_t kMaxConfigDirFileBytes = 1 << 20;

// Looks up a key in the text of a configuration-folder file. Lines end at LF;
// trailing bytes 0..32 (CR included) are dropped; lines shorter than 3
// characters and lines beginning "//" are skipped; the key is what stands
// before the first "=" outside double quotes, the value what follows, both
// trimmed. The first line with the key wins. False, with an empty value, when
// no line has it.
bool FindConfigDirIniValue(std::string_view text, std::string_view key, std::string& value);

} // namespace sd
