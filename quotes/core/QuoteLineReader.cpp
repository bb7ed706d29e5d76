#include "QuoteLineReader.h"

#include "common/core/FileUtils.h"
#include "platform/core/LargeBlockAllocator.h"
#include "platform/core/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SD_UTF8_AVX2 1
#endif

namespace sd {
namespace {

constexpr size_t kBlockSize = 256 << 10;
// Buffers from this size up are mapped ahead of the reads.
constexpr size_t kPrefaultFrom = 64 << 10;
// How far ahead of the reader the UTF-8 check runs at a time.
constexpr size_t kCheckStretch = 32 << 10;

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

// Opens a regular file for reading; -1 otherwise. O_NONBLOCK keeps the open
// itself from waiting on a pipe, which is refused right after.
int OpenRegularFile(const std::string& path, struct stat& st)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The offset of the first byte from 0x80 up in p[from, n); n when none.
size_t FindHighByte(const char* p, size_t from, size_t n)
{
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const int mask
            = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (const std::uint64_t high = word & 0x8080808080808080ULL) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                       : std::countl_zero(high);
            return i + static_cast<size_t>(bit) / 8;
        }
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return i;
    return n;
}

// The check one sequence at a time, for machines without AVX2: ASCII is
// skipped sixteen bytes at a time, each sequence from 0x80 up is checked in
// place (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8BySequences(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        i = FindHighByte(text.data(), i, n);
        if (i >= n)
            return true;
        const unsigned lead = p[i];
        auto continuation = [&](size_t k) { return (p[i + k] & 0xC0) == 0x80; };
        if (lead < 0xC2) {
            return false;
        } else if (lead < 0xE0) {
            if (i + 1 >= n || !continuation(1))
                return false;
            i += 2;
        } else if (lead < 0xF0) {
            if (i + 2 >= n || !continuation(1) || !continuation(2)
                || (lead == 0xE0 && p[i + 1] < 0xA0) || (lead == 0xED && p[i + 1] > 0x9F))
                return false;
            i += 3;
        } else if (lead < 0xF5) {
            if (i + 3 >= n || !continuation(1) || !continuation(2) || !continuation(3)
                || (lead == 0xF0 && p[i + 1] < 0x90) || (lead == 0xF4 && p[i + 1] > 0x8F))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
}

#if SD_UTF8_AVX2
// The whole block checked 32 bytes at a time without decoding, by the
// lookup method of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021). Each byte pair is classified by three
// 16-entry tables (high nibble of the first byte, its low nibble, high
// nibble of the second); a bit left set in all three names an error. The
// third and fourth bytes of long sequences are matched against their leads
// two and three bytes back. An all-ASCII vector costs one test.
namespace utf8 {

constexpr char kTooShort = 1 << 0; // lead, then no continuation
constexpr char kTooLong = 1 << 1; // ASCII, then a continuation
constexpr char kOverlong3 = 1 << 2; // E0 80..9F
constexpr char kTooLarge = 1 << 3; // F4 90..BF, F5.. 90..BF
constexpr char kSurrogate = 1 << 4; // ED A0..BF
constexpr char kOverlong2 = 1 << 5; // C0, C1
constexpr char kTooLarge1000 = 1 << 6; // F5.. 80..8F
constexpr char kOverlong4 = 1 << 6; // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7); // two continuations
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

struct State {
    __m256i error;
    __m256i previous;
    __m256i incomplete; // a lead too near the end of the previous vector
};

// input shifted right by N bytes, with the last N bytes of previous in front.
#define SD_UTF8_PREV(input, previous, n)                                                           \
    _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - (n))

__attribute__((target("avx2"))) inline __m256i Table(char a0, char a1, char a2, char a3, char a4,
    char a5, char a6, char a7, char a8, char a9, char a10, char a11, char a12, char a13, char a14,
    char a15)
{
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
        a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The check of one vector, whatever it holds.
__attribute__((target("avx2"))) inline void CheckAny(__m256i input, State& s)
{
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = SD_UTF8_PREV(input, s.previous, 1);
    const __m256i byte1High = _mm256_shuffle_epi8(
        Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
            kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
            kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        _mm256_and_si256(_mm256_srli_epi16(prev1, 4), lowNibble));
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i byte1Low = _mm256_shuffle_epi8(
        Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
            kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
            kLarge | kSurrogate, kLarge, kLarge),
        _mm256_and_si256(prev1, lowNibble));
    constexpr char kCont = kTooLong | kOverlong2 | kTwoConts;
    const __m256i byte2High = _mm256_shuffle_epi8(
        Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
            kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
            kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort),
        _mm256_and_si256(_mm256_srli_epi16(input, 4), lowNibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    // Bytes two or three after a lead of three or four bytes must be
    // continuations; there the tables alone say "two continuations".
    const __m256i third = _mm256_subs_epu8(
        SD_UTF8_PREV(input, s.previous, 2), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(
        SD_UTF8_PREV(input, s.previous, 3), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i expected = _mm256_and_si256(
        _mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    s.error = _mm256_or_si256(s.error, _mm256_xor_si256(expected, special));
    // A lead in the last three bytes whose sequence goes on past them.
    const __m256i maxValue = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
        static_cast<char>(0xDF), static_cast<char>(0xBF));
    s.incomplete = _mm256_subs_epu8(input, maxValue);
    s.previous = input;
}

// The check of one vector, quick for ASCII.
__attribute__((target("avx2"))) inline void Check(__m256i input, State& s)
{
    if (_mm256_movemask_epi8(input) == 0) {
        s.error = _mm256_or_si256(s.error, s.incomplete);
        s.previous = input;
        return;
    }
    CheckAny(input, s);
}

#undef SD_UTF8_PREV

__attribute__((target("avx2"))) bool IsValid(std::string_view text)
{
    State s { _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256() };
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 64; p += 64, n -= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            // Plain text: only a sequence cut at the previous vector's end can fail.
            s.error = _mm256_or_si256(s.error, s.incomplete);
            s.incomplete = _mm256_setzero_si256();
            s.previous = b;
            continue;
        }
        Check(a, s);
        Check(b, s);
    }
    for (; n >= 32; p += 32, n -= 32)
        Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), s);
    if (n > 0) {
        // The rest padded with NULs, which end any sequence still open.
        alignas(32) char last[32] = {};
        std::memcpy(last, p, n);
        Check(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)), s);
    }
    s.error = _mm256_or_si256(s.error, s.incomplete);
    return _mm256_testz_si256(s.error, s.error) != 0;
}

// The LF bits of 64 bytes.
__attribute__((target("avx2"))) inline std::uint64_t LineEndBits(__m256i a, __m256i b)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)));
    return low | (std::uint64_t(high) << 32);
}

__attribute__((target("avx2"))) inline void CheckMarking(
    __m256i a, __m256i b, State& s, std::uint64_t& lineEnds)
{
    lineEnds = LineEndBits(a, b);
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
        s.error = _mm256_or_si256(s.error, s.incomplete);
        s.incomplete = _mm256_setzero_si256();
        s.previous = b;
        return;
    }
    Check(a, s);
    Check(b, s);
}

// IsValid that also marks the LFs: bit i of lineEnds[i / 64] is set when
// text[i] is one (lineEnds holds (text.size() + 63) / 64 words).
__attribute__((target("avx2"))) bool IsValidMarkingLines(
    std::string_view text, std::uint64_t* lineEnds)
{
    State s { _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256() };
    const char* p = text.data();
    size_t n = text.size();
    // 128 bytes at a time, either skipped as ASCII or checked whole without
    // a test per vector: in text with an accent every line or so, "is this
    // vector ASCII" comes out at random, and its mispredicted branches cost
    // more than checking the vectors.
    for (; n >= 128; p += 128, n -= 128) {
        const auto* v = reinterpret_cast<const __m256i*>(p);
        const __m256i a = _mm256_loadu_si256(v);
        const __m256i b = _mm256_loadu_si256(v + 1);
        const __m256i c = _mm256_loadu_si256(v + 2);
        const __m256i d = _mm256_loadu_si256(v + 3);
        *lineEnds++ = LineEndBits(a, b);
        *lineEnds++ = LineEndBits(c, d);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_movemask_epi8(any) == 0) {
            s.error = _mm256_or_si256(s.error, s.incomplete);
            s.incomplete = _mm256_setzero_si256();
            s.previous = d;
            continue;
        }
        CheckAny(a, s);
        CheckAny(b, s);
        CheckAny(c, s);
        CheckAny(d, s);
    }
    for (; n >= 64; p += 64, n -= 64)
        CheckMarking(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), s, *lineEnds++);
    if (n > 0) {
        // The rest padded with NULs, which end any sequence still open and
        // mark no LF.
        alignas(32) char last[64] = {};
        std::memcpy(last, p, n);
        CheckMarking(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(last + 32)), s, *lineEnds);
    }
    s.error = _mm256_or_si256(s.error, s.incomplete);
    return _mm256_testz_si256(s.error, s.error) != 0;
}

// Only the LF marks of IsValidMarkingLines.
__attribute__((target("avx2"))) void MarkLines(std::string_view text, std::uint64_t* lineEnds)
{
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 64; p += 64, n -= 64)
        *lineEnds++ = LineEndBits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    if (n > 0) {
        alignas(32) char last[64] = {};
        std::memcpy(last, p, n);
        *lineEnds = LineEndBits(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(last + 32)));
    }
}

} // namespace utf8

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

bool CanMarkLines()
{
#if SD_UTF8_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

} // namespace

bool IsAscii(std::string_view bytes)
{
    // Eight bytes at a time: this test runs over every line of a book.
    const char* p = bytes.data();
    size_t n = bytes.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n)
        any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080ULL) == 0;
}

bool IsValidUtf8ByRuns(std::string_view text)
{
#if SD_UTF8_AVX2
    if (HasAvx2())
        return utf8::IsValid(text);
#endif
    return IsValidUtf8BySequences(text);
}

std::string DecodeLine(std::string_view line)
{
    if (IsValidUtf8ByRuns(line))
        return std::string(line);
    return Cp1252ToUtf8(line);
}

QuoteLineReader::~QuoteLineReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool QuoteLineReader::Open(const std::string& path)
{
    struct stat st { };
    fd_ = OpenRegularFile(path, st);
    if (fd_ < 0)
        return false;
    path_ = path;
    markLines_ = CanMarkLines();
    sizeHint_ = static_cast<size_t>(st.st_size);
    // Small files get a small buffer; large ones are read in blocks.
    capacity_ = std::clamp<size_t>(static_cast<size_t>(st.st_size) + 1, 4096, kBlockSize);
    NewBuffer(capacity_);
    data_ = buffer_.get();
    Fill();
    const std::string_view head(data_, end_);
    if (StartsWith(head, "\xFF\xFE") || StartsWith(head, "\xFE\xFF")) {
        if (!DecodeWhole())
            UseText({}); // cannot be read again: it reads as empty
        return true;
    }
    SkipByteOrderMark();
    return true;
}

void QuoteLineReader::OpenBytes(std::string_view bytes)
{
    markLines_ = CanMarkLines();
    if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
        UseText(DecodeTextBytes(bytes));
        decoded_ = true;
        return;
    }
    UseText(std::string(bytes));
    SkipByteOrderMark();
}

void QuoteLineReader::UseText(std::string text)
{
    memory_ = true;
    ForgetMarks();
    buffer_.reset();
    capacity_ = 0;
    text_ = std::move(text);
    data_ = text_.data();
    pos_ = 0;
    end_ = text_.size();
    scanned_ = 0;
    checked_ = 0;
    eof_ = true;
}

void QuoteLineReader::NewBuffer(size_t bytes)
{
    buffer_.reset(new char[bytes]);
    // A block this size is mapped on its own, on fresh pages; mapping them in
    // one call costs far less than a fault per page during the reads.
    if (bytes >= kPrefaultFrom)
        PrefaultLargeBlock(buffer_.get(), bytes);
}

void QuoteLineReader::SkipByteOrderMark()
{
    if (StartsWith(std::string_view(data_ + pos_, end_ - pos_), "\xEF\xBB\xBF"))
        pos_ += 3;
}

bool QuoteLineReader::Fill()
{
    if (memory_ || eof_ || fd_ < 0) {
        eof_ = true;
        return false;
    }
    ForgetMarks();
    if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        bufferOffset_ += pos_;
        end_ -= pos_;
        checked_ = checked_ > pos_ ? checked_ - pos_ : 0;
        pos_ = 0;
    }
    if (end_ == capacity_) {
        // One line fills the buffer: make room for more of it.
        const size_t grown = capacity_ * 2;
        std::unique_ptr<char[]> old = std::move(buffer_);
        NewBuffer(grown);
        std::memcpy(buffer_.get(), old.get(), end_);
        capacity_ = grown;
    }
    data_ = buffer_.get();
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of the file, or a read error, which ends the reading the same way.
        eof_ = true;
        return false;
    }
}

bool QuoteLineReader::NextAfterFill(std::string_view& line)
{
    for (;;) {
        scanned_ = end_ - pos_;
        if (!Fill()) {
            if (pos_ == end_)
                return false;
            const char* start = data_ + pos_;
            size_t length = end_ - pos_;
            pos_ = end_;
            if (checkUtf8_ && pos_ > checked_)
                CheckUpTo(pos_);
            scanned_ = 0;
            if (start[length - 1] == '\r')
                --length;
            line = std::string_view(start, length);
            return true;
        }
        if (NextInBuffer(line))
            return true;
    }
}

void QuoteLineReader::SkipToLineStarting(char c)
{
    // pos_ is at the start of a line throughout.
    scanned_ = 0;
    for (;;) {
        if (pos_ < end_ && data_[pos_] == c)
            return;
        for (size_t from = pos_ + 1; from < end_;) {
            const void* hit = std::memchr(data_ + from, c, end_ - from);
            if (!hit)
                break;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data_);
            if (data_[at - 1] == '\n') {
                pos_ = at;
                return;
            }
            from = at + 1;
        }
        // No line in the buffer begins with c: only its last line, which
        // may go on in the next block, is kept.
        if (pos_ < end_)
            if (const void* lf = ::memrchr(data_ + pos_, '\n', end_ - pos_))
                pos_ = static_cast<size_t>(static_cast<const char*>(lf) - data_) + 1;
        if (!Fill()) {
            pos_ = end_;
            return;
        }
    }
}

size_t QuoteLineReader::StretchEnd(size_t lineEnd) const
{
    // The stretch ends after its last LF, and is short enough to stay in the
    // cache for the line search and the copy that follow.
    const size_t window = std::min(end_, lineEnd + kCheckStretch);
    if (lineEnd < window) {
        const void* last = ::memrchr(data_ + lineEnd, '\n', window - lineEnd);
        if (last)
            return static_cast<size_t>(static_cast<const char*>(last) - data_) + 1;
    }
    return lineEnd;
}

void QuoteLineReader::MarkUpTo(size_t lineEnd)
{
#if SD_UTF8_AVX2
    const size_t upTo = StretchEnd(lineEnd);
    const size_t words = (upTo - lineEnd + 63) / 64;
    if (lineEnds_.size() < words)
        lineEnds_.resize(words);
    utf8::MarkLines(std::string_view(data_ + lineEnd, upTo - lineEnd), lineEnds_.data());
    marked_ = lineEnd;
    markedEnd_ = upTo;
#else
    (void)lineEnd;
#endif
}

void QuoteLineReader::CheckUpTo(size_t lineEnd)
{
    // The lines of the next stretch are checked in one go: far cheaper than
    // a check per line.
    const size_t upTo = StretchEnd(lineEnd);
    const std::string_view bytes(data_ + checked_, upTo - checked_);
#if SD_UTF8_AVX2
    if (HasAvx2()) {
        const size_t words = (bytes.size() + 63) / 64;
        if (lineEnds_.size() < words)
            lineEnds_.resize(words);
        if (!utf8::IsValidMarkingLines(bytes, lineEnds_.data()))
            notUtf8_ = true;
        marked_ = checked_;
        markedEnd_ = upTo;
        checked_ = upTo;
        return;
    }
#endif
    if (!IsValidUtf8ByRuns(bytes))
        notUtf8_ = true;
    checked_ = upTo;
}

bool QuoteLineReader::Rewind()
{
    ForgetMarks();
    scanned_ = 0;
    checked_ = 0;
    if (memory_) {
        pos_ = 0;
        if (!decoded_)
            SkipByteOrderMark();
        return true;
    }
    if (fd_ >= 0 && bufferOffset_ == 0) {
        // The buffer still holds the file from its start: no need to read
        // it again (a percent-format book rewinds after its first quote).
        pos_ = 0;
        SkipByteOrderMark();
        return true;
    }
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        return false;
    bufferOffset_ = 0;
    pos_ = end_ = 0;
    eof_ = false;
    Fill();
    SkipByteOrderMark();
    return true;
}

bool QuoteLineReader::DecodeWhole()
{
    std::string bytes;
    if (memory_) {
        bytes = std::move(text_);
    } else if (!ReadFileBytes(path_, bytes)) {
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    UseText(DecodeTextBytes(bytes));
    decoded_ = true;
    checkUtf8_ = false;
    notUtf8_ = false;
    return true;
}

} // namespace sd
