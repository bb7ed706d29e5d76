#pragma once
// The class library's byte streams: TStream with an in-memory and a file
// implementation. Positions and sizes are 64-bit; Read and Write return the
// number of bytes moved, ReadBuffer and WriteBuffer raise on a short transfer.
//
// TFileStream does not write crash-safely: files the system saves go through
// sd::WriteFileAtomic (SafeFile.h); TMemoryStream::SaveToFile uses it.

#include <cstdint>
#include <string>
#include <string_view>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Moves up to count bytes; returns how many were moved (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(std::int64_t size) = 0;
    virtual std::int64_t Size();

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // Raise EReadError / EWriteError unless all count bytes are moved.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteBuffer(std::string_view bytes)
    {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }

    // Copies count bytes from source's position; count 0 copies the whole
    // source from its start. Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes)
        : data_(std::move(bytes))
    {
    }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    // The whole content; valid until the stream changes.
    const std::string& Bytes() const { return data_; }
    std::string& Bytes() { return data_; }
    void Clear()
    {
        data_.clear();
        position_ = 0;
    }

    // Replaces the content with the file's bytes, position 0. Raises EFOpenError
    // or EReadError.
    void LoadFromFile(const std::string& path);
    // Writes the whole content crash-safely; raises EFCreateError or EWriteError.
    void SaveToFile(const std::string& path) const;

private:
    std::string data_;
    std::int64_t position_ = 0;
};

// File modes. The share modes of the class library have no meaning here and
// are accepted and ignored.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError (or EFCreateError with fmCreate) when the file cannot
    // be opened.
    TFileStream(const std::string& path, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};
