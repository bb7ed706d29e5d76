#pragma once
// Fetching one web address into a private local file with libcurl.
//
// Only http and https addresses are fetched, also after an HTTP redirect, and
// a transfer that began on https never follows a redirect to http. Redirects
// are bounded, the connection and the whole transfer have time limits and the
// body has a size limit. The transfer is event-driven and checks the cancel
// flag between waits, so a cancel ends it within about a tenth of a second;
// name lookups run on libcurl's resolver thread, which a cancelled transfer
// leaves behind instead of waiting for it. Meant for a worker thread: it never
// touches Qt or the GUI, and every call uses its own handles.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sd::update {

struct DownloadSettings {
    std::chrono::milliseconds connectTimeout { 10000 };
    std::chrono::milliseconds totalTimeout { 30000 }; // per address, redirects included
    std::int64_t maxBytes = 4 * 1024 * 1024; // a larger body fails the transfer
    // >= 0: only the first cutAfterBytes bytes are wanted; the transfer ends
    // there and counts as done (maxBytes then does not apply).
    std::int64_t cutAfterBytes = -1;
    long maxHttpRedirects = 5; // HTTP 3xx hops per address
    std::string cacheFolder; // where copies go; "" for the user's cache folder
    const std::atomic<bool>* cancel = nullptr; // set: the transfer ends as failed
    // The address of the fetched file that named the one to fetch ("" when
    // it comes from the registration); a chain of version files begins there.
    std::string namedBy;
    // Called on the transferring thread just before a name lookup starts;
    // whatever it does blocks the transfer as a slow lookup would.
    std::function<void()> lookupStarting;
};

// The settings the programs use.
const DownloadSettings& DefaultDownloadSettings();

// The folder for downloaded copies when the settings name none:
// "<user cache>/Sundrift/update", created (mode 0700) when missing.
std::string DefaultDownloadCacheFolder();

// True for an address that may be fetched: it begins "http://" or
// "https://" (ASCII case ignored) and holds no blank or control character.
bool IsDownloadAddressAllowed(std::string_view url);

// True for an address that begins "https://" (ASCII case ignored).
bool IsSecureAddress(std::string_view url);

// Whether a fetch that reached `from` may go on to `to` (an address that a
// fetched file or a server names): `to` must be allowed, and once on https
// the way never leads back to plain http.
bool IsRedirectAllowed(std::string_view from, std::string_view to);

// The schemes libcurl may follow in HTTP redirects of a transfer that starts
// at `url`: "https" for an https address, else "http,https".
const char* RedirectProtocolsFor(std::string_view url);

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
// name) in the cache folder and sets localFile to its path; the caller removes
// it with DeleteDownloadCopy. On any failure nothing is left behind and
// localFile is "". `detail`, when given, receives a short reason for logs.
FetchStatus FetchUrlToCacheFile(const std::string& url, const DownloadSettings& settings,
    std::string& localFile, std::string* detail = nullptr);

// Removes a copy made by FetchUrlToCacheFile. Copies still on disk when the
// program ends (say, a transfer abandoned on the way out) are removed then.
void DeleteDownloadCopy(const std::string& localFile);

} // namespace sd::update
