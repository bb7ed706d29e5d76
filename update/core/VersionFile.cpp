/*
 * Downloads the version file through a chain of Override_VersionFileRemote redirects, then reads
 * values from the copy. DownloadVersionFile fetches, reads the override from the fresh copy,
 * deletes that copy and moves on until a copy names no further address. DownloadTextFile and the
 * Get functions read the surviving copy, and RemoveDownloadCopy removes it on scope exit.
 */
#include "VersionFile.h"

#include "TaggedLines.h"
#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"

#include <new>

namespace {

std::string RedirectNote(const std::string& url, const std::string& finalUrl)
{
    return finalUrl != url ? " (originally " + url + " before redirect)" : std::string();
}

} // namespace

int DownloadVersionFile(std::string appName, std::string url, std::string& finalUrl,
    std::string& message, std::string& localFile, const sd::update::DownloadSettings& settings)
{
    finalUrl = url;
    int redirects = 0;
    std::string previous = settings.namedBy; // the address that named finalUrl
    for (;;) {
        localFile.clear();
        // A file fetched over https cannot send the check to plain http.
        if (previous.empty() || sd::update::IsRedirectAllowed(previous, finalUrl))
            sd::update::FetchUrlToCacheFile(finalUrl, settings, localFile);
        std::string redirect;
        // On an empty localFile, ReadTaggedFile refuses the "" path, so redirect stays "" and the
        // loop breaks.
        GetOverrideVersionFileRemote(localFile, redirect);
        // A copy naming its own address counts as the final version file, which stops a self-loop.
        if (localFile.empty() || redirect.empty() || redirect == finalUrl)
            break;
        // The copy that only pointed elsewhere is of no further use.
        sd::update::DeleteDownloadCopy(localFile);
        localFile.clear();
        previous = finalUrl;
        finalUrl = redirect;
        // Counted after the switch, so with a limit of 10 the eleventh override fails, and the
        // message names the address that would have been fetched next.
        if (++redirects > kMaxVersionFileRedirects) {
            message = "Too many redirect Overrides for " + appName + " found in " + finalUrl
                + RedirectNote(url, finalUrl);
            return -1;
        }
    }
    if (!localFile.empty() && FileExists(localFile))
        return 1;
    message = "Could not download internet version file for " + appName + " at " + finalUrl
        + RedirectNote(url, finalUrl);
    return -1;
}

int DownloadTextFile(std::string appName, std::string url, std::string& finalUrl,
    std::string& message, std::string& text, int maxBytes, bool deleteAfter,
    const sd::update::DownloadSettings& settings)
{
    // Only the first maxBytes bytes are read, so only those are fetched.
    sd::update::DownloadSettings cut = settings;
    // A negative maxBytes becomes 0, and the same value caps both the fetch and the read below.
    cut.cutAfterBytes = std::max(maxBytes, 0);
    std::string localFile;
    if (DownloadVersionFile(appName, url, finalUrl, message, localFile, cut) < 0)
        return -1;
    // The caller never learns where the copy is: it goes whatever happens.
    (void)deleteAfter;
    // Declared before every later return, so the copy is removed on every path, the allocation
    // failure included.
    const RemoveDownloadCopy remove { localFile };
    std::string bytes;
    try {
        if (!sd::ReadFileBytes(localFile, bytes, static_cast<size_t>(cut.cutAfterBytes))) {
            message = "ERROR: could not open downloaded file for " + appName + " (from " + url
                + ") contents from " + localFile;
            return -1;
        }
    } catch (const std::bad_alloc&) {
        message = "ERROR: failed to allocate enough memory to load file contents for " + appName
            + " (from " + url + ") from " + localFile;
        return -1;
    }
    // Example: bytes "1.2\0junk" leave the text "1.2".
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos)
        bytes.resize(nul);
    text = std::move(bytes);
    return 1;
}

bool ReadVersionFileValue(std::string file, std::string& value, std::string key)
{
    // Cleared first, so a file that cannot be read or holds no pair leaves "".
    value.clear();
    std::string bytes;
    if (!sd::update::ReadTaggedFile(file, bytes))
        return false;
    return sd::update::FindFirstTagValue(bytes, key, value);
}

bool GetProgramVersion(std::string file, std::string& value)
{
    return ReadVersionFileValue(std::move(file), value, "Program_Version");
}

bool GetWhatsNewFile(std::string file, std::string& value)
{
    return ReadVersionFileValue(std::move(file), value, "WhatsNewFile");
}

bool GetOverrideVersionFileRemote(std::string file, std::string& value)
{
    return ReadVersionFileValue(std::move(file), value, "Override_VersionFileRemote");
}

bool GetOverrideWebPage(std::string file, std::string& value)
{
    return ReadVersionFileValue(std::move(file), value, "Override_WebPage");
}
