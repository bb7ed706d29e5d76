/*
 * Checks WriteFileAtomic and WriteFilesAtomic in temporary folders. A new file gets the umask, a
 * replaced file keeps its mode, and a symbolic link stays a link while its target is rewritten. On
 * failure the tests expect a SafeFileFailure stage, an error naming the path, the old content
 * untouched and no temporary file left, which EntriesIn counts. A file size limit makes writes
 * fail partway.
 */
#include "platform/core/SafeFile.h"

#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sd::SafeFileFailure;
using sd::WriteFileAtomic;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    // 07777 keeps the permission bits together with setuid, setgid and sticky. A failed stat gives
    // 0, so a missing file fails any mode check.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

size_t EntriesIn(const std::string& dir)
{
    // Counting every entry shows a leftover temporary file as one entry too many.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace

TEST(SafeFile, CreatesAFileWithTheUmaskApplied)
{
    if (::access("/proc/self/status", R_OK) != 0)
        GTEST_SKIP() << "no /proc/self/status: a umask set after the start is not seen";
    TempDir dir;
    // Under umask 027 the expected 0640 is 0666 with group write and all bits for others removed.
    const mode_t old = ::umask(027);
    const bool ok = WriteFileAtomic(dir / "new.ini", "content");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ReadAll(dir / "new.ini"), "content");
    EXPECT_EQ(ModeOf(dir / "new.ini"), 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(SafeFile, ReplacesAFileKeepingItsPermissions)
{
    TempDir dir;
    // The old content is longer than the new, so any leftover tail of it would show in ReadAll.
    const std::string path = dir.Write("s.ini", "old content that is longer");
    ::chmod(path.c_str(), 0600);
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(path, "new", &error)) << error;
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(SafeFile, FollowsASymbolicLink)
{
    TempDir dir;
    const std::string target = dir.Write("real/s.ini", "old");
    const std::string link = dir / "link.ini";
    // The link target is relative, so it resolves against the link's own folder.
    fs::create_symlink("real/s.ini", link);
    ASSERT_TRUE(WriteFileAtomic(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
}

TEST(SafeFile, MissingFolderFailsAtCreation)
{
    TempDir dir;
    std::string error;
    SafeFileFailure failure = SafeFileFailure::None;
    EXPECT_FALSE(WriteFileAtomic(dir / "no/s.ini", "x", &error, &failure));
    EXPECT_EQ(failure, SafeFileFailure::Create);
    // The error holds the full path that could not be created.
    EXPECT_NE(error.find(dir / "no/s.ini"), std::string::npos);
}

TEST(SafeFile, FailedWriteLeavesTheOldFileIntact)
{
    TempDir dir;
    const std::string old = "[Main]\r\nKey=\"old value\"\r\n";
    const std::string path = dir.Write("s.ini", old);
    std::string error;
    SafeFileFailure failure = SafeFileFailure::None;
    bool ok = true;
    {
        // The limit lives in an inner scope, so it is lifted before the checks read the file; 100
        // bytes exceed its 16.
        sd::test::FileSizeLimit limit(16);
        ok = WriteFileAtomic(path, std::string(100, 'x'), &error, &failure);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure, SafeFileFailure::Write);
    EXPECT_NE(error.find("Cannot write file"), std::string::npos);
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(EntriesIn(dir.path()), 1u) << "the temporary file is removed";
}

TEST(SafeFile, TargetThatIsAFolderFails)
{
    TempDir dir;
    dir.MakeDir("taken");
    SafeFileFailure failure = SafeFileFailure::None;
    // A null error pointer is accepted. A folder as the target fails at the Write stage and is
    // left as it was.
    EXPECT_FALSE(WriteFileAtomic(dir / "taken", "x", nullptr, &failure));
    EXPECT_EQ(failure, SafeFileFailure::Write);
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(SafeFile, BatchReplacesEveryFileOrNone)
{
    struct Case {
        const char* name;
        // breakAt is the index of the file expected to fail, and failed must report it.
        int breakAt; // -1: nothing fails
        SafeFileFailure stage;
    };
    const Case cases[] = {
        { "all written", -1, SafeFileFailure::None },
        { "the last write fails", 2, SafeFileFailure::Write },
        { "a target is a folder", 1, SafeFileFailure::Write },
        { "a folder is missing", 0, SafeFileFailure::Create },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<sd::SafeFileWrite> files;
        for (const char* name : { "p.xml", "p_quotes.txt", "p_list.txt" }) {
            dir.Write(name, std::string("old ") + name);
            files.push_back({ dir / name, "new", std::nullopt });
        }
        std::string big(4096, 'x');
        std::optional<sd::test::FileSizeLimit> full;
        if (c.breakAt == 2) {
            // Only the last file gets 4096 bytes under a limit of 100, so the first two small
            // writes succeed and the batch fails at index 2.
            files[2].bytes = big;
            full.emplace(100);
        } else if (c.breakAt == 1) {
            fs::remove(dir / "p_quotes.txt");
            dir.MakeDir("p_quotes.txt");
        } else if (c.breakAt == 0) {
            files[0].path = dir / "missing/p.xml";
        }
        std::string error;
        SafeFileFailure failure = SafeFileFailure::None;
        // failed starts at 99, so a match shows that WriteFilesAtomic set it.
        size_t failed = 99;
        const bool ok = sd::WriteFilesAtomic(files, &error, &failure, &failed);
        // The size limit is lifted before the files are read back.
        full.reset();
        EXPECT_EQ(ok, c.breakAt < 0);
        EXPECT_EQ(failure, c.stage);
        if (c.breakAt >= 0) {
            EXPECT_EQ(failed, static_cast<size_t>(c.breakAt));
            EXPECT_NE(error.find(files[failed].path), std::string::npos) << error;
        }
        for (const char* name : { "p.xml", "p_quotes.txt", "p_list.txt" }) {
            // The target turned into a folder has no content to compare.
            if (fs::is_directory(dir / name))
                continue;
            EXPECT_EQ(ReadAll(dir / name), c.breakAt < 0 ? "new" : std::string("old ") + name)
                << name;
        }
        // Three entries means only the three targets remain.
        EXPECT_EQ(EntriesIn(dir.path()), 3u) << "no temporary file is left";
    }
}
