#pragma once
// The operations log: a text file of CR LF-ended lines that marks the start
// and end of every program run with banner lines and stays below a size
// limit by cutting off its older part, which goes to an archive beside it.
//
//   start banner  "::: [ Starting <text> on <date> ] :::"
//   end banner    "::: [ Program ends on <date> ] :::", then an empty line
//   marked entry  "*** [ <date> ] ***" or "*** [ <date> : <text> ] ***"
//   plain line    the caller's text, bytes unchanged
//
// Dates are the local time (clock service) as "%A %B %d, %Y at %I:%M %p" in
// the C locale, whatever the user's locale. Side files are named by
// appending to the log's path: ".old", the archive, to which every trim
// appends the whole log as it was before the trim (oldest first); ".tmpbak",
// a copy that exists only during a trim.
//
// Trimming: once the byte count reaches the size limit the log is cut by the
// trim mode (TrimIfNeeded). The archive receives the pre-trim log before the
// log itself is cut, and the cut log is written through the crash-safe
// writer, so a trim that fails at any step loses nothing: the log stays as it
// was and is trimmed again at the next start.
//
// A log whose file cannot be opened drops every line. Window operations are
// hooks that do nothing here; TKOtlog_Memo mirrors lines into up to two
// windows. GUI thread only; no locks.

#include <cstdint>
#include <cstdio>
#include <string>

class TKOtlog {
public:
    // The bytes at the start of a start-banner line.
    static constexpr const char* kStartBannerPrefix = "::: [ Starting ";
    // One read-back piece holds at most this many bytes (line end included).
    static constexpr size_t kReadPieceBytes = 2022;

    TKOtlog();
    // Shutdown with this class's window operations: the end banner reaches
    // the file only, never a window.
    virtual ~TKOtlog();
    TKOtlog(const TKOtlog&) = delete;
    TKOtlog& operator=(const TKOtlog&) = delete;

    // The initial state (file closed, limit 100000, mode 3, counts 0, banner
    // offsets -1), then ClearWindows. The file name and mode stay.
    virtual void Reset();
    // Once: DetachWindows, WriteEndBanner, Close.
    virtual void Shutdown();
    // Opens the file for appending ("a+b") or empty ("w+b") and reads it back
    // (ReadExistingLog, which may trim at once). False when it cannot be opened.
    virtual bool Open(const std::string& fileName, bool append);
    virtual void Close();
    // Reads the open file back: byte and line counts, banner offsets, the
    // lines into the windows; bytes after the last line end are ignored. Then
    // the size check. False without an open file.
    virtual bool ReadExistingLog();
    virtual void SetMaxSize(std::int32_t bytes) { maxSize_ = bytes; }
    virtual void SetTrimMode(std::int32_t mode) { trimMode_ = mode; }
    virtual void WriteStartBanner(const std::string& text);
    virtual void WriteEndBanner();
    // One line and CR LF; with flushAndCheck the file is flushed and the size
    // checked. Without an open file nothing happens, not even in the windows.
    virtual void WriteLine(const std::string& text, bool flushAndCheck);
    virtual void WriteMarkedEntry(const std::string& text);
    virtual void Flush();
    // Empties the file and the windows (no banner); later lines are appended.
    virtual void ClearLog();
    // The whole log goes to the archive and the log starts empty.
    virtual void TrimNow();

    virtual void BeginWindowsUpdate() { }
    virtual void AddWindowLine(const std::string& /*line*/) { }
    virtual void EndWindowsUpdate() { }
    virtual void ClearWindows() { }
    virtual void DetachWindows() { }

    // Records the offset when the line begins with kStartBannerPrefix.
    virtual void CheckStartBannerLine(const std::string& line, std::int64_t offset);
    virtual void RecordBannerPosition(std::int64_t offset);

    std::string FormatLogDate() const;

    // Trims when forced, or when the byte count has reached the limit:
    //   mode 0  the whole log goes
    //   mode 1  from the second start banner (else as 3)
    //   mode 2  from the middle, its first (partial) line dropped
    //   mode 3  from the first start banner after the middle (else as 4)
    //   mode 4  from the last start banner when at or after the middle (else as 5)
    //   mode 5  from the previous start banner when at or after the middle (else as 2)
    //   other   as 2
    // True when the log was cut.
    bool TrimIfNeeded(bool force, std::int32_t mode);
    // Keeps the log from byte `cut` on (cut < 0: nothing) as described for
    // TrimIfNeeded, archiving the former log first. True when the log was cut.
    bool TrimKeepTail(
        const std::string& fileName, std::int64_t cut, bool dropFirstLine, bool seekBanner);

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& FileName() const { return fileName_; }
    const std::string& LastLine() const { return lastLine_; }
    bool AppendMode() const { return append_; }
    std::int32_t MaxSize() const { return maxSize_; }
    std::int32_t TrimMode() const { return trimMode_; }
    std::int64_t ByteCount() const { return byteCount_; }
    std::int32_t LineCount() const { return lineCount_; }
    std::int64_t FirstBanner() const { return firstBanner_; }
    std::int64_t SecondBanner() const { return secondBanner_; }
    std::int64_t LastBanner() const { return lastBanner_; }
    std::int64_t PreviousBanner() const { return previousBanner_; }
    bool IsShutDown() const { return shutDown_; }

private:
    // Opens fileName_ in the stored mode and reads it back; the size check
    // runs only when checkSize is set.
    bool OpenFile(bool checkSize);
    // Reopens after a failed trim, without another trim in this run.
    void ReopenAfterFailedTrim();

    std::FILE* file_ = nullptr;
    std::int32_t maxSize_ = 100000;
    std::string lastLine_;
    bool append_ = false;
    std::string fileName_;
    std::int64_t byteCount_ = 0;
    std::int64_t firstBanner_ = -1;
    std::int64_t secondBanner_ = -1;
    std::int64_t lastBanner_ = -1;
    std::int64_t previousBanner_ = -1;
    std::int32_t trimMode_ = 3;
    std::int32_t lineCount_ = 0;
    bool shutDown_ = false;
    // Set when a trim failed: automatic trims wait for the next Open.
    bool trimFailed_ = false;
    // Cleared while a failed trim reopens the log.
    bool checkSizeOnRead_ = true;
    // Trims running now: a trim reopens the log, which may trim again.
    int trimDepth_ = 0;
};

// One window a log mirrors its lines into. Updates may nest; an end without
// a begin is ignored.
class TKOtlogWindow {
public:
    virtual ~TKOtlogWindow() = default;
    virtual void BeginUpdate() = 0;
    virtual void AddLine(const std::string& line) = 0;
    virtual void EndUpdate() = 0;
    virtual void Clear() = 0;
};

// The log with its lines mirrored into a memo window and a rich-edit window,
// either of which may be absent. The log never owns a window; a window must
// be detached (or outlive the log's use of it).
class TKOtlog_Memo : public TKOtlog {
public:
    TKOtlog_Memo();
    ~TKOtlog_Memo() override = default;

    void SetMemoWindow(TKOtlogWindow* window) { memo_ = window; }
    void SetRichEditWindow(TKOtlogWindow* window) { richEdit_ = window; }
    TKOtlogWindow* MemoWindow() const { return memo_; }
    TKOtlogWindow* RichEditWindow() const { return richEdit_; }

    void ClearLog() override { TKOtlog::ClearLog(); }
    void TrimNow() override { TKOtlog::TrimNow(); }
    void BeginWindowsUpdate() override;
    void AddWindowLine(const std::string& line) override;
    void EndWindowsUpdate() override;
    void ClearWindows() override;
    void DetachWindows() override;

private:
    TKOtlogWindow* memo_ = nullptr;
    TKOtlogWindow* richEdit_ = nullptr;
};
