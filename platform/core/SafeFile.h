#pragma once
// The one crash-safe way the system writes a file it cares about (settings,
// project files, side files, logs).
//
// The bytes go to a temporary file beside the target (an unpredictable name
// from mkstemp), are flushed and synced to disk, and the temporary file is
// then renamed over the target, so a reader sees either the old or the new
// file, never half of one. A symbolic link as the target is followed: the
// file it points to is replaced and the link stays. The new file keeps the
// permissions (and, where allowed, the owner) of the file it replaces; a new
// file gets 0666 less the umask.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sd {

enum class SafeFileFailure {
    None,
    Create, // the temporary file could not be made (missing or unwritable folder)
    Write, // writing, syncing, closing or renaming failed
};

// Writes all of bytes to an open descriptor, going on after short writes
// and interrupted calls. False on an error (errno set; EIO for a write of 0).
bool WriteAllToFd(int fd, std::string_view bytes);

// Returns true when the target now holds exactly bytes. On failure the
// temporary file is removed, the old target is left untouched, error (when
// given) receives a text naming the file and the reason, and failure (when
// given) the stage that failed.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error = nullptr,
    SafeFileFailure* failure = nullptr);

// The same for content that is streamed: fill writes it to the open temporary
// file (returning false on failure, with errno set). mode, when given,
// replaces the permissions the new file would otherwise get.
bool ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& fill,
    std::optional<unsigned> mode = std::nullopt, std::string* error = nullptr,
    SafeFileFailure* failure = nullptr);

// One file of a batch for WriteFilesAtomic.
struct SafeFileWrite {
    std::string path;
    std::string_view bytes; // must outlive the call
    std::optional<unsigned> mode; // as ReplaceFileWith's
};

// Writes several files the crash-safe way as one step: every file goes to
// its temporary file and is synced first, and only when all of them
// are complete are they renamed over their targets, in order; each folder is
// then synced once, not once per file. A failure before the renames (also a
// target that is a folder) replaces nothing; a rename that fails leaves the
// files before it replaced and the rest untouched. failedIndex (when given)
// receives the position of the file that failed; error and failure as for
// WriteFileAtomic.
bool WriteFilesAtomic(const std::vector<SafeFileWrite>& files, std::string* error = nullptr,
    SafeFileFailure* failure = nullptr, std::size_t* failedIndex = nullptr);

} // namespace sd
