/*
 * Keeps the log file and its in-memory counters in step: every write and every read-back updates
 * the byte and line counts, the last line and the start-banner offsets, and passes each line to
 * the window hooks. Open and each successful trim reread the whole file through ReadExistingLog,
 * which rebuilds every counter from the file and then runs the size check. A trim closes the file,
 * archives it, rewrites the log from an offset chosen by TrimIfNeeded and reopens it, which may
 * trim again; trimDepth_ and trimFailed_ bound that chain.
 */
#include "builder/core/KOtlog.h"

#include "builder/core/BuilderFileUtils.h"
#include "common/core/FileUtils.h"
#include "common/core/FormText.h"
#include "platform/core/SafeFile.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr const char* kDateFormat = "%A %B %d, %Y at %I:%M %p";
// A trim reopens the log and may trim again while the kept part still
// reaches the limit; every round shrinks the log, this only bounds the depth.
constexpr int kMaxNestedTrims = 16;

// One read-back piece as the C library's line read into a 2023-byte buffer
// gives it: up to and including LF, at most kReadPieceBytes bytes. False when
// the read met the end of the file; that piece is not used.
bool ReadPiece(std::FILE* file, std::string& piece)
{
    // A line longer than kReadPieceBytes comes back as several pieces, each counted as a line;
    // trailing bytes without LF are dropped, because the false result ends the callers' loops.
    piece.clear();
    while (piece.size() < TKOtlog::kReadPieceBytes) {
        const int c = std::getc(file);
        if (c == EOF)
            return false;
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            return true;
    }
    return true;
}

// Removes trailing bytes 0..13 (CR and LF among them).
void StripLineEnd(std::string& line)
{
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 13)
        line.pop_back();
}

} // namespace

TKOtlog::TKOtlog()
{
    Reset();
}

TKOtlog::~TKOtlog()
{
    Shutdown();
}

void TKOtlog::Reset()
{
    Close();
    shutDown_ = false;
    maxSize_ = 100000;
    trimMode_ = 3;
    byteCount_ = 0;
    lineCount_ = 0;
    lastLine_.clear();
    firstBanner_ = secondBanner_ = lastBanner_ = previousBanner_ = -1;
    trimFailed_ = false;
    ClearWindows();
}

void TKOtlog::Shutdown()
{
    // A second call, such as the destructor's after an explicit Shutdown, returns here and writes
    // no second end banner.
    if (shutDown_)
        return;
    shutDown_ = true;
    DetachWindows();
    WriteEndBanner();
    Close();
}

bool TKOtlog::Open(const std::string& fileName, bool append)
{
    Close();
    fileName_ = fileName;
    append_ = append;
    trimFailed_ = false;
    return OpenFile(true);
}

bool TKOtlog::OpenFile(bool checkSize)
{
    Close();
    if (fileName_.empty() || fileName_.find('\0') != std::string::npos)
        return false;
    // "e": the runner's children do not inherit the log.
    file_ = std::fopen(fileName_.c_str(), append_ ? "a+be" : "w+be");
    if (!file_)
        return false;
    checkSizeOnRead_ = checkSize;
    ReadExistingLog();
    checkSizeOnRead_ = true;
    return true;
}

void TKOtlog::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool TKOtlog::ReadExistingLog()
{
    if (!file_)
        return false;
    // All counters and banner offsets are rebuilt from the file's bytes, so they match a log that
    // was trimmed or changed since the last read.
    byteCount_ = 0;
    lineCount_ = 0;
    lastLine_.clear();
    firstBanner_ = secondBanner_ = lastBanner_ = previousBanner_ = -1;
    ClearWindows();
    BeginWindowsUpdate();

    ::fseeko(file_, 0, SEEK_SET);
    std::string line;
    std::string last;
    while (ReadPiece(file_, line)) {
        // The byte where this piece starts, which a start banner found here records; for example,
        // after pieces of 40 and 62 bytes the third starts at 102.
        const std::int64_t offset = byteCount_;
        byteCount_ += static_cast<std::int64_t>(line.size());
        ++lineCount_;
        StripLineEnd(line);
        CheckStartBannerLine(line, offset);
        AddWindowLine(line);
        last.swap(line);
    }
    // The loop ended on end of file, so the flags are cleared; the seek that follows is the
    // positioning call the C library requires between reading and writing one stream.
    std::clearerr(file_);
    ::fseeko(file_, 0, SEEK_END);
    EndWindowsUpdate();
    lastLine_ = last;
    if (checkSizeOnRead_)
        TrimIfNeeded(false, trimMode_);
    return true;
}

void TKOtlog::WriteStartBanner(const std::string& text)
{
    const std::string date = FormatLogDate();
    RecordBannerPosition(byteCount_);
    WriteLine(std::string(kStartBannerPrefix) + text + " on " + date + " ] :::", true);
}

void TKOtlog::WriteEndBanner()
{
    // The CR LF in the text plus WriteLine's own CR LF leave an empty line after the banner.
    WriteLine("::: [ Program ends on " + FormatLogDate() + " ] :::\r\n", true);
}

void TKOtlog::WriteLine(const std::string& text, bool flushAndCheck)
{
    if (!file_)
        return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fwrite("\r\n", 1, 2, file_);
    byteCount_ += static_cast<std::int64_t>(text.size()) + 2;
    ++lineCount_;
    if (flushAndCheck)
        std::fflush(file_);
    AddWindowLine(text);
    if (flushAndCheck)
        TrimIfNeeded(false, trimMode_);
}

void TKOtlog::WriteMarkedEntry(const std::string& text)
{
    std::string line = "*** [ " + FormatLogDate();
    if (!text.empty())
        line += " : " + text;
    line += " ] ***";
    WriteLine(line, true);
}

void TKOtlog::Flush()
{
    if (file_)
        std::fflush(file_);
}

void TKOtlog::ClearLog()
{
    // Opening with append false truncates the file ("w+"); the stored flag is put back so later
    // reopens, such as the one after a trim, append again.
    const bool append = append_;
    Close();
    Open(fileName_, false);
    append_ = append;
}

void TKOtlog::TrimNow()
{
    // Mode 0 leaves cut at -1, so TrimKeepTail archives the log and writes nothing into the
    // replacement; force skips the size limit and the failure and depth guards.
    TrimIfNeeded(true, 0);
}

void TKOtlog::CheckStartBannerLine(const std::string& line, std::int64_t offset)
{
    if (line.starts_with(kStartBannerPrefix))
        RecordBannerPosition(offset);
}

void TKOtlog::RecordBannerPosition(std::int64_t offset)
{
    // Example: banners read at offsets 0, 500 and 900 leave first 0, second 500, previous 500 and
    // last 900.
    previousBanner_ = lastBanner_;
    lastBanner_ = offset;
    if (secondBanner_ == -1 && firstBanner_ != -1)
        secondBanner_ = offset;
    if (firstBanner_ == -1)
        firstBanner_ = offset;
}

std::string TKOtlog::FormatLogDate() const
{
    std::string date;
    FormatNow(date, kDateFormat);
    return date;
}

bool TKOtlog::TrimIfNeeded(bool force, std::int32_t mode)
{
    if (!file_ || byteCount_ == 0 || (!force && byteCount_ < maxSize_))
        return false;
    // Automatic trims stop after a failure until the next Open, and a reopen-and-trim chain stops
    // at kMaxNestedTrims levels.
    if (!force && (trimFailed_ || trimDepth_ >= kMaxNestedTrims))
        return false;
    Close();
    // Example with byteCount_ 120000, half 60000: mode 3 with lastBanner_ 80000 becomes rule 13,
    // keeping from the first start banner after byte 60000; with lastBanner_ 50000 and
    // previousBanner_ 30000 it falls through 4 and 5 to rule 2, cutting at 60000 and dropping the
    // partial line there.
    const std::int64_t half = byteCount_ / 2;
    std::int64_t cut = -1;
    bool dropFirstLine = false;
    bool seekBanner = false;

    int rule = mode;
    if (rule == 1)
        rule = secondBanner_ >= 0 ? 10 : 3;
    if (rule == 3)
        rule = half < lastBanner_ ? 13 : 4;
    if (rule == 4)
        rule = half <= lastBanner_ ? 14 : 5;
    if (rule == 5)
        rule = half <= previousBanner_ ? 15 : 2;
    switch (rule) {
    case 0:
        break;
    case 10:
        cut = secondBanner_;
        break;
    case 13:
        cut = half;
        seekBanner = true;
        break;
    case 14:
        cut = lastBanner_;
        break;
    case 15:
        cut = previousBanner_;
        break;
    default:
        cut = half;
        dropFirstLine = true;
        break;
    }
    ++trimDepth_;
    const bool result = TrimKeepTail(fileName_, cut, dropFirstLine, seekBanner);
    --trimDepth_;
    return result;
}

bool TKOtlog::TrimKeepTail(
    const std::string& fileName, std::int64_t cut, bool dropFirstLine, bool seekBanner)
{
    if (fileName.empty())
        return false;
    Close();
    const std::string copy = fileName + ".tmpbak";
    const std::string archive = fileName + ".old";

    if (!CopyFileByPath(fileName, copy)) {
        ReopenAfterFailedTrim();
        return false;
    }
    // The archive gets the whole former log before anything is cut, so no
    // failure below can lose the part that is cut off.
    if (!CopyFileBytes(copy, archive)) {
        DeleteFileByPath(copy);
        ReopenAfterFailedTrim();
        return false;
    }

    const bool kept = sd::ReplaceFileWith(fileName, [&](int fd) {
        if (cut < 0)
            return true;
        std::FILE* from = std::fopen(copy.c_str(), "rbe");
        if (!from)
            return false;
        bool ok = ::fseeko(from, static_cast<off_t>(cut), SEEK_SET) == 0;
        bool seeking = seekBanner;
        bool dropping = dropFirstLine;
        std::string line;
        std::string out;
        while (ok && ReadPiece(from, line)) {
            // Each kept piece is written stripped plus CR LF, so all line ends become CR LF and a
            // line split into pieces comes out as several lines.
            StripLineEnd(line);
            if (seeking) {
                if (!line.starts_with(kStartBannerPrefix))
                    continue;
                seeking = false;
            }
            if (dropping) {
                dropping = false;
                continue;
            }
            out += line;
            out += "\r\n";
            if (out.size() >= 65536) {
                ok = sd::WriteAllToFd(fd, out);
                out.clear();
            }
        }
        std::fclose(from);
        return ok && sd::WriteAllToFd(fd, out);
    });
    DeleteFileByPath(copy);
    if (!kept) {
        ReopenAfterFailedTrim();
        return false;
    }
    // Rereads the cut log, which resets the counters and may trim again while the kept tail still
    // reaches the limit.
    OpenFile(true);
    return true;
}

void TKOtlog::ReopenAfterFailedTrim()
{
    // Set before OpenFile so no automatic trim runs until the next Open; OpenFile(false) also
    // skips the size check on this reread.
    trimFailed_ = true;
    OpenFile(false);
}

// ---- TKOtlog_Memo --------------------------------------------------------------

TKOtlog_Memo::TKOtlog_Memo()
{
    memo_ = nullptr;
    richEdit_ = nullptr;
    // Runs Reset again now that virtual calls reach this class's hooks; both windows are still
    // null here.
    Reset();
}

void TKOtlog_Memo::BeginWindowsUpdate()
{
    if (memo_)
        memo_->BeginUpdate();
    if (richEdit_)
        richEdit_->BeginUpdate();
}

void TKOtlog_Memo::AddWindowLine(const std::string& line)
{
    if (memo_)
        memo_->AddLine(line);
    if (richEdit_)
        richEdit_->AddLine(line);
}

void TKOtlog_Memo::EndWindowsUpdate()
{
    if (memo_)
        memo_->EndUpdate();
    if (richEdit_)
        richEdit_->EndUpdate();
}

void TKOtlog_Memo::ClearWindows()
{
    if (memo_)
        memo_->Clear();
    if (richEdit_)
        richEdit_->Clear();
}

void TKOtlog_Memo::DetachWindows()
{
    memo_ = nullptr;
    richEdit_ = nullptr;
}
