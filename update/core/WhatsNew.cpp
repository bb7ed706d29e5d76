/*
 * Turns the version file's address and its WhatsNewFile value into a what's-new address, downloads
 * that text, and cuts out the part newer than the installed version. FetchWhatsNew runs
 * LoadWhatsNewText, which gets its address from WhatsNewAddress, and then ExtractWhatsNewSection.
 * fullText is written only after a successful download. FindMarker tries the "@" form before the
 * "@v" form.
 */
#include "WhatsNew.h"

#include "VersionFile.h"
#include "common/core/FileUtils.h"
#include "platform/core/TextEncoding.h"

namespace {

// The web folder of an address: everything before its last "/", but never
// less than "scheme://host" (an address without a path keeps its host).
std::string WebFolderOf(const std::string& url)
{
    std::string base = ParentPath(url);
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        // The host ends at the first "/", "\\", "?" or "#" after "://", or at the end of the
        // address if there is none of these.
        size_t hostEnd = url.find_first_of("/\\?#", scheme + 3);
        if (hostEnd == std::string::npos)
            hostEnd = url.size();
        if (base.size() < hostEnd)
            base = url.substr(0, hostEnd);
    }
    return base;
}

size_t FindMarker(const std::string& text, const std::string& version)
{
    const size_t plain = text.find("@" + version);
    return plain != std::string::npos ? plain : text.find("@v" + version);
}

} // namespace

int FetchWhatsNew(std::string appName, std::string finalUrl, std::string whatsNewFile,
    std::string& message, std::string& fullText, std::string& section, std::string localVersion,
    std::string remoteVersion, const sd::update::DownloadSettings& settings)
{
    std::string text;
    if (LoadWhatsNewText(appName, finalUrl, whatsNewFile, message, text, settings) < 0)
        return -1;
    fullText = std::move(text);
    return ExtractWhatsNewSection(fullText, localVersion, remoteVersion, section);
}

std::string WhatsNewAddress(const std::string& finalUrl, const std::string& whatsNewFile)
{
    if (whatsNewFile == "none")
        return {};
    if (whatsNewFile.find("://") != std::string::npos)
        return whatsNewFile;
    const std::string base = WebFolderOf(finalUrl);
    return base + "/" + (whatsNewFile.empty() ? std::string("whatsnew.txt") : whatsNewFile);
}

int LoadWhatsNewText(std::string appName, std::string finalUrl, std::string whatsNewFile,
    std::string& message, std::string& text, const sd::update::DownloadSettings& settings)
{
    const std::string address = WhatsNewAddress(finalUrl, whatsNewFile);
    if (address.empty())
        return -1;
    // Named by the version file: an https one never leads to plain http.
    sd::update::DownloadSettings namedByVersionFile = settings;
    namedByVersionFile.namedBy = finalUrl;
    std::string fetchedFrom;
    std::string bytes;
    if (DownloadTextFile(appName, address, fetchedFrom, message, bytes, kWhatsNewMaxBytes, true,
            namedByVersionFile)
        < 0)
        return -1;
    // The size limit may have cut a character in two: that alone must not
    // make a UTF-8 text count as Windows-1252.
    if (bytes.size() == static_cast<size_t>(kWhatsNewMaxBytes) && !sd::IsValidUtf8(bytes)) {
        // A UTF-8 character has at most four bytes, so a cut leaves at most three of them. Trying
        // cuts of 1 to 3 keeps the longest valid prefix: a three-byte character cut after its
        // second byte becomes valid at cut 2. If no cut helps, the bytes stay whole.
        for (size_t cut = 1; cut <= 3; ++cut) {
            if (sd::IsValidUtf8(std::string_view(bytes).substr(0, bytes.size() - cut))) {
                bytes.resize(bytes.size() - cut);
                break;
            }
        }
    }
    text = sd::DecodeTextBytes(bytes);
    return 1;
}

int ExtractWhatsNewSection(const std::string& text, std::string localVersion,
    std::string remoteVersion, std::string& section)
{
    const size_t pL = FindMarker(text, localVersion);
    const size_t pR = FindMarker(text, remoteVersion);
    if (pL == std::string::npos || pR == std::string::npos) {
        section = text;
    } else if (pR <= pL) {
        section = text.substr(0, pL);
    } else {
        const size_t lf = text.find("\n@", pL + 1);
        const size_t cr = text.find("\r@", pL + 1);
        // npos is the largest size_t, so min picks whichever break comes first. With the local
        // marker at 10 and the next "\n@" at 40, the section starts at 41.
        const size_t lineBreak = std::min(lf, cr);
        section = lineBreak == std::string::npos ? text : text.substr(lineBreak + 1);
    }
    return section.empty() ? -1 : 1;
}
