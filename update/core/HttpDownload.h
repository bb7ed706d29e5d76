#pragma once
// Fetching one web address into a private local file with libcurl.
//
// Only http and https addresses are fetched, also after an HTTP redirect;
// redirects are bounded, the connection and the whole transfer have time
// limits and the body has a size limit. The transfer is event-driven and
// checks the cancel flag between waits, so a cancel ends it within about a
// tenth of a second. Meant for a worker thread: it never touches Qt or the
// GUI, and every call uses its own handles.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sd::update {

struct DownloadSettings {
    std::chrono::milliseconds connectTimeout { 10000 };
    std::chrono::milliseconds totalTimeout { 30000 }; // per address, redirects included
    std::int64_t maxBytes = 4 * 1024 * 1024; // a larger body fails the transfer
    long maxHttpRedirects = 5; // HTTP 3xx hops per address
    std::string cacheFolder; // where copies go; "" for the user's cache folder
    const std::atomic<bool>* cancel = nullptr; // set: the transfer ends as failed
};

// The settings the programs use.
const DownloadSettings& DefaultDownloadSettings();

// The folder for downloaded copies when the settings name none:
// "<user cache>/Sundrift/update", created (mode 0700) when missing.
std::string DefaultDownloadCacheFolder();

// True for an address that may be fetched: it begins "http://" or
// "https://" (ASCII case ignored) and holds no blank or control character.
bool IsDownloadAddressAllowed(std::string_view url);

enum class FetchStatus {
    Ok,
    Refused, // the address is not allowed; nothing was sent
    NoCacheFile, // no local file could be made
    Failed, // connection, protocol or server error (4xx and 5xx included)
    TimedOut,
    TooLarge,
    Cancelled,
};

// Fetches the newest copy of `url` into a new file (mode 0600, unpredictable
// name) in the cache folder and sets localFile to its path. On any failure
// nothing is left behind and localFile is "". `detail`, when given, receives
// a short reason for logs.
FetchStatus FetchUrlToCacheFile(const std::string& url, const DownloadSettings& settings,
    std::string& localFile, std::string* detail = nullptr);

} // namespace sd::update
