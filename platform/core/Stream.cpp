/*
 * Implements the byte streams: TStream's shared helpers are written only in terms of the virtual
 * Read, Write and Seek. TMemoryStream keeps its bytes in a std::string with a separate position
 * that may lie past the end. TFileStream wraps a POSIX descriptor and turns open and read failures
 * into exceptions. SaveToFile hands its bytes to WriteFileAtomic and picks the exception type from
 * the stage that failed.
 */
#include "Stream.h"

#include "Exception.h"
#include "SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::int64_t TStream::Size()
{
    // Size costs two seeks and puts the position back afterwards; it relies on Seek to soEnd
    // returning the end offset.
    const std::int64_t pos = Position();
    const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A count of zero or less does nothing, while a short read raises.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // A count of 0 means the whole source, so the source is rewound to its start.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The copy goes through a 64 KiB stack buffer.
    char buf[65536];
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, sizeof buf);
        // If the source ends early this throws, and the chunks already written stay in this
        // stream.
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream ----------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    const auto size = static_cast<std::int64_t>(data_.size());
    // Seek may leave the position past the end, and reading there yields 0.
    if (count <= 0 || position_ >= size)
        return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    // Writing past the end fills the gap with zeros: with size 4, position 10 and 2 bytes written,
    // the size becomes 12 and bytes 4 to 9 are zero.
    const auto end = static_cast<size_t>(position_ + count);
    if (end > data_.size())
        data_.resize(end, '\0');
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = static_cast<std::int64_t>(data_.size());
    // Negative targets clamp to 0, but there is no upper bound.
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    data_.resize(static_cast<size_t>(std::max<std::int64_t>(0, size)), '\0');
    // Shrinking pulls the position back to the new end.
    position_ = std::min(position_, static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& path)
{
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    std::string bytes;
    char buf[65536];
    for (;;) {
        // Read loops until the buffer is full, so a count of 0 marks the end of the file.
        const std::int64_t n = file.Read(buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    // The content is replaced only after the whole file has been read, so a read error leaves the
    // old bytes in place.
    data_ = std::move(bytes);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const
{
    std::string error;
    sd::SafeFileFailure failure = sd::SafeFileFailure::None;
    // The failure stage chooses the exception: Create raises EFCreateError and every other stage
    // raises EWriteError.
    if (!sd::WriteFileAtomic(path, data_, &error, &failure)) {
        if (failure == sd::SafeFileFailure::Create)
            throw EFCreateError(error);
        throw EWriteError(error);
    }
}

// ---- TFileStream ------------------------------------------------------------

TFileStream::TFileStream(const std::string& path, unsigned mode)
    : path_(path)
{
    int flags = O_CLOEXEC;
    // Any mode whose high byte is all ones creates the file, so fmCreate|fmShareDenyWrite (0xFF20)
    // also truncates and opens read-write, ignoring the access bits.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the low two bits choose the access; the value 3 falls back to read-only.
        switch (mode & 0x3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
    }
    do {
        // The 0666 only matters when a file is created, and the umask reduces it.
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const std::string reason = std::strerror(errno);
        // O_CREAT marks a creating open, which decides the exception type.
        if (flags & O_CREAT)
            throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        // The loop retries interrupted calls and keeps going until count bytes are in or the file
        // ends.
        const ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
        // End of file returns a short count, which ReadBuffer turns into EReadError.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A failed write ends the loop with a short count and leaves errno as set; WriteBuffer is
        // the caller that raises.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
        : origin == TSeekOrigin::soCurrent                ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // Failure gives -1, which Position then passes on as the position.
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

void TFileStream::SetSize(std::int64_t size)
{
    // Growing the file fills the new part with zeros.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw EWriteError("Cannot resize file \"" + path_ + "\". " + std::strerror(errno));
    // As in TMemoryStream, a position beyond the new end moves back to it.
    if (Position() > size)
        SetPosition(size);
}
