#pragma once
// File-system, registry and program-location functions.
//
// Paths use "/" as separator. Nothing here shows a message or throws (apart
// from std::bad_alloc): failure comes back as false, "" or an unchanged value.
// Meant for the GUI thread: the current folder and the random generator are
// process-wide.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A file time: 100-nanosecond intervals since 1601-01-01 UTC, in two halves.
struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

// True when the path names an existing folder (a trailing "/" is allowed).
bool IsDirectory(const std::string& path);

// Creates every missing level of a folder path, top down. Levels are split at
// "/" only; empty levels are skipped; nothing is trimmed. An absolute path
// stays absolute; a relative one is relative to the current folder. Stops
// with false at the first level that cannot be created (levels made before
// stay). True only when the folder exists at the end; "" gives true.
bool CreateDirectories(const std::string& path);

// Copies a regular file over the target, replacing it. The target is written
// to a temporary file beside it and renamed into place, so a failed copy
// leaves an existing target untouched. True when the copy is complete.
bool CopyFileByPath(const std::string& source, const std::string& target);

// Deletes a file (never a folder); true when it was deleted.
bool DeleteFileByPath(const std::string& path);

// True when a file can be created in the folder (probed with a fresh file of
// an unpredictable name that is removed again). "" probes the current folder.
bool IsFolderWritable(const std::string& folder);

// A string value under the machine root of the read-only registry store; ""
// when the key or the value is missing.
std::string ReadRegistryStringHKLM(const std::string& keyPath, const std::string& valueName);

// The path without its last element: the text before the last "/" or "\"
// that stands after the first character, a separator in the last position
// not counted ("/a/b/" gives "/a"; serves web addresses too). A path whose
// only separator is its leading "/" gives "/"; without a separator the whole
// text is returned.
std::string ParentPath(std::string_view path);

// Appends "/" unless the text is empty or already ends in "/" or "\".
void AddTrailingBackslash(std::string& folder);

// The running program's folder, ending in "/"; with a non-empty subfolder,
// that subfolder appended (also ending in "/"). "" when the program file is
// unknown and no subfolder is given.
std::string ProgramFolderPath(std::string_view subfolder = {});

// Makes ProgramFolderPath(subfolder) the current folder; failure is ignored.
void SetCurrentDirToProgramFolder(std::string_view subfolder = {});

// True on this platform (a modern system), through the OS service.
bool IsWindowsVistaOrLater();

// seconds * 10,000,000 + 116,444,736,000,000,000, in 64 bits.
void UnixTimeToFileTime(std::int32_t seconds, FILETIME& fileTime);

// Four 15-bit draws of the process generator, the low byte of each, the first
// in the lowest byte. Seeds the generator from the clock on its first call.
std::uint32_t RandomDword();

namespace sd {

// The file time of 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Reads at most `maxBytes` bytes of a regular file into `bytes`. False, with
// `bytes` empty, when the path names no regular file or cannot be read;
// devices and pipes are refused, so a read always ends.
bool ReadFileBytes(
    const std::string& path, std::string& bytes, std::size_t maxBytes = std::string::npos);

// Reads a regular file straight into the caller's memory: `place` gets the
// file's size when it is opened and returns room for that many bytes, or
// null to refuse. No more than that size is read (a file that grows
// meanwhile is cut there); `bytesRead` tells how much came. False when the
// path names no regular file, `place` refuses or a read fails. Devices and
// pipes are refused, so a read always ends.
bool ReadFileInto(const std::string& path, const std::function<char*(std::size_t size)>& place,
    std::size_t& bytesRead);

} // namespace sd
