#pragma once
// The remote version file: downloading it (following the redirects that a
// fetched file names in "Override_VersionFileRemote", at most
// kMaxVersionFileRedirects of them), reading a fetched text into memory,
// and reading its values.
//
// Version file: one value per line between "<Key>" and "</Key>"; the first
// line that holds a pair counts. Keys: "Program_Version", "WhatsNewFile",
// "Override_VersionFileRemote", "Override_WebPage".
//
// Results are 1 (done) or -1 (failed, message set); a message is replaced,
// never appended to, and left alone on success. appName serves only in
// messages. Downloads block the calling thread: call them off the GUI thread.
// Copies live in the settings' cache folder; the caller deletes a copy it
// got from DownloadVersionFile when done with it (RemoveDownloadCopy).

#include "HttpDownload.h"

#include <string>

inline constexpr int kMaxVersionFileRedirects = 10;

// 1 when a copy was fetched: localFile is its path, finalUrl the address it
// came from after the redirects. -1 with message set otherwise. A redirect
// from an https address to a plain http one is not followed: the fetch fails
// at the address it names.
int DownloadVersionFile(std::string appName, std::string url, std::string& finalUrl,
    std::string& message, std::string& localFile,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

// Downloads like DownloadVersionFile, fetching no more than the first
// maxBytes bytes, and reads them into text, which ends before a NUL byte.
// The copy is always removed (deleteAfter or not: nobody else could find
// it). 1 with text set, or -1 with message set and text untouched.
int DownloadTextFile(std::string appName, std::string url, std::string& finalUrl,
    std::string& message, std::string& text, int maxBytes, bool deleteAfter,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

// True when the file holds a pair for the key; value is the first such value,
// or "" (also when the file cannot be read).
// Removes a downloaded copy when it goes out of scope.
struct RemoveDownloadCopy {
    std::string path;
    ~RemoveDownloadCopy() { sd::update::DeleteDownloadCopy(path); }
};

bool ReadVersionFileValue(std::string file, std::string& value, std::string key);

bool GetProgramVersion(std::string file, std::string& value);
bool GetWhatsNewFile(std::string file, std::string& value);
bool GetOverrideVersionFileRemote(std::string file, std::string& value);
bool GetOverrideWebPage(std::string file, std::string& value);
