/*
 * Downloads one http or https address into a private temporary file in a cache folder for the
 * update check. FetchUrlToCacheFile checks the address, creates the file with mkostemp and
 * registers it with LiveCopies. It then drives a libcurl easy handle through a multi handle, so a
 * shared cancel flag is polled between steps, while WriteBody streams the body into the file and
 * enforces a size limit or stops early at a cut point. Each transfer ends in one FetchStatus: on
 * Ok the caller owns the file and later removes it with DeleteDownloadCopy; on any other status
 * the file is removed before returning.
 */
#include "HttpDownload.h"

#include "common/core/FileUtils.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/QtText.h"
#include "platform/core/SafeFile.h"

#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::update {
namespace {

// True when url begins with the scheme prefix and goes on after it.
bool HasScheme(std::string_view url, std::string_view prefix)
{
    // Requires at least one character after the prefix, so a bare scheme prefix is not an address.
    return url.size() > prefix.size() && StartsWithNoCase(url, prefix);
}

// Loopback never goes through a proxy; the user's own exceptions stay.
std::string NoProxyList()
{
    // Loopback hosts come first; only the first non-empty of no_proxy and NO_PROXY is appended,
    // the lowercase one winning when both are set.
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : { "no_proxy", "NO_PROXY" }) {
        if (const char* value = std::getenv(name); value && *value) {
            list += ",";
            list += value;
            break;
        }
    }
    return list;
}

void InitCurlOnce()
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once makes concurrent first fetches run it
    // exactly once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The copies on disk that nobody has removed yet. A transfer abandoned when
// the program ends still has its file here, and the end of the program
// removes it. Never destroyed: a worker left behind may still use it.
class LiveCopies {
public:
    static LiveCopies& Get()
    {
        // Allocated and never deleted, so no static destructor runs while the exit handler or a
        // worker still uses it.
        static LiveCopies* copies = new LiveCopies;
        return *copies;
    }

    void Add(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // Registers the exit cleanup on the first Add; if atexit fails, the next Add tries again.
        if (!atExit_)
            atExit_ = std::atexit([] { Get().RemoveAll(); }) == 0;
        paths_.insert(path);
    }

    void Remove(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        ::unlink(path.c_str());
        paths_.erase(path);
    }

private:
    void RemoveAll()
    {
        std::lock_guard lock(mutex_);
        for (const std::string& path : paths_)
            ::unlink(path.c_str());
        paths_.clear();
    }

    std::mutex mutex_;
    std::set<std::string> paths_;
    bool atExit_ = false;
};

// Per-transfer state that WriteBody and TransferProgress share through curl's user pointers; it
// lives on FetchUrlToCacheFile's stack for the whole transfer.
struct Sink {
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;
    // -1 means no cut, and maxBytes limits the body; zero or more keeps only that many leading
    // bytes, and maxBytes is then not checked.
    std::int64_t cutAfterBytes = -1;
    bool tooLarge = false;
    bool cut = false;
    bool writeFailed = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t total = size * count;
    size_t keep = total;
    if (sink->cutAfterBytes >= 0) {
        // With cutAfterBytes 100, written 80 and a 50-byte chunk, keep is min(50, 20) = 20, the
        // file reaches 100 bytes and the transfer ends.
        keep = static_cast<size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(total),
                sink->cutAfterBytes - sink->written));
    } else if (sink->written + static_cast<std::int64_t>(total) > sink->maxBytes) {
        // The whole chunk is counted: with maxBytes 1000, written 990 and a 20-byte chunk, nothing
        // of it is written and the fetch becomes TooLarge.
        sink->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    if (!WriteAllToFd(sink->fd, std::string_view(data, keep))) {
        // This flag tells a disk failure apart from the deliberate stops, which also end in
        // CURLE_WRITE_ERROR.
        sink->writeFailed = true;
        return 0;
    }
    sink->written += static_cast<std::int64_t>(keep);
    if (keep < total) {
        // Enough: ending the transfer here reads nothing more than wanted.
        sink->cut = true;
        return 0;
    }
    return total;
}

int LookupStarting(void*, void*, void* user)
{
    const auto* settings = static_cast<const DownloadSettings*>(user);
    // Runs just before curl resolves a host name; returning 0 lets the lookup go ahead.
    settings->lookupStarting();
    return 0;
}

int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* sink = static_cast<Sink*>(user);
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, which maps to Cancelled; curl calls
    // this only because NOPROGRESS is switched off.
    return sink->cancel && sink->cancel->load() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool MakePrivateFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    if (IsDirectory(folder))
        return true;
    CreateDirectories(ParentPath(folder));
    // Only the last folder gets mode 0700; if another thread creates it first, mkdir fails but
    // IsDirectory still reports success.
    return ::mkdir(folder.c_str(), 0700) == 0 || IsDirectory(folder);
}

} // namespace

const DownloadSettings& DefaultDownloadSettings()
{
    static const DownloadSettings settings;
    return settings;
}

std::string DefaultDownloadCacheFolder()
{
    const std::string base
        = sd::FromQ(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    if (base.empty())
        return {};
    // Empty when no cache location exists or the folder cannot be made, which the fetch reports as
    // NoCacheFile.
    const std::string folder = base + "/Sundrift/update";
    return MakePrivateFolder(folder) ? folder : std::string();
}

bool IsDownloadAddressAllowed(std::string_view url)
{
    if (!HasScheme(url, "http://") && !IsSecureAddress(url))
        return false;
    // Any space, control byte or DEL anywhere in the address refuses it.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

bool IsSecureAddress(std::string_view url)
{
    return HasScheme(url, "https://");
}

bool IsRedirectAllowed(std::string_view from, std::string_view to)
{
    // Scheme changes are allowed except from https down to http.
    return IsDownloadAddressAllowed(to) && (!IsSecureAddress(from) || IsSecureAddress(to));
}

const char* RedirectProtocolsFor(std::string_view url)
{
    // Given to curl so that redirects it follows itself keep the same no-downgrade rule.
    return IsSecureAddress(url) ? "https" : "http,https";
}

void DeleteDownloadCopy(const std::string& localFile)
{
    if (!localFile.empty())
        LiveCopies::Get().Remove(localFile);
}

FetchStatus FetchUrlToCacheFile(const std::string& url, const DownloadSettings& settings,
    std::string& localFile, std::string* detail)
{
    // Cleared first, so a failure never leaves a previous path for the caller.
    localFile.clear();
    auto fail = [detail](FetchStatus status, const std::string& why) {
        if (detail)
            *detail = why;
        return status;
    };
    if (!IsDownloadAddressAllowed(url))
        return fail(FetchStatus::Refused, "address refused: only http and https are fetched");
    if (settings.cancel && settings.cancel->load())
        return fail(FetchStatus::Cancelled, "cancelled");

    const std::string folder
        = settings.cacheFolder.empty() ? DefaultDownloadCacheFolder() : settings.cacheFolder;
    if (folder.empty())
        return fail(FetchStatus::NoCacheFile, "no cache folder");
    std::string path = folder + "/download-XXXXXX";
    // mkostemp replaces the XXXXXX in place with a unique name and creates the file exclusively;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(FetchStatus::NoCacheFile, "cannot create a file in " + folder);
    // Registered before any transfer, so an exit in mid-download still removes the file.
    LiveCopies::Get().Add(path);

    InitCurlOnce();
    Sink sink;
    sink.fd = fd;
    sink.maxBytes = settings.maxBytes;
    sink.cutAfterBytes = settings.cutAfterBytes;
    sink.cancel = settings.cancel;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    FetchStatus status = FetchStatus::Failed;
    std::string why;
    char errorText[CURL_ERROR_SIZE] = {};
    if (easy && multi) {
        // The newest copy, never one from a cache on the way.
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        if (list)
            list = curl_slist_append(list, "Pragma: no-cache");
        headers.reset(list);
        const std::string noProxy = NoProxyList();
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.maxHttpRedirects);
        curl_easy_setopt(
            e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
        // curl's own maximum, which can refuse from an announced length alone, is set only when no
        // cut is asked for.
        if (settings.cutAfterBytes < 0)
            curl_easy_setopt(
                e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBytes));
        // HTTP error statuses end the transfer, so no error page is ever saved as the download.
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for its timeouts, which matters off the main thread.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Sundrift-UpdateCheck");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, TransferProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        // A cancelled transfer leaves a name lookup that hangs to its thread
        // instead of waiting for it.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
        if (settings.lookupStarting) {
            curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, LookupStarting);
            curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &settings);
        }

        // Without the scheme limits nothing is fetched.
        const bool limited = curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
            && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocolsFor(url))
                == CURLE_OK;
        // If either limit cannot be set, the handle is never added, the loop does not run and
        // result stays CURLE_FAILED_INIT.
        if (limited)
            curl_multi_add_handle(multi.get(), e);
        bool cancelled = false;
        int running = limited ? 1 : 0;
        // Cancel is checked between perform calls, and poll waits at most 100 ms, so a cancel is
        // seen within about that time even when no data arrives.
        while (running > 0) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                break;
            if (running == 0)
                break;
            if (settings.cancel && settings.cancel->load()) {
                cancelled = true;
                break;
            }
            if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK)
                break;
        }
        CURLcode result = CURLE_FAILED_INIT;
        int queued = 0;
        // Only this handle's DONE message sets the result; a loop that broke before completion
        // leaves CURLE_FAILED_INIT.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
                result = msg->data.result;
        curl_multi_remove_handle(multi.get(), e);

        if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) {
            status = FetchStatus::Cancelled;
            why = "cancelled";
        } else if (sink.cut && !sink.writeFailed
            && (result == CURLE_WRITE_ERROR || result == CURLE_OK)) {
            // A cut ends in CURLE_WRITE_ERROR from WriteBody, or in CURLE_OK when the body ended
            // exactly at the cut; both succeed unless the disk write failed.
            status = FetchStatus::Ok;
        } else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            // Set either by WriteBody's own check or by curl's maximum file size.
            status = FetchStatus::TooLarge;
            why = "larger than " + std::to_string(settings.maxBytes) + " bytes";
        } else if (result == CURLE_OPERATION_TIMEDOUT) {
            status = FetchStatus::TimedOut;
            why = errorText[0] ? errorText : "timed out";
        } else if (result == CURLE_OK && !sink.writeFailed) {
            status = FetchStatus::Ok;
        } else {
            // Other failures stay Failed and prefer curl's detailed error buffer over its generic
            // text.
            why = errorText[0] ? errorText : curl_easy_strerror(result);
        }
    } else {
        why = "cannot set up the transfer";
    }

    // A failing close turns only an Ok result into Failed; any earlier reason is kept.
    if (::close(fd) != 0 && status == FetchStatus::Ok) {
        status = FetchStatus::Failed;
        why = "cannot write " + path;
    }
    if (status != FetchStatus::Ok) {
        // Unlinks and unregisters the file, so localFile stays empty on failure.
        LiveCopies::Get().Remove(path);
        return fail(status, why);
    }
    // The file stays registered until DeleteDownloadCopy or the end of the program removes it.
    localFile = path;
    if (detail)
        detail->clear();
    return status;
}

} // namespace sd::update
