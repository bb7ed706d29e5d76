// The remote version file, what's new and the web version check, against a
// loopback HTTP server of our own.
#include "update/core/VersionFile.h"
#include "update/core/WebVersionCheck.h"
#include "update/core/WhatsNew.h"

#include "tests/support/httpserver/LoopbackHttpServer.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sd::test::HttpPage;
using sd::test::LoopbackHttpServer;
using sd::test::TempDir;
using sd::update::DownloadSettings;
using sd::update::FetchStatus;

namespace {

// Builds one tagged pair with a line end, e.g. Tag("Program_Version", "1.3") gives
// <Program_Version>1.3</Program_Version> and a newline, the form the served version files use.
std::string Tag(const std::string& key, const std::string& value)
{
    return "<" + key + ">" + value + "</" + key + ">\n";
}

// A server, a private cache folder and short time limits.
class Download : public testing::Test {
protected:
    // Every test gets its own loopback server and empty cache folder; the connect limit of 2s and
    // total limit of 5s keep a failing fetch from holding up the run, and tests that need other
    // limits change settings themselves.
    Download()
    {
        settings.cacheFolder = cache.path();
        settings.connectTimeout = 2s;
        settings.totalTimeout = 5s;
    }

    // Tests end with this check to show that every downloaded copy was deleted, whether the fetch
    // worked or not.
    bool CacheIsEmpty() const { return fs::is_empty(cache.path()); }

    LoopbackHttpServer server;
    TempDir cache;
    DownloadSettings settings;
};

} // namespace

// ---- reading values ---------------------------------------------------------------

TEST(ReadVersionFileValue, TakesTheFirstLineThatHoldsAPair)
{
    TempDir dir;
    // The first line's pair follows junk and is still read, the second Program_Version line is
    // ignored, the WhatsNewFile pair is split over two lines, and the Override_WebPage pair is
    // empty but present.
    const std::string file = dir.Write("v.txt",
        "junk <Program_Version>1.3</Program_Version>\n<Program_Version>9</Program_Version>\n"
        "<WhatsNewFile>notes.txt\n</WhatsNewFile>\n<Override_WebPage></Override_WebPage>\r\n");
    std::string value = "stale";
    EXPECT_TRUE(GetProgramVersion(file, value));
    EXPECT_EQ(value, "1.3");
    // A failed read also clears the output, which is why value is now empty instead of 1.3.
    EXPECT_FALSE(GetWhatsNewFile(file, value)) << "tags on different lines";
    EXPECT_EQ(value, "");
    EXPECT_TRUE(GetOverrideWebPage(file, value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(GetOverrideVersionFileRemote(file, value));
    value = "stale";
    // An empty path fails and clears the output too; a missing file just fails.
    EXPECT_FALSE(GetProgramVersion("", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(GetProgramVersion(dir / "missing.txt", value));
}

// ---- fetching -------------------------------------------------------------------------

TEST_F(Download, FetchesAPageIntoAPrivateCopyAndAsksForTheNewest)
{
    server.Serve("/v.txt", Tag("Program_Version", "1.3"));
    std::string finalUrl, message = "kept", localFile;
    // Success returns 1, leaves message as it was, and reports the start address as finalUrl when
    // no override redirects it.
    ASSERT_EQ(
        DownloadVersionFile("App", server.Url("/v.txt"), finalUrl, message, localFile, settings),
        1);
    EXPECT_EQ(finalUrl, server.Url("/v.txt"));
    EXPECT_EQ(message, "kept");
    // The copy is made in the cache folder and is readable and writable by its owner only.
    EXPECT_EQ(fs::path(localFile).parent_path(), fs::path(cache.path()));
    EXPECT_EQ(fs::status(localFile).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    std::string version;
    EXPECT_TRUE(GetProgramVersion(localFile, version));
    EXPECT_EQ(version, "1.3");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server stores header names in lower case; the version file is requested with
    // Cache-Control: no-cache, which by HTTP rules asks caches on the way not to answer from a
    // stored copy.
    EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
}

TEST_F(Download, FollowsOverridesUpToTenRedirects)
{
    // /c/0 -> /c/1 -> ... -> /c/10 (no override): ten redirects.
    for (int i = 0; i < 10; ++i)
        server.Serve("/c/" + std::to_string(i),
            Tag("Override_VersionFileRemote", server.Url("/c/" + std::to_string(i + 1))));
    // The end of the chain has no override, so its copy is the one returned.
    server.Serve("/c/10", Tag("Program_Version", "2.0"));
    std::string finalUrl, message, localFile;
    ASSERT_EQ(
        DownloadVersionFile("App", server.Url("/c/0"), finalUrl, message, localFile, settings), 1);
    EXPECT_EQ(finalUrl, server.Url("/c/10"));
    // Eleven requests, one per file in the chain, show that all ten overrides were followed.
    EXPECT_EQ(server.Requests().size(), 11u);
    fs::remove(localFile);
    EXPECT_TRUE(CacheIsEmpty()) << "copies that only pointed on are removed";
}

TEST_F(Download, RedirectFailuresNameTheAddressesInvolved)
{
    // Eleven chained overrides, one more than allowed; /long/11 itself is never served.
    for (int i = 0; i < 11; ++i)
        server.Serve("/long/" + std::to_string(i),
            Tag("Override_VersionFileRemote", server.Url("/long/" + std::to_string(i + 1))));
    server.Serve("/loop/a", Tag("Override_VersionFileRemote", server.Url("/loop/b")));
    server.Serve("/loop/b", Tag("Override_VersionFileRemote", server.Url("/loop/a")));
    server.Serve("/to-missing", Tag("Override_VersionFileRemote", server.Url("/missing")));
    // The override value keeps its surrounding blanks, so the address it names starts with a space
    // and is refused.
    server.Serve("/padded", Tag("Override_VersionFileRemote", " " + server.Url("/self") + " "));
    // A file whose override names its own address is taken as it is instead of followed, so this
    // case succeeds with its Program_Version.
    server.Serve("/self",
        Tag("Override_VersionFileRemote", server.Url("/self")) + Tag("Program_Version", "1"));
    server.Serve("/to-file", Tag("Override_VersionFileRemote", "file:///etc/passwd"));
    server.Serve("/to-ftp", Tag("Override_VersionFileRemote", "ftp://127.0.0.1/v.txt"));

    struct Case {
        std::string start;
        int result;
        std::string message; // "" : untouched
        std::string finalUrl;
    };
    // U is the server base address without a path; each case's start path is appended to it.
    const std::string U = server.Url("");
    // A failure message names the address reached and, after a redirect, the start address in
    // parentheses; finalUrl holds the last address reached. For /long/0 the eleventh override
    // points at /long/11, which the message names although it is not fetched, since fetching it
    // would have produced the download failure message instead.
    const Case cases[] = {
        { "/long/0", -1,
            "Too many redirect Overrides for App found in " + U + "/long/11 (originally " + U
                + "/long/0 before redirect)",
            U + "/long/11" },
        // The eleventh redirect of a loop of two names the other file.
        { "/loop/a", -1,
            "Too many redirect Overrides for App found in " + U + "/loop/b (originally " + U
                + "/loop/a before redirect)",
            U + "/loop/b" },
        { "/loop/b", -1,
            "Too many redirect Overrides for App found in " + U + "/loop/a (originally " + U
                + "/loop/b before redirect)",
            U + "/loop/a" },
        { "/missing", -1, "Could not download internet version file for App at " + U + "/missing",
            U + "/missing" },
        { "/to-missing", -1,
            "Could not download internet version file for App at " + U + "/missing (originally " + U
                + "/to-missing before redirect)",
            U + "/missing" },
        { "/padded", -1,
            "Could not download internet version file for App at  " + U + "/self  (originally " + U
                + "/padded before redirect)",
            " " + U + "/self " },
        { "/self", 1, "", U + "/self" },
        { "/to-file", -1,
            "Could not download internet version file for App at file:///etc/passwd"
            " (originally "
                + U + "/to-file before redirect)",
            "file:///etc/passwd" },
        { "/to-ftp", -1,
            "Could not download internet version file for App at ftp://127.0.0.1/v.txt"
            " (originally "
                + U + "/to-ftp before redirect)",
            "ftp://127.0.0.1/v.txt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::string finalUrl, message, localFile;
        EXPECT_EQ(DownloadVersionFile("App", U + c.start, finalUrl, message, localFile, settings),
            c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(finalUrl, c.finalUrl);
        // On failure no copy is handed out; on success the test removes the copy itself so the
        // final emptiness check holds.
        if (c.result < 0) {
            EXPECT_EQ(localFile, "");
        } else {
            fs::remove(localFile);
        }
    }
    EXPECT_TRUE(CacheIsEmpty());
    // The padded address is checked against every target the server saw, trailing blank included,
    // to show the refusal happens before any request.
    for (const std::string& target : server.Targets())
        EXPECT_NE(target, "/self ") << "a refused address is never requested";
}

TEST_F(Download, OnlyHttpAndHttpsAreFetchedAlsoThroughHttpRedirects)
{
    // These are HTTP redirects sent by the server, unlike the Override_VersionFileRemote pairs
    // above; /r0 through /r7 each point to the next, and /r8 is not served.
    server.Redirect("/to-file", "file:///etc/passwd");
    server.Redirect("/to-ftp", "ftp://127.0.0.1:1/v.txt");
    server.Redirect("/hop", server.Url("/v.txt"), 301);
    server.Serve("/v.txt", Tag("Program_Version", "1"));
    for (int i = 0; i < 8; ++i)
        server.Redirect("/r" + std::to_string(i), server.Url("/r" + std::to_string(i + 1)));

    struct Case {
        std::string url;
        FetchStatus status;
    };
    // A start address whose scheme is not http or https in any letter case, or that starts with a
    // blank, is Refused without a request; a server redirect to another scheme ends as Failed
    // instead, as does a missing page.
    const Case cases[] = {
        { server.Url("/hop"), FetchStatus::Ok },
        { server.Url("/to-file"), FetchStatus::Failed },
        { server.Url("/to-ftp"), FetchStatus::Failed },
        { server.Url("/r0"), FetchStatus::Failed }, // more HTTP redirects than allowed
        { "file:///etc/passwd", FetchStatus::Refused },
        { "ftp://127.0.0.1/x", FetchStatus::Refused },
        { "gopher://127.0.0.1/x", FetchStatus::Refused },
        { " " + server.Url("/v.txt"), FetchStatus::Refused },
        { "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/v.txt", FetchStatus::Ok },
        { server.Url("/nothing-here"), FetchStatus::Failed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string localFile;
        EXPECT_EQ(sd::update::FetchUrlToCacheFile(c.url, settings, localFile), c.status);
        // A local file name is given out only with Ok.
        EXPECT_EQ(localFile.empty(), c.status != FetchStatus::Ok);
        if (!localFile.empty())
            fs::remove(localFile);
    }
    EXPECT_TRUE(CacheIsEmpty());
}

TEST(RedirectPolicy, NeverLeadsFromHttpsBackToHttp)
{
    struct Case {
        std::string from, to;
        bool allowed;
    };
    // An https address may only lead to https, an http address may lead to either, other schemes
    // are never allowed, schemes match regardless of letter case, and an empty from address is
    // treated like http.
    const Case cases[] = {
        { "http://a/v.txt", "http://b/v.txt", true },
        { "http://a/v.txt", "https://b/v.txt", true },
        { "https://a/v.txt", "https://b/v.txt", true },
        { "HTTPS://a/v.txt", "Https://b/v.txt", true },
        { "https://a/v.txt", "http://b/v.txt", false },
        { "https://a/v.txt", "HTTP://a/v.txt", false },
        { "https://a/v.txt", "file:///etc/passwd", false },
        { "http://a/v.txt", "ftp://b/v.txt", false },
        { "", "http://b/v.txt", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sd::update::IsRedirectAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    // RedirectProtocolsFor states the same rule for a start address as a comma-separated list of
    // schemes.
    EXPECT_STREQ(sd::update::RedirectProtocolsFor("https://a/v.txt"), "https");
    EXPECT_STREQ(sd::update::RedirectProtocolsFor("HTTPS://a/v.txt"), "https");
    EXPECT_STREQ(sd::update::RedirectProtocolsFor("http://a/v.txt"), "http,https");
}

TEST_F(Download, AFileFetchedOverHttpsNeverSendsTheCheckToHttp)
{
    server.Serve("/v.txt", Tag("Program_Version", "1.3"));
    server.Serve("/whatsnew.txt", "@1.3\nNew\n");
    const std::string U = server.Url("");

    // The plain address as named by an https version file: not fetched.
    settings.namedBy = "https://example.invalid/version.txt";
    std::string finalUrl, message, localFile;
    // The refusal returns -1 with the ordinary download failure message and no redirect note.
    EXPECT_EQ(DownloadVersionFile("App", U + "/v.txt", finalUrl, message, localFile, settings), -1);
    EXPECT_EQ(message, "Could not download internet version file for App at " + U + "/v.txt");
    // FetchWhatsNew takes the naming version file as its second argument; with an https one it
    // refuses the http notes address and leaves section untouched.
    std::string full = "untouched", section = "untouched";
    EXPECT_EQ(FetchWhatsNew("App", "https://example.invalid/version.txt", U + "/whatsnew.txt",
                  message, full, section, "1.2", "1.3", settings),
        -1);
    EXPECT_EQ(section, "untouched");
    // The request log is empty, so neither refusal opened a connection.
    EXPECT_TRUE(server.Requests().empty()) << "nothing was sent";

    // Named by a plain version file, the same addresses are fetched.
    settings.namedBy = U + "/named.txt";
    EXPECT_EQ(DownloadVersionFile("App", U + "/v.txt", finalUrl, message, localFile, settings), 1);
    // DeleteDownloadCopy removes the local copy so the cache ends empty; namedBy is cleared before
    // FetchWhatsNew, which is given the version file address as an argument.
    sd::update::DeleteDownloadCopy(localFile);
    settings.namedBy.clear();
    EXPECT_EQ(FetchWhatsNew("App", U + "/version.txt", U + "/whatsnew.txt", message, full, section,
                  "1.2", "1.3", settings),
        1);
    EXPECT_EQ(section, "@1.3\nNew\n");
    EXPECT_TRUE(CacheIsEmpty());
}

TEST_F(Download, ServersThatStallOrBreakOffEndWithinTheirTimeLimits)
{
    // Four misbehaving pages: one never answers, one closes the connection part-way through its
    // body, and two are 70000 bytes, over the 65536-byte limit set below, one announcing its
    // length and one not.
    HttpPage never;
    never.kind = HttpPage::Kind::NeverAnswer;
    server.Serve("/never", never);
    HttpPage broken;
    broken.kind = HttpPage::Kind::CloseMidBody;
    broken.body = Tag("Program_Version", "1.0") + std::string(4000, 'x');
    server.Serve("/broken", broken);
    server.Serve("/big", std::string(70000, 'b'));
    HttpPage unannounced;
    unannounced.body = std::string(70000, 'u');
    unannounced.announceLength = false;
    server.Serve("/big-unannounced", unannounced);
    settings.maxBytes = 65536;

    struct Case {
        std::string path;
        std::chrono::milliseconds totalTimeout;
        FetchStatus status;
    };
    // A page that never answers ends as TimedOut once the 300 ms total limit passes, a broken-off
    // body ends as Failed, and an oversized body is TooLarge whether or not its length was
    // announced; none leaves a file name or a copy behind.
    const Case cases[] = {
        { "/never", 300ms, FetchStatus::TimedOut },
        { "/broken", 10s, FetchStatus::Failed },
        { "/big", 10s, FetchStatus::TooLarge },
        { "/big-unannounced", 10s, FetchStatus::TooLarge },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        settings.totalTimeout = c.totalTimeout;
        std::string localFile;
        EXPECT_EQ(
            sd::update::FetchUrlToCacheFile(server.Url(c.path), settings, localFile), c.status);
        EXPECT_EQ(localFile, "");
    }
    EXPECT_TRUE(CacheIsEmpty());

    settings.totalTimeout = 300ms;
    std::string finalUrl, message, localFile;
    // Through DownloadVersionFile a timeout becomes -1 with the usual download failure message.
    EXPECT_EQ(
        DownloadVersionFile("App", server.Url("/never"), finalUrl, message, localFile, settings),
        -1);
    EXPECT_EQ(
        message, "Could not download internet version file for App at " + server.Url("/never"));
    // WaitUntilIdle returning true shows the server has no connection left, so the client closed
    // the stalled one.
    EXPECT_TRUE(server.WaitUntilIdle(60000)) << "the stalled connection is given up";
}

TEST_F(Download, ACancelEndsAStalledTransferPromptly)
{
    HttpPage never;
    never.kind = HttpPage::Kind::NeverAnswer;
    server.Serve("/never", never);
    // settings.cancel points at a flag the transfer watches; the canceller sets it only after the
    // server has logged the request, so the cancel arrives while the transfer is waiting.
    std::atomic<bool> cancel { false };
    settings.cancel = &cancel;
    settings.totalTimeout = 300s; // what a cancel that is not seen waits for
    std::thread canceller([&] {
        while (server.Requests().empty())
            std::this_thread::sleep_for(1ms);
        cancel = true;
    });
    std::string localFile;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sd::update::FetchUrlToCacheFile(server.Url("/never"), settings, localFile),
        FetchStatus::Cancelled);
    canceller.join();
    // Finishing far under the 300 s limit shows the cancel, not the time limit, ended the
    // transfer, and the Cancelled result leaves no copy.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(CacheIsEmpty());
}

TEST(DownloadCopies, AreRemovedWhenTheProgramEndsDuringATransfer)
{
    // Threadsafe death tests start the child as a new process, which must find the parent's folder
    // through the environment variable set below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The program that ends runs this test anew: it finds the folder here.
    const char* kFolderVariable = "SD_TEST_ENDING_PROGRAM_FOLDER";
    std::optional<TempDir> dir;
    std::string folder;
    // Only the parent creates the TempDir, so only the parent deletes it; the child inherits the
    // variable and leaves the folder in place.
    if (const char* inherited = std::getenv(kFolderVariable)) {
        folder = inherited;
    } else {
        dir.emplace();
        folder = dir->path();
        ::setenv(kFolderVariable, folder.c_str(), 1);
    }
    // In the child, the server is made with new and never deleted and the fetch runs on a detached
    // thread, so both are still alive at std::exit. The child exits 0 only if a copy already sits
    // in the folder once a connection is open; the parent then expects the folder empty, showing
    // the copy was removed when the child ended.
    EXPECT_EXIT(
        {
            auto* server = new LoopbackHttpServer;
            HttpPage never;
            never.kind = HttpPage::Kind::NeverAnswer;
            server->Serve("/never", never);
            DownloadSettings settings;
            settings.cacheFolder = folder;
            std::thread([server, settings] {
                std::string localFile;
                sd::update::FetchUrlToCacheFile(server->Url("/never"), settings, localFile);
            }).detach();
            while (server->OpenConnections() == 0)
                std::this_thread::sleep_for(1ms);
            std::exit(fs::is_empty(folder) ? 1 : 0); // a copy was on disk
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv(kFolderVariable);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Download, TextFilesAreCutAtTheLimitAndAtANulByte)
{
    // /big is 1000100 bytes, so the 999999-byte limit of its case cuts it.
    server.Serve("/big", std::string(1000100, 'a'));
    // Beyond the download limit: only the bytes wanted are fetched.
    server.Serve("/huge", std::string(3 * 65536, 'h'));
    // Although settings.maxBytes is 65536, the /huge case asks for 70000 of its 196608 bytes and
    // gets them without a TooLarge result.
    settings.maxBytes = 65536;
    server.Serve("/nul", std::string("abc\0def", 7));
    server.Serve("/empty", "");
    struct Case {
        std::string path;
        int maxBytes;
        std::string text;
    };
    // The text ends at the first NUL byte or at maxBytes, whichever comes first: abc NUL def gives
    // abc with a limit of 100 and ab with a limit of 2; an empty page still succeeds with an empty
    // text.
    const Case cases[] = {
        { "/big", 999999, std::string(999999, 'a') },
        { "/huge", 70000, std::string(70000, 'h') },
        { "/nul", 100, "abc" },
        { "/empty", 100, "" },
        { "/nul", 2, "ab" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // text starts as stale so the empty case shows that success replaces it even with nothing.
        std::string finalUrl, message, text = "stale";
        EXPECT_EQ(DownloadTextFile("App", server.Url(c.path), finalUrl, message, text, c.maxBytes,
                      true, settings),
            1);
        EXPECT_TRUE(text == c.text) << text.size() << " bytes";
        EXPECT_EQ(message, "");
    }
    EXPECT_TRUE(CacheIsEmpty()) << "deleteAfter removes every copy";

    std::string finalUrl, message, text = "stale";
    // A failed download returns -1, keeps the text as it was and fills message.
    EXPECT_EQ(
        DownloadTextFile("App", server.Url("/gone"), finalUrl, message, text, 10, true, settings),
        -1);
    EXPECT_EQ(text, "stale");
    EXPECT_EQ(
        message, "Could not download internet version file for App at " + server.Url("/gone"));
}

// ---- what's new ------------------------------------------------------------------------------

TEST(ExtractWhatsNewSection, CutsTheEntriesAfterTheInstalledVersion)
{
    struct Case {
        const char* name;
        std::string text, local, remote, section;
        int result;
    };
    // newestFirst lists 1.3 before 1.2 under a header line; oldestFirst lists 1.1 up to 1.4.
    const std::string newestFirst = "News\n@1.3\nNew in 1.3\n@1.2\nOld\n";
    const std::string oldestFirst = "@1.1\nA\n@1.2\nB\n@1.3\nC\n@1.4\nD\n";
    // For a newest-first text the section runs from the start, header included, up to the
    // installed version's entry; for an oldest-first text it runs from the entry after the
    // installed one to the end. If the installed or remote version has no entry the whole text is
    // returned. An entry @1.20 coming first is taken for 1.2, the @v form is used only when no
    // plain entry exists, and CR alone works as a line end.
    const Case cases[] = {
        { "newest first", newestFirst, "1.2", "1.3", "News\n@1.3\nNew in 1.3\n", 1 },
        { "oldest first", oldestFirst, "1.2", "1.4", "@1.3\nC\n@1.4\nD\n", 1 },
        { "oldest first with CR line ends", "@1.2\rB\r@1.3\rC", "1.2", "1.3", "@1.3\rC", 1 },
        { "installed version unknown", newestFirst, "0.9", "1.3", newestFirst, 1 },
        { "remote version unknown", newestFirst, "1.2", "2.0", newestFirst, 1 },
        { "1.20 before 1.2 is taken for 1.2", "@1.3\nx\n@1.20\ny\n@1.2\nz\n", "1.2", "1.3",
            "@1.3\nx\n", 1 },
        { "v form when the plain form is absent", "@v1.3\nx\n@v1.2\ny\n", "1.2", "1.3",
            "@v1.3\nx\n", 1 },
        { "plain form wins over v form", "@v1.2\nx\n@1.3\ny\n@1.2\nz", "1.2", "1.3",
            "@v1.2\nx\n@1.3\ny\n", 1 },
        { "oldest first without a later line", "@1.2 a @1.3 b", "1.2", "1.3", "@1.2 a @1.3 b", 1 },
        { "installed entry first in a newest-first file", "@1.2\nx\n@1.3\n", "1.2", "1.2", "", -1 },
        { "empty text", "", "1.2", "1.3", "", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // section starts as stale, so the -1 cases show that failure clears it.
        std::string section = "stale";
        EXPECT_EQ(ExtractWhatsNewSection(c.text, c.local, c.remote, section), c.result);
        EXPECT_EQ(section, c.section);
    }
}

TEST(WhatsNewAddress, FollowsTheVersionFilesFolder)
{
    struct Case {
        std::string finalUrl, whatsNewFile, address;
    };
    // The name replaces the last path part of the version file address, whatsnew.txt being the
    // default; a full address is used as is, only lower-case none gives no address, and a bare
    // host, with or without a slash, gets /whatsnew.txt at its root.
    const Case cases[] = {
        { "https://h/a/v.txt", "", "https://h/a/whatsnew.txt" },
        { "https://h/a/v.txt", "n.txt", "https://h/a/n.txt" },
        { "https://h/a/v.txt", "notes/n.txt", "https://h/a/notes/n.txt" },
        { "https://h/a/v.txt", "https://o/x", "https://o/x" },
        { "https://h/a/v.txt", "none", "" },
        { "https://h/a/v.txt", "NONE", "https://h/a/NONE" },
        { "https://h/v.txt", "", "https://h/whatsnew.txt" },
        { "https://h", "", "https://h/whatsnew.txt" },
        { "https://h/", "", "https://h/whatsnew.txt" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WhatsNewAddress(c.finalUrl, c.whatsNewFile), c.address)
            << c.finalUrl << " + " << c.whatsNewFile;
}

TEST_F(Download, WhatsNewIsFetchedBesideTheVersionFileUnlessNone)
{
    // Only notes files are served; the version addresses passed below only locate the folder to
    // look in.
    server.Serve("/v/whatsnew.txt", "@1.3\nNew\n@1.2\nOld\n");
    server.Serve("/v/notes/n.txt", "@1.3\nFrom notes\n@1.2\n");
    server.Serve("/w/whatsnew.txt", "@1.3\nCaf\xe9\n@1.2\n");
    // message, full and section start non-empty; success fills full with the whole text and
    // section with the part newer than 1.2, and leaves message alone.
    std::string message = "kept", full = "f", section = "s";
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/v/version.txt"), "", message, full, section, "1.2",
                  "1.3", settings),
        1);
    EXPECT_EQ(full, "@1.3\nNew\n@1.2\nOld\n");
    EXPECT_EQ(section, "@1.3\nNew\n");
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/v/version.txt"), "notes/n.txt", message, full,
                  section, "1.2", "1.3", settings),
        1);
    EXPECT_EQ(section, "@1.3\nFrom notes\n");
    EXPECT_EQ(message, "kept");

    // A text that is not UTF-8 is read as Windows-1252.
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/w/version.txt"), "", message, full, section, "1.2",
                  "1.3", settings),
        1);
    EXPECT_EQ(section, "@1.3\nCaf\u00e9\n");

    // Counting requests before and after shows the name none sends nothing; the result is -1 and
    // message stays.
    const size_t before = server.Requests().size();
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/v/version.txt"), "none", message, full, section,
                  "1.2", "1.3", settings),
        -1);
    EXPECT_EQ(server.Requests().size(), before) << "nothing is fetched for none";
    EXPECT_EQ(message, "kept");

    // A missing notes file returns -1 and leaves full and section as the /w call left them, while
    // message names the address tried.
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/v/version.txt"), "gone.txt", message, full, section,
                  "1.2", "1.3", settings),
        -1);
    EXPECT_EQ(full, "@1.3\nCaf\u00e9\n@1.2\n");
    EXPECT_EQ(section, "@1.3\nCaf\u00e9\n");
    EXPECT_EQ(message,
        "Could not download internet version file for App at " + server.Url("/v/gone.txt"));
    // A notes name with the file: scheme is also refused with -1.
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/v/version.txt"), "file:///etc/passwd", message,
                  full, section, "1.2", "1.3", settings),
        -1);

    // A UTF-8 character cut in two by the size limit is dropped, not misread.
    server.Serve("/cut/whatsnew.txt", std::string(kWhatsNewMaxBytes - 1, 'a') + "\u00e9");
    // The body is kWhatsNewMaxBytes minus one a bytes followed by the two-byte UTF-8 é, so the
    // limit keeps only the first byte of é; that half character is dropped and full holds just the
    // a bytes.
    EXPECT_EQ(FetchWhatsNew("App", server.Url("/cut/version.txt"), "", message, full, section,
                  "1.2", "1.3", settings),
        1);
    EXPECT_TRUE(full == std::string(kWhatsNewMaxBytes - 1, 'a')) << full.size();
    EXPECT_TRUE(CacheIsEmpty());
}

// ---- version comparison
// ---------------------------------------------------------------------------

TEST(CompareVersions, ComparesComponentsAsNumbers)
{
    struct Case {
        std::string local, remote;
        int status;
        std::string message; // "unchanged" : left alone
    };
    // Status 0 means equal, 1 remote newer, 2 local newer, and -1 an error with its message; on 0
    // the message is left alone. Parts compare as whole numbers, missing parts count as zero,
    // leading zeros and blanks around parts are ignored, a letter or minus sign in a part is a
    // format error, and versions with an empty part compare equal in the cases here.
    const Case cases[] = {
        { "1.2", "1.2.0", 0, "unchanged" },
        { "1.2", "1.2.1", 1, "A new version of App is available (v1.2.1)." },
        { "1.10", "1.9", 2,
            "You have a newer version of App (v1.10) than what's on the web (v1.9)." },
        { " 1 . 2 ", "1.3", 1, "A new version of App is available (v1.3)." },
        { " 1 . 2 ", "1.2", 0, "unchanged" },
        { "1..5", "1..3", 0, "unchanged" },
        { ".9", ".1", 0, "unchanged" },
        { "1.2", "1.2b", -1, "Version information for App in wrong format." },
        { "1.2", "1.-3", -1, "Version information for App in wrong format." },
        // Parts of any length compare as the numbers they spell, never wrapped
        // around by a number type.
        { "1.2", "1.1234567890", 1, "A new version of App is available (v1.1234567890)." },
        { "4294967297", "1", 2,
            "You have a newer version of App (v4294967297) than what's on the web (v1)." },
        { "1.18446744073709551617", "1.18446744073709551616", 2,
            "You have a newer version of App (v1.18446744073709551617) than what's on the web "
            "(v1.18446744073709551616)." },
        { "1.99999999999999999999", "1.100000000000000000000", 1,
            "A new version of App is available (v1.100000000000000000000)." },
        { "1.0000000000000000000000000002", "1.2", 0, "unchanged" },
        { "1.000", "1", 0, "unchanged" },
        { "1.2", "", -1, "Remote version information for App not found." },
        { "", "1.2", -1, "Local version information for App not found." },
        { "2", "10", 1, "A new version of App is available (v10)." },
        { "1.0.0.0.0.1", "1", 2,
            "You have a newer version of App (v1.0.0.0.0.1) than what's on the web (v1)." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local + " vs " + c.remote);
        // message starts as unchanged so the equal cases show it is not written.
        std::string message = "unchanged";
        EXPECT_EQ(CompareVersions("App", c.local, c.remote, message), c.status);
        EXPECT_EQ(message, c.message);
    }
}

// ---- web version check
// ----------------------------------------------------------------------------

TEST_F(Download, WebVersionCheckReportsEachOutcome)
{
    // The paths serve version files that are: newer, equal after padding with .0 and carrying a
    // web page override, older, malformed, missing a version, redirecting to the one missing a
    // version, without a whats-new file beside them, overriding the web page with a file: address,
    // preceded by a million-byte line, holding a NUL inside the value, and closed with a tag in
    // other letter case.
    server.Serve("/v/version.txt", Tag("Program_Version", "1.3"));
    server.Serve("/v/whatsnew.txt", "@1.3\nNew in 1.3\n@1.2\nOld\n");
    server.Serve("/eq/version.txt",
        Tag("Program_Version", "1.2.0") + Tag("Override_WebPage", "https://example.invalid/new"));
    server.Serve("/old/version.txt", Tag("Program_Version", "1.1"));
    server.Serve("/bad/version.txt", Tag("Program_Version", "1.x"));
    server.Serve("/nover/version.txt", Tag("Override_WebPage", "https://example.invalid/n"));
    server.Serve("/nowhatsnew/version.txt", Tag("Program_Version", "1.4"));
    server.Serve("/fileweb/version.txt",
        Tag("Program_Version", "1.2") + Tag("Override_WebPage", "file:///etc/passwd"));
    server.Serve(
        "/redir/version.txt", Tag("Override_VersionFileRemote", server.Url("/nover/version.txt")));
    server.Serve(
        "/huge/version.txt", std::string(1000000, 'j') + "\n" + Tag("Program_Version", "1.2"));
    // The length 40 covers the whole literal, the inner NUL and the trailing newline included.
    server.Serve(
        "/nulv/version.txt", std::string("<Program_Version>1.3\0</Program_Version>\n", 40));
    server.Serve("/case/version.txt", "<Program_Version>1.3</program_version>\n");

    struct Case {
        std::string path, localVersion;
        int status;
        std::string message, webPage, section;
    };
    const std::string U = server.Url("");
    const std::string page = "https://example.invalid/app";
    // webPage takes Override_WebPage even when the versions are equal or the local version is
    // missing, but a file: override is ignored. section is filled only when the remote version is
    // newer and a whats-new file was found, and a missing one still gives status 1. A value
    // holding a NUL or tags differing in letter case are not found, while the pair after the
    // million junk bytes is read and compares equal.
    const Case cases[] = {
        { "/v/version.txt", "1.2", 1, "A new version of App is available (v1.3).", page,
            "@1.3\nNew in 1.3\n" },
        { "/eq/version.txt", "1.2", 0, "before", "https://example.invalid/new", "untouched" },
        { "/old/version.txt", "1.2", 2,
            "You have a newer version of App (v1.2) than what's on the web (v1.1).", page,
            "untouched" },
        { "/bad/version.txt", "1.2", -1, "Version information for App in wrong format.", page,
            "untouched" },
        { "/nover/version.txt", "1.2", -1,
            "Remote version information for App not found in " + U + "/nover/version.txt", page,
            "untouched" },
        { "/redir/version.txt", "1.2", -1,
            "Remote version information for App not found in " + U
                + "/nover/version.txt (originally " + U + "/redir/version.txt before redirect)",
            page, "untouched" },
        { "/nowhatsnew/version.txt", "1.2", 1, "A new version of App is available (v1.4).", page,
            "untouched" },
        { "/fileweb/version.txt", "1.2", 0, "before", page, "untouched" },
        { "/huge/version.txt", "1.2", 0, "before", page, "untouched" },
        { "/nulv/version.txt", "1.2", -1,
            "Remote version information for App not found in " + U + "/nulv/version.txt", page,
            "untouched" },
        { "/case/version.txt", "1.2", -1,
            "Remote version information for App not found in " + U + "/case/version.txt", page,
            "untouched" },
        { "/eq/version.txt", "", -1, "Local version information for App not found.",
            "https://example.invalid/new", "untouched" },
        { "/missing.txt", "1.2", -1,
            "Could not download internet version file for App at " + U + "/missing.txt", page,
            "untouched" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Every output starts with a known value so each case shows which ones the check wrote.
        std::string webPage = page, message = "before", remote, full = "untouched",
                    section = "untouched";
        EXPECT_EQ(WebVersionCheck("App", U + c.path, c.localVersion, webPage, message, remote, full,
                      section, settings),
            c.status);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(webPage, c.webPage);
        EXPECT_EQ(section, c.section);
    }
    EXPECT_TRUE(CacheIsEmpty()) << "the version file copies are removed";
}
