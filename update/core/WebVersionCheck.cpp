/*
 * Decides whether the web has a newer version. It downloads the version file, reads
 * Program_Version, WhatsNewFile and Override_WebPage from the copy, and compares the remote
 * version with the local one component by component. The what's-new text is fetched only when the
 * remote is newer. Results: 1 remote newer, 0 equal, 2 local newer, -1 error with message set.
 */
#include "WebVersionCheck.h"

#include "VersionFile.h"
#include "WhatsNew.h"
#include "common/core/StringUtils.h"

#include <algorithm>
#include <string_view>

namespace {

// Components are runs of digits of any length: no sign, no letters.
bool IsVersionComponent(const std::string& component)
{
    // An empty component passes, and CompareDigitStrings then treats it as 0.
    for (char c : component)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Compares two components as the numbers they spell, without reading them
// into a number of limited size: <0, 0 or >0. "" counts as 0.
int CompareDigitStrings(const std::string& a, const std::string& b)
{
    // find_first_not_of gives npos for an all-zero text, which the min turns into the size, so
    // "000" becomes "" and equals "".
    const size_t aStart = std::min(a.find_first_not_of('0'), a.size());
    const size_t bStart = std::min(b.find_first_not_of('0'), b.size());
    const std::string_view x = std::string_view(a).substr(aStart);
    const std::string_view y = std::string_view(b).substr(bStart);
    // Without leading zeros, a longer digit run is the larger number. "010" against "9" compares
    // "10" with "9" and returns 1; equal lengths compare character by character.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

bool IsWebPageAddress(const std::string& text)
{
    return sd::update::IsDownloadAddressAllowed(text);
}

} // namespace

UpdateCheckStatus WebVersionCheck(std::string appName, std::string versionFileUrl,
    std::string localVersion, std::string& webPage, std::string& message,
    std::string& remoteVersion, std::string& whatsNewFull, std::string& whatsNewSection,
    const sd::update::DownloadSettings& settings)
{
    std::string finalUrl;
    std::string localFile;
    if (DownloadVersionFile(appName, versionFileUrl, finalUrl, message, localFile, settings) < 0)
        return -1;
    // Declared right after a successful download, so the copy is removed on every return below.
    const RemoveDownloadCopy copy { localFile };

    GetProgramVersion(localFile, remoteVersion);
    std::string whatsNewFile;
    GetWhatsNewFile(localFile, whatsNewFile);
    // Checked here as well as in CompareVersions, so the message can name the address the file
    // came from.
    if (remoteVersion.empty()) {
        message = "Remote version information for " + appName + " not found in " + finalUrl;
        if (finalUrl != versionFileUrl)
            message += " (originally " + versionFileUrl + " before redirect)";
        return -1;
    }

    // The page comes from the web: only a web address may replace ours.
    std::string overrideWebPage;
    GetOverrideWebPage(localFile, overrideWebPage);
    // An override that is not an http or https address is ignored, and webPage keeps the caller's
    // value.
    if (!overrideWebPage.empty() && IsWebPageAddress(overrideWebPage))
        webPage = overrideWebPage;

    const UpdateCheckStatus status = CompareVersions(appName, localVersion, remoteVersion, message);
    if (status == 1) {
        std::string ignored;
        // The what's-new message goes to a discarded string, so a failure there changes neither
        // the status nor the message.
        FetchWhatsNew(appName, finalUrl, whatsNewFile, ignored, whatsNewFull, whatsNewSection,
            localVersion, remoteVersion, settings);
    }
    return status;
}

UpdateCheckStatus CompareVersions(
    std::string appName, std::string localVersion, std::string remoteVersion, std::string& message)
{
    if (remoteVersion.empty()) {
        message = "Remote version information for " + appName + " not found.";
        return -1;
    }
    if (localVersion.empty()) {
        message = "Local version information for " + appName + " not found.";
        return -1;
    }
    std::string remote = remoteVersion;
    std::string local = localVersion;
    for (;;) {
        std::string r;
        std::string l;
        NextToken(remote, r, '.');
        NextToken(local, l, '.');
        // Both sides empty at once ends the comparison as equal, with message left as it was.
        // Example: "1.10" against "1.9" gives 1 equal to 1, then 10 greater than 9, so 1 is
        // returned.
        if (r.empty() && l.empty())
            return 0;
        if (!IsVersionComponent(r) || !IsVersionComponent(l)) {
            message = "Version information for " + appName + " in wrong format.";
            return -1;
        }
        const int order = CompareDigitStrings(r, l);
        // A smaller remote component at the first difference means the local version is newer.
        if (order < 0) {
            message = "You have a newer version of " + appName + " (v" + localVersion
                + ") than what's on the web (v" + remoteVersion + ").";
            return 2;
        }
        if (order > 0) {
            message = "A new version of " + appName + " is available (v" + remoteVersion + ").";
            return 1;
        }
    }
}
