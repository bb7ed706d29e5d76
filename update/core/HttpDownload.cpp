#include "HttpDownload.h"

#include "common/core/FileUtils.h"

#include "platform/core/QtText.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::update {
namespace {

// Loopback never goes through a proxy; the user's own exceptions stay.
std::string NoProxyList()
{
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
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t total = size * count;
    if (sink->written + static_cast<std::int64_t>(total) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(sink->fd, data + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sink->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    sink->written += static_cast<std::int64_t>(total);
    return total;
}

int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* sink = static_cast<Sink*>(user);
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
    const std::string folder = base + "/Sundrift/update";
    return MakePrivateFolder(folder) ? folder : std::string();
}

bool IsDownloadAddressAllowed(std::string_view url)
{
    auto startsWithNoCase = [url](std::string_view prefix) {
        if (url.size() <= prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://"))
        return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

FetchStatus FetchUrlToCacheFile(const std::string& url, const DownloadSettings& settings,
    std::string& localFile, std::string* detail)
{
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
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(FetchStatus::NoCacheFile, "cannot create a file in " + folder);

    InitCurlOnce();
    Sink sink;
    sink.fd = fd;
    sink.maxBytes = settings.maxBytes;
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
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBytes));
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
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

        // Without the scheme limits nothing is fetched.
        const bool limited = curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
            && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
        if (limited)
            curl_multi_add_handle(multi.get(), e);
        bool cancelled = false;
        int running = limited ? 1 : 0;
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
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
                result = msg->data.result;
        curl_multi_remove_handle(multi.get(), e);

        if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) {
            status = FetchStatus::Cancelled;
            why = "cancelled";
        } else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            status = FetchStatus::TooLarge;
            why = "larger than " + std::to_string(settings.maxBytes) + " bytes";
        } else if (result == CURLE_OPERATION_TIMEDOUT) {
            status = FetchStatus::TimedOut;
            why = errorText[0] ? errorText : "timed out";
        } else if (result == CURLE_OK && !sink.writeFailed) {
            status = FetchStatus::Ok;
        } else {
            why = errorText[0] ? errorText : curl_easy_strerror(result);
        }
    } else {
        why = "cannot set up the transfer";
    }

    if (::close(fd) != 0 && status == FetchStatus::Ok) {
        status = FetchStatus::Failed;
        why = "cannot write " + path;
    }
    if (status != FetchStatus::Ok) {
        ::unlink(path.c_str());
        return fail(status, why);
    }
    localFile = path;
    if (detail)
        detail->clear();
    return status;
}

} // namespace sd::update
