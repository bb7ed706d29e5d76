#pragma once
// Small file functions of the builder: writing and reading texts as lines,
// copying, deleting without any user interface, and the texts the image list
// shows for sizes and long paths.
//
// Paths use "/". Each function reports failure by its result and throws
// nothing (apart from std::bad_alloc). No message is shown. Files are written
// through the crash-safe writer (a temporary file renamed over the target),
// so a failed write leaves an existing file as it was.

#include <cstdint>
#include <string>

// Writes the text as lines: a CR, or CR LF, ends a line and is written as
// CR LF; a lone LF is written as CR LF too. Nothing is added after the last
// piece. False when the file cannot be written.
bool WriteTextFileLines(const std::string& text, const std::string& path);

// Copies a regular file. With failIfExists an existing target (of any kind)
// makes it fail and stays untouched; otherwise the target is replaced. True
// when the copy is complete.
bool CopyFileByName(const std::string& source, const std::string& target, bool failIfExists);

// Deletes one file (never a folder). A path that names no file counts as
// done (true). toRecycleBin moves the file to the desktop's trash instead.
// The path is used whole, never cut. True when the file is gone.
bool DeleteFileQuietly(const std::string& path, bool toRecycleBin);

// The file's text, decoded to UTF-8 (see DecodeTextBytes), with every line
// followed by LF: CR LF and LF end lines, and a last line without a line end
// gets one. False, with out empty, when the path names no readable regular
// file.
bool ReadTextFile(std::string& out, const std::string& path);

// Writes the bytes unchanged (an empty text gives an empty file). True when
// the file holds them all.
bool SaveStringToFile(const std::string& text, const std::string& path);

// "512b", "5.86kb", "1.50mb", "2.00gb": two decimals from 1024 bytes on, "."
// as decimal point whatever the locale, no space before the unit.
std::string FileSizeToText(double size);

// A shortened path for display. "/" and "\" separate. head is the text before
// the front-th separator from the start (empty for front 0 or too few
// separators), tail the text after the back-th separator from the end (the
// first character is not looked at; empty for back 0 or too few). Returns the
// path unchanged when tail is empty, or when front is above 0 and head is
// empty; otherwise head + ellipsis + tail (the two may overlap).
std::string ShortenPathForDisplay(
    const std::string& path, int front, int back, const std::string& ellipsis);

// Size of a regular file in bytes; 0 when it cannot be had (missing file,
// folder). 64 bits: sizes beyond 2 GiB count in full.
std::int64_t GetFileSizeByName(const std::string& path);

// Appends the bytes of the source file to the target (created when missing).
// True when every byte was appended.
bool CopyFileBytes(const std::string& source, const std::string& target);
