/*
 * Wraps POSIX file calls for the program's file, folder and program-location helpers.
 * OpenRegularFile opens only regular files and ReadChunks streams their bytes; together they feed
 * ReadFileBytes and CopyFileByPath, while ReadFileInto reads into caller memory itself.
 * CopyFileByPath hands sd::ReplaceFileWith a callback that writes the source into the target's
 * descriptor. CreateUniqueFile makes the probe file of IsFolderWritable. RandomDword seeds the
 * process generator on its first call, tracked by a file-level flag.
 */
#include "FileUtils.h"

#include "PathStat.h"
#include "StringUtils.h"
#include "platform/core/Random.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Services.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

using sd::detail::IsUsablePath;

// Shared by every RandomDword call; set after the first seeding, so the clock seeds the generator
// once per process.
bool g_randomDwordSeeded = false;

// Opens a new file of an unpredictable name from `stem` + random letters +
// `suffix`, exclusively; the umask applies. -1 when none can be made.
int CreateUniqueFile(const std::string& stem, const std::string& suffix, std::string& name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::random_device device;
    // sizeof counts the terminating NUL, so the last letter sits at sizeof - 2: 62 letters give
    // picks 0 to 61.
    std::uniform_int_distribution<int> pick(0, sizeof(kLetters) - 2);
    // Only a name collision retries; after 100 collisions the result is -1.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem;
        for (int i = 0; i < 10; ++i)
            name += kLetters[pick(device)];
        name += suffix;
        // O_EXCL makes open fail with EEXIST on an existing name instead of opening that file;
        // 0666 is narrowed by the umask.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Success, or an error other than a collision, returned at once (-1 with errno kept).
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Opens a regular file for reading and fills `st`; -1 when the path names
// none. O_NONBLOCK: a FIFO in its place must not stall the open.
int OpenRegularFile(const std::string& path, struct stat& st)
{
    if (!IsUsablePath(path))
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // fstat checks the object actually opened, so a path swapped after IsUsablePath cannot pass a
    // folder or device through.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Hands up to `maxBytes` bytes of the file to `sink`, chunk by chunk. False
// on a read error or when the sink refuses a chunk.
bool ReadChunks(
    int fd, std::size_t maxBytes, const std::function<bool(const char*, std::size_t)>& sink)
{
    char buffer[65536];
    for (std::size_t total = 0; total < maxBytes;) {
        // The read is capped at what is left of the limit, so total never passes maxBytes; with
        // npos the cap is the 65536-byte buffer.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - total));
        // End of file before the limit is success.
        if (n == 0)
            return true;
        if (n < 0) {
            // An interrupted read is retried without counting anything.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!sink(buffer, static_cast<std::size_t>(n)))
            return false;
        total += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a write to `path` should replace: the target of a symbolic link,
// so that a linked settings file stays linked.
} // namespace

bool IsDirectory(const std::string& path)
{
    struct stat st { };
    return sd::detail::StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const std::string& path)
{
    if (path.empty())
        return true;
    if (!IsUsablePath(path))
        return false;
    // An absolute path starts its prefix at "/", so "/a//b" builds "/a/" and then "/a/b/"; a
    // relative one builds from the current folder.
    std::string prefix = path.front() == '/' ? "/" : "";
    for (size_t begin = 0; begin < path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (end > begin) {
            prefix.append(path, begin, end - begin);
            prefix += '/';
            // EEXIST with a folder in place means it appeared between the check and mkdir, which
            // is accepted; a plain file of that name gives false.
            if (!IsDirectory(prefix) && ::mkdir(prefix.c_str(), 0777) != 0
                && !(errno == EEXIST && IsDirectory(prefix)))
                return false;
        }
        begin = end + 1;
    }
    // The final check makes "" impossible here and confirms the whole path.
    return IsDirectory(path);
}

bool CopyFileByPath(const std::string& source, const std::string& target)
{
    struct stat st { };
    const int in = OpenRegularFile(source, st);
    if (in < 0)
        return false;
    // A target ending in "/" names a folder; it is refused before anything is written.
    if (!IsUsablePath(target) || target.back() == '/') {
        ::close(in);
        return false;
    }
    const bool ok = sd::ReplaceFileWith(
        target,
        [in](int out) {
            // npos as limit copies the whole source; a failed write stops the copy and makes the
            // callback return false.
            return ReadChunks(in, std::string::npos,
                [out](const char* data, std::size_t size) {
                    return sd::WriteAllToFd(out, std::string_view(data, size));
                });
        },
        static_cast<unsigned>(st.st_mode & 07777));
    ::close(in);
    return ok;
}

bool DeleteFileByPath(const std::string& path)
{
    return RemoveFile(path);
}

bool IsFolderWritable(const std::string& folder)
{
    // An embedded NUL would cut the path at c_str, so the probe would land elsewhere.
    if (folder.find('\0') != std::string::npos)
        return false;
    std::string stem = folder;
    // "" stays "", so the probe is made in the current folder.
    AddTrailingBackslash(stem);
    std::string probe;
    const int fd = CreateUniqueFile(stem + "testing_configdir_writability-", ".dat", probe);
    if (fd < 0)
        return false;
    ::close(fd);
    // The deletion result does not matter: creating the file already proved writability.
    DeleteFileByPath(probe);
    return true;
}

std::string ReadRegistryStringHKLM(const std::string& keyPath, const std::string& valueName)
{
    return sd::platform::Get<sd::platform::Registry>().ReadString(keyPath, valueName).value_or("");
}

std::string ParentPath(std::string_view path)
{
    // Scans from the second-to-last character down to index 1, so a leading or trailing separator
    // never splits: "/a/b/" finds the "/" at 2 and gives "/a".
    for (size_t i = path.size() < 2 ? 0 : path.size() - 1; i-- > 1;)
        if (path[i] == '/' || path[i] == '\\')
            return std::string(path.substr(0, i));
    // The root is the parent of a folder directly below it.
    if (path.size() > 1 && path.front() == '/')
        return "/";
    return std::string(path);
}

void AddTrailingBackslash(std::string& folder)
{
    // An existing "\" also counts as a separator, so "x\" gets nothing appended.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
}

std::string ProgramFolderPath(std::string_view subfolder)
{
    const std::string program = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    const size_t slash = program.rfind('/');
    // Keep the separator, so that a program in "/" gives "/".
    std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    if (!subfolder.empty()) {
        // On "" this appends nothing, so with an unknown program file the subfolder alone forms a
        // relative path.
        AddTrailingBackslash(folder);
        folder += subfolder;
    }
    AddTrailingBackslash(folder);
    return folder;
}

void SetCurrentDirToProgramFolder(std::string_view subfolder)
{
    const std::string folder = ProgramFolderPath(subfolder);
    if (IsUsablePath(folder) && ::chdir(folder.c_str()) != 0) {
        // Relative paths then keep referring to the old current folder.
    }
}

bool IsWindowsVistaOrLater()
{
    return sd::platform::Get<sd::platform::OsInfo>().IsVistaOrLater();
}

void UnixTimeToFileTime(std::int32_t seconds, FILETIME& fileTime)
{
    // The product is taken in 64 bits, and unsigned wraparound lets negative seconds come out
    // below the epoch: 0 gives kFileTimeUnixEpoch, -1 gives it minus 10,000,000.
    const std::uint64_t value
        = static_cast<std::uint64_t>(std::int64_t(seconds) * 10000000) + sd::kFileTimeUnixEpoch;
    fileTime.dwLowDateTime = static_cast<std::uint32_t>(value);
    fileTime.dwHighDateTime = static_cast<std::uint32_t>(value >> 32);
}

std::uint32_t RandomDword()
{
    auto& generator = sd::platform::ProcessRandom();
    if (!g_randomDwordSeeded) {
        generator.Seed(
            static_cast<std::uint32_t>(sd::platform::Get<sd::platform::Clock>().UnixTime()));
        g_randomDwordSeeded = true;
    }
    std::uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
        result |= (static_cast<std::uint32_t>(generator.Next()) & 0xFFu) << (8 * i);
    return result;
}

namespace sd {

bool ReadFileBytes(const std::string& path, std::string& bytes, std::size_t maxBytes)
{
    bytes.clear();
    struct stat st { };
    const int fd = OpenRegularFile(path, st);
    if (fd < 0)
        return false;
    // The reserve uses the reported size capped at maxBytes; a file reporting size 0 is still read
    // to its end.
    if (st.st_size > 0)
        bytes.reserve(std::min<std::size_t>(maxBytes, static_cast<std::size_t>(st.st_size)));
    const bool ok = ReadChunks(fd, maxBytes, [&bytes](const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    });
    ::close(fd);
    // Partial content is dropped, so false always leaves `bytes` empty.
    if (!ok)
        bytes.clear();
    return ok;
}

bool ReadFileInto(const std::string& path, const std::function<char*(std::size_t size)>& place,
    std::size_t& bytesRead)
{
    bytesRead = 0;
    struct stat st { };
    const int fd = OpenRegularFile(path, st);
    if (fd < 0)
        return false;
    // A negative reported size is treated as 0.
    const auto size = static_cast<std::size_t>(std::max<off_t>(0, st.st_size));
    // `place` is called even for size 0; a null answer gives false with bytesRead 0.
    char* const to = place(size);
    bool ok = to != nullptr;
    while (ok && bytesRead < size) {
        const ssize_t n = ::read(fd, to + bytesRead, size - bytesRead);
        // The file shrank since fstat: success with fewer bytes.
        if (n == 0)
            break;
        if (n < 0) {
            // EINTR keeps ok true and retries; any other error leaves the loop with false.
            ok = errno == EINTR;
            continue;
        }
        bytesRead += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

} // namespace sd
