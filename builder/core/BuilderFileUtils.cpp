/*
 * Implements the builder's small file helpers over POSIX calls and the shared sd readers and
 * writers. Text written out gets CR LF line ends, and text read in gets LF line ends. Whole-file
 * writes go through sd::WriteFileAtomic, while the two copy functions move the bytes themselves
 * over descriptors or stdio streams. Every path containing a NUL byte is refused before any system
 * call, since its C string would end early and name another file.
 */
#include "builder/core/BuilderFileUtils.h"

#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextEncoding.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool IsRegularFile(const std::string& path)
{
    // stat follows links, so a link to a regular file counts as one. An empty path or one with a
    // NUL is rejected first.
    struct stat st { };
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0
        && S_ISREG(st.st_mode);
}

// Copies the bytes of an open source into an open target.
bool CopyFd(int from, int to)
{
    // A 64 KiB buffer on the stack. Each read is written out in full before the next read.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0) {
            // A read cut short by a signal is retried. Any other error fails the copy.
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file is the only way the loop succeeds.
        if (got == 0)
            return true;
        if (!sd::WriteAllToFd(to, std::string_view(buffer, static_cast<size_t>(got))))
            return false;
    }
}

std::string FixedText(double value, int decimals)
{
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal point is always ".". It fails only when the
    // text does not fit in 64 chars, and that case yields "0".
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

} // namespace

bool WriteTextFileLines(const std::string& text, const std::string& path)
{
    std::string bytes;
    // Reserves about one extra byte per 16 for the CRs that get added.
    bytes.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR LF pair is consumed as one line end, so it is not doubled. For example, "a\r\nb"
        // and "a\rb" both become "a\r\nb", and "a\n" becomes "a\r\n".
        if (c == '\r') {
            bytes += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            bytes += "\r\n";
        } else {
            bytes += c;
        }
    }
    return sd::WriteFileAtomic(path, bytes);
}

bool CopyFileByName(const std::string& source, const std::string& target, bool failIfExists)
{
    if (!IsRegularFile(source) || target.empty() || target.find('\0') != std::string::npos)
        return false;
    if (!failIfExists)
        return CopyFileByPath(source, target);

    // O_EXCL: an existing target, also one that appears meanwhile, is never touched.
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (to < 0)
        return false;
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    // ok stays false when the source cannot be opened. The target created above is then removed
    // below.
    bool ok = from >= 0 && CopyFd(from, to);
    if (from >= 0)
        ::close(from);
    // A failing close also fails the copy, because a write error can first show up at close.
    if (::close(to) != 0)
        ok = false;
    // The target was made by this call under O_EXCL, so removing it deletes only this call's
    // partial copy.
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

bool DeleteFileQuietly(const std::string& path, bool toRecycleBin)
{
    if (!FileExists(path))
        return true;
    if (toRecycleBin)
        return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(path)));
    return ::unlink(path.c_str()) == 0;
}

bool ReadTextFile(std::string& out, const std::string& path)
{
    out.clear();
    std::string bytes;
    if (!sd::ReadFileBytes(path, bytes))
        return false;
    const std::string text = sd::DecodeTextBytes(bytes);
    out.reserve(text.size() + 1);
    size_t begin = 0;
    // An empty text leaves out empty. For example, "a\r\nb" gives "a\nb\n". A CR that is not
    // followed by LF stays inside its line.
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        const bool lastWithoutEnd = end == std::string::npos;
        if (lastWithoutEnd)
            end = text.size();
        size_t lineEnd = end;
        // lineEnd > begin keeps an empty line ("\n") from reading the byte before it.
        if (!lastWithoutEnd && lineEnd > begin && text[lineEnd - 1] == '\r')
            --lineEnd;
        out.append(text, begin, lineEnd - begin);
        out += '\n';
        begin = end + 1;
    }
    return true;
}

bool SaveStringToFile(const std::string& text, const std::string& path)
{
    return sd::WriteFileAtomic(path, text);
}

std::string FileSizeToText(double size)
{
    // The thresholds are powers of 1024. For example, 6000 is at least 1024, so 6000/1024 = 5.859
    // gives "5.86kb".
    if (size >= 1073741824.0)
        return FixedText(size / 1073741824.0, 2) + "gb";
    if (size >= 1048576.0)
        return FixedText(size / 1048576.0, 2) + "mb";
    if (size >= 1024.0)
        return FixedText(size / 1024.0, 2) + "kb";
    return FixedText(size, 0) + "b";
}

std::string ShortenPathForDisplay(
    const std::string& path, int front, int back, const std::string& ellipsis)
{
    std::string head;
    if (front > 0) {
        int seen = 0;
        // For example, with "/usr/share/x/y.png" and front 2, the second separator is at index 4,
        // so head is "/usr". With back 1, tail is "y.png", and the result is "/usr" + ellipsis +
        // "y.png".
        for (size_t i = 0; i < path.size(); ++i) {
            if (IsSeparator(path[i]) && ++seen == front) {
                head = path.substr(0, i);
                break;
            }
        }
    }
    std::string tail;
    if (back > 0) {
        int seen = 0;
        // Runs i from size-1 down to 1, so index 0 is never tested.
        for (size_t i = path.size(); i-- > 1;) {
            if (IsSeparator(path[i]) && ++seen == back) {
                tail = path.substr(i + 1);
                break;
            }
        }
    }
    if (tail.empty() || (front > 0 && head.empty()))
        return path;
    return head + ellipsis + tail;
}

std::int64_t GetFileSizeByName(const std::string& path)
{
    struct stat st { };
    // Any failure, including a folder or a NUL in the path, gives 0.
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0
        || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool CopyFileBytes(const std::string& source, const std::string& target)
{
    if (!IsRegularFile(source) || target.empty() || target.find('\0') != std::string::npos)
        return false;
    std::FILE* from = std::fopen(source.c_str(), "rb");
    if (!from)
        return false;
    // "ab" appends, so the bytes already in the target are kept.
    std::FILE* to = std::fopen(target.c_str(), "ab");
    if (!to) {
        std::fclose(from);
        return false;
    }
    bool ok = true;
    char chunk[2054];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, from);
        if (got > 0 && std::fwrite(chunk, 1, got, to) != got) {
            ok = false;
            break;
        }
        // A short read means end of file or an error, and ferror tells which one it was.
        if (got < sizeof chunk) {
            if (std::ferror(from))
                ok = false;
            break;
        }
    }
    std::fclose(from);
    // The flush catches write errors still held in the stream's buffer.
    if (std::fflush(to) != 0)
        ok = false;
    if (std::fclose(to) != 0)
        ok = false;
    return ok;
}
