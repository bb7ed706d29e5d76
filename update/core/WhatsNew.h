#pragma once
// The what's-new text that belongs to a version file, and the cut of the
// section that is news to the user.
//
// What's-new file: by default "whatsnew.txt" in the web folder of the version
// file finally fetched; the version file's WhatsNewFile value names another
// one (relative to that folder, or a full address), or "none". Each version's
// entry begins with "@" + version or "@v" + version. Entries may run newest
// first or oldest first. Downloads block the calling thread (worker only).

#include "HttpDownload.h"

#include <string>

inline constexpr int kWhatsNewMaxBytes = 999999;

// -1 when no what's-new text was fetched (fullText and section untouched),
// otherwise the result of ExtractWhatsNewSection.
int FetchWhatsNew(std::string appName, std::string finalUrl, std::string whatsNewFile,
    std::string& message, std::string& fullText, std::string& section, std::string localVersion,
    std::string remoteVersion,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

// Fetches the text (its first kWhatsNewMaxBytes bytes at most; the copy is
// deleted) and decodes it to UTF-8 (a text that is not UTF-8 counts as
// Windows-1252). A version file fetched over https never leads to a plain http
// what's-new file.
// 1 with text set; -1 otherwise (for "none" without fetching or touching
// message).
int LoadWhatsNewText(std::string appName, std::string finalUrl, std::string whatsNewFile,
    std::string& message, std::string& text,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

// The address LoadWhatsNewText fetches; "" for "none".
std::string WhatsNewAddress(const std::string& finalUrl, const std::string& whatsNewFile);

// The entries after the installed version's: for newest-first files the text
// before the installed version's marker, for oldest-first files the text from
// the first line beginning with "@" after that marker. The whole text when a
// marker is missing. 1 when the section is not empty, else -1.
int ExtractWhatsNewSection(const std::string& text, std::string localVersion,
    std::string remoteVersion, std::string& section);
