#pragma once
// Line-by-line reading of quote and subtitle files.
//
// A file is read in blocks, so a reader that stops early (peek mode) reads
// little of a large file, and no line length is limited but by memory. Lines
// end at LF; one CR before the LF, or at the very end, is dropped. A UTF-8
// byte-order mark at the start is skipped; a UTF-16 file is converted to
// UTF-8 as a whole when opened. Only regular files are opened, so a pipe or a
// device named like a quote file can never block a reader.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sd {

class QuoteLineReader {
public:
    QuoteLineReader() = default;
    ~QuoteLineReader();
    QuoteLineReader(const QuoteLineReader&) = delete;
    QuoteLineReader& operator=(const QuoteLineReader&) = delete;

    // False when the path cannot be opened or is not a regular file.
    bool Open(const std::string& path);
    // Reads from a text in memory instead, decoded as a file's bytes would be.
    void OpenBytes(std::string_view bytes);

    // The next line; the view stays valid until the next call. False at the end.
    bool Next(std::string_view& line) { return NextInBuffer(line) || NextAfterFill(line); }
    // Passes over the lines up to the next one that begins with c, which
    // Next then returns (none: the reading ends). Only while the UTF-8 check
    // is off: the lines passed over are not looked at.
    void SkipToLineStarting(char c);
    // True when the next line begins with a byte that makes it a line of
    // text under every rule of a quote file: none of blank, tab, CR, LF, "/"
    // or "%". Looks only at what is read already (false when that byte is
    // not).
    bool NextLineBeginsWithText() const
    {
        if (pos_ >= end_)
            return false;
        switch (data_[pos_]) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '/':
        case '%':
            return false;
        default:
            return true;
        }
    }
    // Starts again at the first line. False when the file cannot be rewound.
    bool Rewind();
    // Reads the whole file, converts it to UTF-8 with DecodeTextBytes and
    // goes on from the first line of the result. Afterwards every line is
    // valid UTF-8. False when the file cannot be read again.
    bool DecodeWhole();
    // True when every line comes out as valid UTF-8 (after DecodeWhole, or
    // for UTF-16 files).
    bool Decoded() const { return decoded_; }
    // The file's size when it was opened (0 in memory mode).
    size_t SizeHint() const { return sizeHint_; }
    // Checks the bytes for valid UTF-8 as lines are read, a block at a time;
    // NotUtf8() turns true once a line that has been read, or one after it
    // in the same block, is not.
    void CheckUtf8(bool on) { checkUtf8_ = on && !decoded_; }
    bool NotUtf8() const { return notUtf8_; }

private:
    // The next line when its end is in the buffer (the common case, inline).
    bool NextInBuffer(std::string_view& line)
    {
        const char* start = data_ + pos_;
        size_t length;
        if (pos_ < markedEnd_ && pos_ >= marked_ && NextMarkedLf(length)) {
            // Found in the LF marks of the stretch.
        } else {
            const size_t available = end_ - pos_;
            const void* lf = std::memchr(start + scanned_, '\n', available - scanned_);
            if (!lf)
                return false;
            length = static_cast<size_t>(static_cast<const char*>(lf) - start);
        }
        pos_ += length + 1;
        if (checkUtf8_) {
            if (pos_ > checked_)
                CheckUpTo(pos_);
        } else if (markLines_ && pos_ > markedEnd_) {
            MarkUpTo(pos_);
        }
        scanned_ = 0;
        if (length > 0 && start[length - 1] == '\r')
            --length;
        line = std::string_view(start, length);
        return true;
    }
    // The length of the line at pos_ from the LF marks; false when they
    // hold no LF after pos_.
    bool NextMarkedLf(size_t& length) const
    {
        const size_t rel = pos_ - marked_;
        size_t word = rel >> 6;
        const size_t words = (markedEnd_ - marked_ + 63) >> 6;
        std::uint64_t bits = lineEnds_[word] & (~std::uint64_t(0) << (rel & 63));
        while (bits == 0) {
            if (++word >= words)
                return false;
            bits = lineEnds_[word];
        }
        length = marked_ + (word << 6) + static_cast<size_t>(std::countr_zero(bits)) - pos_;
        return true;
    }
    void ForgetMarks() { marked_ = markedEnd_ = 0; }
    bool NextAfterFill(std::string_view& line);
    bool Fill();
    void CheckUpTo(size_t lineEnd);
    // Marks the LFs of the next stretch without a check.
    void MarkUpTo(size_t lineEnd);
    // Where the stretch handled in one go from lineEnd ends.
    size_t StretchEnd(size_t lineEnd) const;
    void NewBuffer(size_t bytes);
    void UseText(std::string text);
    void SkipByteOrderMark();

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_; // file mode: [pos_, end_) holds unread bytes
    size_t capacity_ = 0;
    std::string text_; // memory mode: the whole text
    bool memory_ = false;
    const char* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    size_t bufferOffset_ = 0; // file mode: the file offset of buffer_[0]
    size_t scanned_ = 0; // bytes after pos_ known to hold no LF
    size_t checked_ = 0; // bytes before this offset checked for UTF-8
    // The LFs of a stretch of the buffer are marked in one vector pass
    // (by the UTF-8 check where it runs, else by MarkUpTo), so that finding
    // the lines there costs no search per line: bit i of lineEnds_ is set
    // when byte marked_ + i is an LF, for [marked_, markedEnd_).
    std::vector<std::uint64_t> lineEnds_;
    size_t marked_ = 0;
    size_t markedEnd_ = 0;
    bool markLines_ = false; // where the vector pass is available
    bool checkUtf8_ = false;
    bool notUtf8_ = false;
    bool eof_ = false;
    bool decoded_ = false;
    size_t sizeHint_ = 0;
};

// True when the bytes hold no byte of 0x80 or more.
bool IsAscii(std::string_view bytes);

// The same answer as IsValidUtf8, found faster for text that is mostly ASCII.
bool IsValidUtf8ByRuns(std::string_view text);

// The line as UTF-8: unchanged when valid, else taken as Windows-1252.
std::string DecodeLine(std::string_view line);

} // namespace sd
