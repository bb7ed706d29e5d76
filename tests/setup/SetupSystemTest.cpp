#include "setup/core/SetupSystem.h"

#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/ScopedEnv.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sd::setup {
namespace {

using sd::test::TempDir;
using namespace std::chrono_literals;

// ---- running a part of a test in a process of its own ----

// A child process running body, its standard output and error on pipes. A
// Failure that ends body is written to standard output as
// "failure <lead>: <text>".
class Child {
public:
    // Forks at once; the child points descriptors 1 and 2 at the pipes, closes every descriptor
    // from 3 up, including the pipe ends it duplicated, and ends with _exit(0) so it never returns
    // into the test runner. Its status is 0 even when body threw a Failure, so such a failure
    // shows only in out. The parent closes the write ends so that reads see end of file once the
    // child is gone.
    explicit Child(const std::function<void()>& body)
    {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // Only what the test gave it: no descriptor of the test's own
            // locks keeps them held.
            ::close_range(3, ~0u, 0);
            try {
                body();
            } catch (const Failure& f) {
                SayOut("failure " + f.lead() + ": " + f.what());
            }
            ::_exit(0);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // A child still running, as after an ASSERT that left the test early, is killed and reaped
    // here so no process outlives the test.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Finish();
        }
    }
    pid_t pid() const { return pid_; }
    // Waits until the child wrote text on its standard output or error (or
    // ended).
    bool WaitFor(const std::string& text) { return WaitFor(text, out_, out); }
    bool WaitForError(const std::string& text) { return WaitFor(text, err_, err); }
    // Reads the rest of its output and reaps it: its status (128 + n for a
    // signal).
    int Finish()
    {
        // Both pipes are read to their end before waitpid, so out and err end up with everything
        // the child wrote, after whatever WaitFor already took.
        out += ReadRest(out_);
        err += ReadRest(err_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // For example a child killed by SIGKILL gives 128 + 9, and one ending with exit(3) gives
        // 3.
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    // What the child wrote so far; WaitFor adds to these and Finish appends the rest.
    std::string out, err;

private:
    static bool WaitFor(const std::string& text, int fd, std::string& said)
    {
        char c;
        while (said.find(text) == std::string::npos && ::read(fd, &c, 1) == 1)
            said += c;
        return said.find(text) != std::string::npos;
    }
    // Closes the descriptor and sets it to -1 once the end is reached, so it is read to its end
    // only once.
    static std::string ReadRest(int& fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        fd = -1;
        return text;
    }

    // -1 once Finish has reaped the child, so the destructor neither kills nor waits for it a
    // second time.
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// lstat, so a link's own mode and not its target's; the mask keeps the permission bits with
// setuid, setgid and sticky, and a failed lstat gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Inode of the path itself without following links, 0 when lstat fails; equal inodes show two
// names of one file.
ino_t InodeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The umask is shared by the whole process; the previous one comes back when the guard goes.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// The temporary folder's own path may run through links, so the expected physical spellings are
// built from its resolved form; gives an empty string when realpath fails.
std::string Real(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    std::string result = real ? real : "";
    std::free(real);
    return result;
}

// ---- signals and output ----

TEST(SetupSystemTest, SignalsAreNotedHeldOffAndStopTheRun)
{
    // SIGUSR2 would end the process by default, so a status of 0 also shows that
    // CatchEndingSignals noted it instead.
    Child child([] {
        CatchEndingSignals();
        std::string said;
        said += "start " + std::to_string(CaughtSignal()) + "\n";
        // No signal has been noted yet, so this call returns without throwing.
        StopIfSignalled("Setup failed", "not yet");
        {
            SignalsHeldOff outer;
            {
                SignalsHeldOff inner;
                ::raise(SIGUSR2);
            }
            // Still held off by the outer guard.
            said += "held " + std::to_string(CaughtSignal()) + "\n";
        }
        // Only when the outer guard ends is the signal raised under the inner one delivered and
        // noted, so held off nests.
        said += "noted " + std::to_string(CaughtSignal()) + "\n";
        SayOut(said);
        // Throws a Failure with this lead and text because a signal is now noted; the Child writes
        // it with no line break after it.
        StopIfSignalled("Setup failed", "stopped by a signal; nothing was changed.");
        SayOut("not reached\n");
    });
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(child.out,
        "start 0\nheld 0\nnoted " + std::to_string(SIGUSR2)
            + "\nfailure Setup failed: stopped by a signal; nothing was changed.");
}

TEST(SetupSystemTest, SayToClosedOutputReturnsAndTheRunGoesOn)
{
    // Writing to a pipe whose reading end is closed gives EPIPE and raises SIGPIPE; the child must
    // live through both and keep errno as it was.
    Child child([] {
        CatchEndingSignals();
        int p[2];
        if (::pipe(p) != 0)
            return;
        ::close(p[0]);
        // Cleared first so any errno left by the failed write would show.
        errno = 0;
        Say(p[1], "Installed.\n");
        SayOut(errno == 0 ? "alive" : "errno changed");
    });
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(child.out, "alive");
}

// ---- files ----

TEST(SetupSystemTest, ReadLinesCountsALastLineWithoutBreak)
{
    // A missing file gives no lines rather than nullopt, while a folder, which cannot be read as
    // lines, gives nullopt.
    TempDir dir;
    struct Case {
        const char* bytes;
        std::vector<std::string> lines;
    } cases[] = {
        { "", {} },
        { "a\nb", { "a", "b" } },
        { "a\n\nb\n", { "a", "", "b" } },
        { "\n", { "" } },
        { "a\r\n", { "a\r" } },
    };
    // An empty file has no lines, a single break is one empty line, and a carriage return before
    // the break stays part of the line.
    for (const Case& c : cases) {
        std::string file = dir.Write("lines", c.bytes);
        EXPECT_EQ(ReadLines(file), c.lines) << c.bytes;
    }
    EXPECT_EQ(ReadLines(dir / "missing"), std::vector<std::string>());
    EXPECT_EQ(ReadLines(dir.path()), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "missing"), std::nullopt);
    // ReadFile leaves errno telling why it found nothing.
    EXPECT_EQ(errno, ENOENT);
}

TEST(SetupSystemTest, PendingFileModes)
{
    // New gives 0666 less the umask whatever was there, for example 0644 under 022; KeepExisting
    // takes the old file's mode even past the umask, as 0664 under 077, and the umask's mode only
    // when there was no file.
    TempDir dir;
    struct Case {
        mode_t umask;
        PendingFile::Mode mode;
        mode_t existing; // 0: no file there
        mode_t expected;
    } cases[] = {
        { 022, PendingFile::Mode::New, 0, 0644 },
        { 077, PendingFile::Mode::New, 0, 0600 },
        { 022, PendingFile::Mode::New, 0600, 0644 },
        { 022, PendingFile::Mode::KeepExisting, 0, 0644 },
        { 077, PendingFile::Mode::KeepExisting, 0, 0600 },
        { 022, PendingFile::Mode::KeepExisting, 0600, 0600 },
        { 077, PendingFile::Mode::KeepExisting, 0664, 0664 },
    };
    for (const Case& c : cases) {
        ScopedUmask mask(c.umask);
        // Removed first so each case starts from the file its existing field asks for.
        const std::string file = dir / "rc";
        ::unlink(file.c_str());
        if (c.existing) {
            dir.Write("rc", "old\n");
            ::chmod(file.c_str(), c.existing);
        }
        ASSERT_TRUE(ReplaceFile(file, "new\n", c.mode));
        EXPECT_EQ(ModeOf(file), c.expected) << std::oct << c.umask << " " << c.existing;
        EXPECT_EQ(sd::test::ReadAll(file), "new\n");
        // After the replace only the file is left in the folder: no temporary beside it.
        EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string> { "rc" });
    }
}

TEST(SetupSystemTest, PendingFileLeavesNoTemporaryWhenItFails)
{
    TempDir dir;
    const std::string file = dir.Write("rc", "old\n");

    {
        // Full disk: the write fails and the old file stays as it was.
        sd::test::FileSizeLimit limit(1024);
        // The size limit makes writing 4096 bytes fail with EFBIG before any rename.
        EXPECT_FALSE(ReplaceFile(file, std::string(4096, 'x')));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(sd::test::ReadAll(file), "old\n");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string> { "rc" });

    // The rename fails (a folder holding something is in the way).
    dir.Write("taken/inside", "");
    EXPECT_FALSE(ReplaceFile(dir / "taken", "new\n"));
    // Systems differ in the errno for a rename onto a folder that holds something, so any of the
    // three is taken.
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string> { "rc", "taken" }));

    // No folder to make the temporary file in: the cause is kept.
    EXPECT_FALSE(ReplaceFile(dir / "missing/rc", "new\n"));
    // ENOENT is the errno of the failed create, not one from a later clean-up.
    EXPECT_EQ(errno, ENOENT);

    // Written but not committed: the temporary file goes with the object.
    std::string temporary;
    {
        PendingFile pending;
        ASSERT_TRUE(pending.Write(file, "new\n"));
        temporary = pending.temporary();
        // rfind with a start of 0 tests only the prefix: the temporary sits beside the file, named
        // after it with a suffix of its own.
        EXPECT_EQ(temporary.rfind(file + ".sundrift-new.", 0), 0u) << temporary;
        EXPECT_TRUE(Exists(temporary));
    }
    EXPECT_FALSE(Exists(temporary));
    EXPECT_EQ(sd::test::ReadAll(file), "old\n");
}

TEST(SetupSystemTest, RemoveLeftoversRemovesOnlyThisFilesTemporaries)
{
    TempDir dir;
    // The temporaries of this file are its name, then .sundrift-new., then a non-empty suffix; the
    // bare .sundrift-new. with no suffix, the longer .sundrift-newer, the lock and another file's
    // temporary must all stay.
    for (const char* name : { ".xscreensaver", ".xscreensaver.sundrift-new.a1B2c3",
             ".xscreensaver.sundrift-new.", ".xscreensaver.sundrift-newer",
             ".xscreensaver.sundrift.lock", "manifest.sundrift-new.x1" })
        dir.Write(name, "");
    EXPECT_TRUE(RemoveLeftovers(dir / ".xscreensaver"));
    EXPECT_EQ(FolderNames(dir.path()),
        (std::vector<std::string> { ".xscreensaver", ".xscreensaver.sundrift-newer",
            ".xscreensaver.sundrift.lock", "manifest.sundrift-new.x1" }));

    // A folder that does not exist holds no leftovers, which counts as success.
    EXPECT_TRUE(RemoveLeftovers(dir / "gone/file"));

    dir.MakeDir("folder.sundrift-new.abc/inside");
    // A folder of a temporary's name, with something inside, is not removed, and the call reports
    // false.
    EXPECT_FALSE(RemoveLeftovers(dir / "folder"));
}

TEST(SetupSystemTest, MakeFoldersNotesWhatItMade)
{
    TempDir dir;
    std::vector<std::string> made;
    // The trailing slash is taken, and made lists each folder it created, outermost first.
    ASSERT_TRUE(MakeFolders(dir / "a/b/c/", &made));
    EXPECT_EQ(made, (std::vector<std::string> { dir / "a", dir / "a/b", dir / "a/b/c" }));
    EXPECT_TRUE(IsFolder(dir / "a/b/c"));

    made.clear();
    // Folders already there are a success with nothing noted.
    EXPECT_TRUE(MakeFolders(dir / "a/b", &made));
    EXPECT_TRUE(made.empty());

    // Something that is no folder in the way: nothing made, nothing noted.
    dir.Write("a/file", "");
    EXPECT_FALSE(MakeFolders(dir / "a/file/d/e", &made));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(made.empty());
    ASSERT_EQ(::symlink("nowhere", (dir / "a/dangling").c_str()), 0);
    // A dangling link is not followed to make its target: it stands where the folder would go, so
    // EEXIST.
    EXPECT_FALSE(MakeFolders(dir / "a/dangling", &made));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(made.empty());
}

// Another run's clean-up removes the empty folders above once, at the
// moment we make ours: each is made again, and each one this call made is
// noted once.
TEST(SetupSystemTest, MakeFoldersMakesAgainWhatAnotherRunRemovesMeanwhile)
{
    TempDir dir;
    const std::string a = dir / "a", b = dir / "a/b", c = dir / "a/b/c";
    std::atomic<int> passes = 0, done = 0;
    // The clean-up thread waits until passes reaches its own pass number, removes b then a, which
    // rmdir removes only while they are empty, and posts done; a negative passes ends it.
    std::thread cleanUp([&] {
        for (int pass = 1;; ++pass) {
            while (passes >= 0 && passes < pass)
                std::this_thread::yield();
            if (passes < 0)
                return;
            ::rmdir(b.c_str());
            ::rmdir(a.c_str());
            done = pass;
        }
    });
    // A thousand passes give the removals many chances to land while MakeFolders is between its
    // steps.
    int failed = 0;
    for (int pass = 1; pass <= 1000; ++pass) {
        EXPECT_TRUE(MakeFolders(b));
        ::rmdir(c.c_str());
        std::vector<std::string> made;
        // Released only now, so the removals race this very call.
        passes = pass;
        if (!MakeFolders(c, &made)) {
            ++failed;
        } else {
            EXPECT_TRUE(!made.empty() && made.back() == c);
            // A set of the same size as the list shows no folder was noted twice, although some
            // were made twice.
            EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
        }
        // Waits for this pass's clean-up so the next pass does not overlap it.
        while (done < pass)
            std::this_thread::yield();
    }
    passes = -1;
    cleanUp.join();
    EXPECT_EQ(failed, 0);
}

TEST(SetupSystemTest, RemoveTreeRemovesLinksNotWhatTheyName)
{
    TempDir dir;
    dir.Write("outside/kept", "mine");
    dir.Write("tree/a/b/file", "x");
    dir.Write("tree/.hidden", "x");
    // The link inside the tree names a folder outside it, whose file must survive.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str()), 0);
    EXPECT_TRUE(RemoveTree(dir / "tree"));
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(sd::test::ReadAll(dir / "outside/kept"), "mine");
    // A tree that is already gone is removed again without error.
    EXPECT_TRUE(RemoveTree(dir / "tree"));
}

TEST(SetupSystemTest, MoveAsideAndKeepRecord)
{
    TempDir dir;
    dir.Write("setup/manifest", "app\n");
    ASSERT_TRUE(KeepRecord(dir / "setup/manifest", dir / "kept"));
    // Equal inodes show KeepRecord made a second name of the same file, not a copy.
    EXPECT_EQ(InodeOf(dir / "kept"), InodeOf(dir / "setup/manifest"));
    // MoveAside makes the folders the new place needs, as none of setup/earlier/files/lib exists
    // yet.
    ASSERT_TRUE(MoveAside(dir / "setup/manifest", dir / "setup/earlier/files/lib/manifest"));
    EXPECT_FALSE(Exists(dir / "setup/manifest"));
    EXPECT_EQ(sd::test::ReadAll(dir / "setup/earlier/files/lib/manifest"), "app\n");
    // A missing source is a failure, not a silent success.
    EXPECT_FALSE(MoveAside(dir / "setup/missing", dir / "setup/earlier/missing"));
}

TEST(SetupSystemTest, CopyTreeReplacesFilesInsteadOfWritingIntoThem)
{
    TempDir dir;
    // Under umask 022 the program's 0775 arrives as 0755, while the lib folder's 0700 is kept as
    // it was.
    ScopedUmask mask(022);
    dir.Write("app/ssDemo", "new program");
    ::chmod((dir / "app/ssDemo").c_str(), 0775);
    dir.Write("app/lib/libdemo.so.1", "new library");
    ::chmod((dir / "app/lib").c_str(), 0700);
    ASSERT_EQ(::symlink("libdemo.so.1", (dir / "app/lib/libdemo.so").c_str()), 0);
    dir.Write("app/notes", "new notes");

    dir.Write("target/ssDemo", "old program");
    dir.Write("target/kept", "the user's");
    dir.Write("elsewhere", "not ours");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "target/notes").c_str()), 0);
    // A running copy holds the old program open.
    int running = ::open((dir / "target/ssDemo").c_str(), O_RDONLY);
    ASSERT_GE(running, 0);

    std::string error;
    // Each file is put in place as a new file, so a process holding the old one open still reads
    // the old bytes.
    ASSERT_TRUE(CopyTree(dir / "app", dir / "target", &error)) << error;

    char buffer[32] = {};
    // 11 is the length of the old content, read through the descriptor opened before the copy.
    EXPECT_EQ(::pread(running, buffer, sizeof buffer - 1, 0), 11);
    EXPECT_STREQ(buffer, "old program");
    ::close(running);
    EXPECT_EQ(sd::test::ReadAll(dir / "target/ssDemo"), "new program");
    EXPECT_EQ(ModeOf(dir / "target/ssDemo"), 0755);
    EXPECT_EQ(ModeOf(dir / "target/lib"), 0700);
    EXPECT_EQ(sd::test::ReadAll(dir / "target/lib/libdemo.so.1"), "new library");
    // A link in the tree is copied as a link, which still resolves beside its target.
    EXPECT_TRUE(IsLink(dir / "target/lib/libdemo.so"));
    EXPECT_EQ(sd::test::ReadAll(dir / "target/lib/libdemo.so"), "new library");
    // The link that stood where a file goes is replaced, not written through.
    EXPECT_FALSE(IsLink(dir / "target/notes"));
    EXPECT_EQ(sd::test::ReadAll(dir / "target/notes"), "new notes");
    EXPECT_EQ(sd::test::ReadAll(dir / "elsewhere"), "not ours");
    // Files in the target that the tree does not have are left alone.
    EXPECT_EQ(sd::test::ReadAll(dir / "target/kept"), "the user's");

    // A file where the tree has a folder: the copy fails and says where.
    dir.Write("other/lib", "a file");
    // The copy reports failure and names in error the path where the file stood in the folder's
    // way.
    EXPECT_FALSE(CopyTree(dir / "app", dir / "other", &error));
    EXPECT_NE(error.find(dir / "other/lib"), std::string::npos) << error;
}

TEST(SetupSystemTest, CannotWriteInNamesTheFolderThatStops)
{
    TempDir dir;
    dir.Write("file", "");
    // nullopt means nothing stops the write, also for a path whose folders are yet to be made.
    EXPECT_EQ(CannotWriteIn(dir.path()), std::nullopt);
    EXPECT_EQ(CannotWriteIn(dir / "not/yet/there"), std::nullopt);
    // Returns the text that names the first part of the path that stops it, with a full stop at
    // the end.
    EXPECT_EQ(CannotWriteIn(dir / "file/below"), dir / "file is not a folder.");
    // Skipped as root, since root writes in a folder even without the write bit.
    if (::geteuid() != 0) {
        dir.MakeDir("closed");
        ::chmod((dir / "closed").c_str(), 0555);
        EXPECT_EQ(CannotWriteIn(dir / "closed/new"), "cannot write in " + dir / "closed.");
    }
}

// ---- paths ----

TEST(SetupSystemTest, PhysicalSpellings)
{
    TempDir dir;
    dir.MakeDir("real/sub");
    dir.Write("real/file", "");
    ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
    // Expected spellings use the resolved root, since Physical resolves every link, the temporary
    // folder's included.
    const std::string root = dir.path();
    const std::string real = Real(root);

    struct Case {
        std::string path;
        std::optional<std::string> physical, folder;
    } cases[] = {
        { root + "/real", real + "/real", real + "/real" },
        { root + "//real/./sub/", real + "/real/sub", real + "/real/sub" },
        { root + "/real/sub/.", real + "/real/sub", real + "/real/sub/." },
        { root + "/link", real + "/real", real + "/link" },
        { root + "/link/", real + "/real", real + "/link" },
        { root + "/link/sub", real + "/real/sub", real + "/real/sub" },
        { root + "/link/missing/./x//", real + "/real/missing/x", real + "/real/missing/x" },
        { root + "/gone/deeper", real + "/gone/deeper", real + "/gone/deeper" },
        { root + "/real/file/x", real + "/real/file/x", real + "/real/file/x" },
        { "/", "/", "/" },
        { "relative/path", std::nullopt, std::nullopt },
    };
    // Physical resolves every link and drops "." and repeated slashes, keeping a part that does
    // not exist as it is spelled; PhysicalFolder leaves the last part unresolved, even with a
    // trailing slash, so /link stays /link there, and a last "." is kept; a relative path gives
    // nullopt for both.
    for (const Case& c : cases) {
        EXPECT_EQ(Physical(c.path), c.physical) << c.path;
        EXPECT_EQ(PhysicalFolder(c.path), c.folder) << c.path;
    }
}

TEST(SetupSystemTest, InsideKeepsNamesWithinTheFolder)
{
    // Dots that only begin or end a name, or a "." part, are fine; an empty name, an absolute one
    // or any ".." part, wherever it stands, is refused.
    for (const char* name : { "a", "a/b", "..a", "a..", "a/..b", ".../x", "./a" })
        EXPECT_TRUE(Inside(name)) << name;
    for (const char* name : { "", "/a", "..", "../a", "a/..", "a/../b", "a/b/../../.." })
        EXPECT_FALSE(Inside(name)) << name;
}

TEST(SetupSystemTest, DeepestFirstOrdersAsFoldersAreRemoved)
{
    // The order of: awk -F/ '{ print NF "\t" $0 }' | sort -t TAB -k1,1nr -k2r | cut -f 2-
    const std::vector<std::string> given { "lib", "lib/qt/plugins", "a", "lib/qt", "b/c", "B/c",
        "lib/Qt", "z", "", "a b/c d", "lib/\xc3\xa9", "lib/z", "a/b/c/d", "lib/qt" };
    // More parts come first, and equal depths go in reverse byte order, so lowercase precedes
    // uppercase and the non-ASCII name leads its depth; the duplicate lib/qt is kept and the empty
    // name, of no parts, comes last.
    const std::vector<std::string> expected { "a/b/c/d", "lib/qt/plugins", "lib/\xc3\xa9",
        "lib/z", "lib/qt", "lib/qt", "lib/Qt", "b/c", "a b/c d", "B/c", "z", "lib", "a", "" };
    EXPECT_EQ(DeepestFirst(given), expected);
}

TEST(SetupSystemTest, CksumAsTheToolPrintsIt)
{
    // Values printed by `printf %s <bytes> | cksum`.
    struct Case {
        std::string bytes;
        std::uint32_t sum;
    } cases[] = {
        { "", 4294967295u },
        { "a", 1220704766u },
        { "My Screensaver", 1213639560u },
        { "123456789", 930766865u },
        { "x\ty\n", 2080107735u },
        { std::string(300, 'd'), 393269459u },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cksum(c.bytes), c.sum) << c.bytes;
    std::string accents;
    for (int i = 0; i < 40000; ++i)
        accents += "\xc3\xa9";
    // The input is 80000 bytes, two bytes repeated 40000 times.
    EXPECT_EQ(Cksum(accents), 2650883733u); // a length of three bytes
}

TEST(SetupSystemTest, CompareVersions)
{
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        { "1.10", "1.9", 1 },
        { "1.01", "1.1", 0 },
        { "007", "7", 0 },
        { "2.0rc1", "2.0", -1 },
        { "2.0-beta", "2.0", -1 },
        { "2.0.1", "2.0", 1 },
        { "1.0_1", "1.0", 1 },
        { "1.0", "1.0~", -1 },
        { "2.0", "2.0", 0 },
        { "", "", 0 },
        { "1", "", 1 },
        { "a", "", -1 },
        { "1.0a", "1.0b", -1 },
        { "1.0", "1.a", -1 },
        { "1.2.3", "1.2.10", -1 },
        { "10", "9a", 1 },
        { "1.\xc3\xa9", "1.z", 1 },
    };
    for (const Case& c : cases) {
        // Each pair is also tried swapped, so the order must flip its sign: number runs compare by
        // value (1.10 above 1.9, 007 equal to 7), letters rank above digits, and rc1 or -beta make
        // a version lower than the bare one while .1 or _1 make it higher.
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// ---- locks ----

TEST(SetupSystemTest, LockWaitSeconds)
{
    struct Case {
        const char* value;
        int seconds; // -1: refused
    } cases[] = {
        { nullptr, 30 },
        { "", 30 },
        { "0", 0 },
        { "5", 5 },
        { "0012", 12 },
        { "99999999999999999999", 86400 },
        { "5s", -1 },
        { "-1", -1 },
        { " 5", -1 },
    };
    // Unset or empty gives the default 30, leading zeros are read as a number, a huge value is
    // capped at 86400, and anything but digits throws.
    for (const Case& c : cases) {
        sd::test::ScopedEnv env("SUNDRIFT_LOCK_WAIT",
            c.value ? std::optional<std::string>(c.value) : std::nullopt);
        // The expected number is the result; -1 marks a value that must be refused.
        if (c.seconds >= 0) {
            EXPECT_EQ(LockWaitSeconds("Setup failed"), c.seconds) << c.value;
            continue;
        }
        try {
            LockWaitSeconds("Setup failed");
            ADD_FAILURE() << c.value;
        } catch (const Failure& f) {
            EXPECT_EQ(f.lead(), "Setup failed");
            // The Failure carries the caller's lead, so the refusal reads as part of that caller's
            // message.
            EXPECT_STREQ(f.what(), "SUNDRIFT_LOCK_WAIT must be a number of seconds.");
        }
    }
}

// Written on standard error once by a lock that has to wait.
const std::string kWaitText
    = "waiting for another install or uninstall of a screensaver\xe2\x80\xa6\n";
const std::string kStopped = "stopped by a signal; nothing was changed.";

std::string BusyText(const std::string& guarded, const std::string& lock)
{
    return guarded + " is being changed by another program that holds " + lock
        + "; it is left as it was. Run this again when that has finished.";
}

// Whether someone holds the lock on the file lock names now.
bool Held(const std::string& lock)
{
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The lock of ~/.xscreensaver in a home of the test's own.
class SetupLockTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string rc = dir / ".xscreensaver";
    // The lock sits beside the file it guards, named after it.
    const std::string lock = rc + ".sundrift.lock";
};

TEST_F(SetupLockTest, LockHoldersInTwoProcessesTakeTurns)
{
    const std::string log = dir / "log";
    auto note = [&log](const std::string& what) {
        int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        Say(fd, what + "\n");
        ::close(fd);
    };

    // Made in this process before the child, so the child has to wait; a unique_ptr so it can be
    // released while the child still runs.
    auto first = std::make_unique<FileLock>(lock, rc, "Setup failed", kStopped, 30);
    EXPECT_TRUE(Held(lock));
    Child waiter([&] {
        FileLock second(lock, rc, "Setup failed", kStopped, 30);
        note("second holds");
        second.Release();
    });
    // Releasing before the child says it waits would let it lock without waiting, and the log
    // would not show the turns.
    ASSERT_TRUE(waiter.WaitForError(kWaitText));
    // Noted before the release so the log's order proves the child locked only afterwards.
    note("first releases");
    first->Release();
    EXPECT_EQ(waiter.Finish(), 0);
    EXPECT_EQ(waiter.out, "");
    EXPECT_EQ(waiter.err, kWaitText);
    EXPECT_EQ(sd::test::ReadAll(log), "first releases\nsecond holds\n");
    // The last holder's release removes the lock file.
    EXPECT_FALSE(Exists(lock));
}

TEST(SetupSystemTest, ALockBusyPastTheDeadlineIsLeftToItsHolder)
{
    TempDir dir;
    const std::string installs = dir / "sundrift-screensavers";
    const std::string lock = installs + ".sundrift.lock";
    FileLock holder(lock, installs, "Uninstall failed", kStopped, 30);
    const auto start = std::chrono::steady_clock::now();
    // A deadline of one second: the child gives up with the busy text instead of waiting on the 30
    // the holder was made with.
    Child waiter([&] { FileLock(lock, installs, "Uninstall failed", kStopped, 1); });
    EXPECT_EQ(waiter.Finish(), 0);
    // Five seconds allows for the one-second deadline and the child's start without waiting
    // anywhere near the holder's 30.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(waiter.out, "failure Uninstall failed: " + BusyText(installs, lock));
    EXPECT_EQ(waiter.err, kWaitText); // told once, however long it polled
    EXPECT_TRUE(Held(lock));
}

TEST_F(SetupLockTest, AWaiterWhoseFileWasRemovedLocksTheNewOne)
{
    auto holder = std::make_unique<FileLock>(lock, rc, "Setup failed", kStopped, 30);
    // The waiter opens the lock file before the holder removes it; it must notice that file is no
    // longer the one the path names and lock the one the path names.
    Child waiter([&] {
        FileLock second(lock, rc, "Setup failed", kStopped, 30);
        SayOut("locked\n");
        ::pause(); // held until the test has looked
    });
    ASSERT_TRUE(waiter.WaitForError(kWaitText));
    // The holder removes the file the waiter opened, then unlocks.
    holder.reset();
    ASSERT_TRUE(waiter.WaitFor("locked\n"));
    // Locked on the file the path names (the removed one would leave none).
    EXPECT_TRUE(Exists(lock));
    EXPECT_TRUE(Held(lock));
    // A third one now waits for the waiter, not for the removed file.
    EXPECT_THROW(FileLock(lock, rc, "Setup failed", kStopped, 0), Failure);
    ::kill(waiter.pid(), SIGKILL);
    waiter.Finish();
}

// A flock whose lock is busy until a signal comes (sent by the third try,
// so that it comes as the wait goes on); then its holder lets go.
int BusyUntilSignalled(int fd, int operation)
{
    // Static, but each forked child starts from its own copy at 0, as the parent never calls it.
    static int tries = 0;
    if (CaughtSignal() != 0)
        return ::flock(fd, operation);
    // Raised from inside the wait, as a signal that came while polling would be.
    if (++tries == 3)
        ::raise(SIGTERM);
    // Reported as busy, as flock does when another holds the lock.
    errno = EWOULDBLOCK;
    return -1;
}

TEST_F(SetupLockTest, ASignalEndsTheWaitPromptly)
{
    struct Case {
        const char* name;
        bool heldByOther; // else this wait made the file, which then goes
    } cases[] = { { "held by another", true }, { "made by the waiter", false } };
    for (const Case& c : cases) {
        std::optional<FileLock> holder;
        if (c.heldByOther)
            holder.emplace(lock, rc, "Setup failed", kStopped, 30);
        Child waiter([&] {
            CatchEndingSignals();
            if (!c.heldByOther)
                FileLock::UseFlockForTesting(BusyUntilSignalled);
            FileLock(lock, rc, "Setup failed", kStopped, 30);
        });
        // Signalled once it waits (it says so); the stand-in flock signals
        // its own waiter.
        ASSERT_TRUE(waiter.WaitForError(kWaitText)) << c.name;
        const auto start = std::chrono::steady_clock::now();
        if (c.heldByOther)
            ::kill(waiter.pid(), SIGTERM);
        EXPECT_EQ(waiter.Finish(), 0) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
        EXPECT_EQ(waiter.out, "failure Setup failed: " + kStopped) << c.name;
        EXPECT_EQ(waiter.err, kWaitText) << c.name;
        // A lock file that this wait made goes with it; one held by another stays.
        EXPECT_EQ(Exists(lock), c.heldByOther) << c.name;
    }
}

int FailsWithNoLocks(int, int)
{
    // An error other than busy: the lock must fail at once rather than wait.
    errno = ENOLCK;
    return -1;
}

TEST_F(SetupLockTest, AFlockErrorIsToldOnceAndLeavesNoLockFileItMade)
{
    for (bool there : { false, true }) {
        // The second pass finds the lock file already there before the try.
        if (there)
            dir.Write(".xscreensaver.sundrift.lock", "");
        Child child([&] {
            FileLock::UseFlockForTesting(FailsWithNoLocks);
            FileLock(lock, rc, "Setup failed", kStopped, 30);
        });
        EXPECT_EQ(child.Finish(), 0);
        EXPECT_EQ(child.out,
            "failure Setup failed: flock could not lock " + lock + " (No locks available); " + rc
                + " is left as it was.");
        // Nothing on standard error: an error that is not busy prints no waiting text.
        EXPECT_EQ(child.err, "");
        // One it found there is not its own to remove.
        EXPECT_EQ(Exists(lock), there);
    }
}

TEST(SetupSystemTest, ALockFileThatCannotBeMadeIsNamed)
{
    TempDir dir;
    const std::string lock = dir / "missing/rc.sundrift.lock";
    try {
        FileLock(lock, dir / "missing/rc", "Setup failed", kStopped, 30);
        ADD_FAILURE();
    } catch (const Failure& f) {
        // The text names the lock file it could not create, since its folder is missing.
        EXPECT_EQ(std::string(f.what()), "cannot create " + lock + ".");
    }
}

// ---- programs ----

TEST(SetupSystemTest, RunProgramStatus)
{
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out;
    } cases[] = {
        { { "sh", "-c", "echo verdict; exit 3" }, 3, "verdict\n" },
        { { "sh", "-c", "printf 'no break'" }, 0, "no break" },
        { { "sh", "-c", "kill -TERM $$; echo survived" }, 128 + SIGTERM, "" },
        // Standard input is /dev/null: nothing waits for a terminal.
        { { "sh", "-c", "if read line; then echo read; else echo end; fi" }, 0, "end\n" },
    };
    // The status is the exit code, 128 plus the signal for a program a signal ended, and out holds
    // what it printed, with or without a last break.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunProgram(c.argv, &out), c.status) << c.argv.back();
        EXPECT_EQ(out, c.out) << c.argv.back();
    }
    errno = 0;
    // A program not found gives -1 with ENOENT rather than a status.
    EXPECT_EQ(RunProgram({ "sundrift-no-such-program" }), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A child of the program that keeps its output open is not waited for: the
// output is read until the program ended and a moment more. A program that
// runs past the limit is killed and told apart from one that ended.
TEST(SetupSystemTest, RunProgramStopsReadingOnceTheProgramEndedOrAtItsLimit)
{
    sd::test::TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    struct Case {
        const char* what;
        std::string script;
        int limit;
        int status;
        std::string out;
    } cases[] = {
        { "a child keeps the output open", "echo verdict; sleep 60 & echo $! > \"$0\"", 0, 0,
            "verdict\n" },
        { "the program itself runs on", "echo partial; sleep 60 & echo $! > \"$0\"; wait", 1, -1,
            "partial\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        errno = 0;
        const auto start = std::chrono::steady_clock::now();
        // The argument after the script becomes the script's $0, so the sleeper writes its pid to
        // pidFile.
        const int status = RunProgram({ "sh", "-c", c.script, pidFile }, &out, c.limit);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const pid_t sleeper = std::atoi(sd::test::ReadAll(pidFile).c_str());
        ASSERT_GT(sleeper, 0);
        // The sleeper is ended here so it does not outlive the test.
        kill(sleeper, SIGKILL);
        EXPECT_EQ(status, c.status);
        if (c.status < 0) {
            // ETIMEDOUT tells a run stopped at its limit apart from one that ended by itself.
            EXPECT_EQ(errno, ETIMEDOUT);
        }
        EXPECT_EQ(out, c.out);
        // Well before the child's own end.
        EXPECT_LT(took, 40.0);
    }
}

TEST(SetupSystemTest, RunProgramGivesTheChildDefaultSignals)
{
    // Ours caught, held off and SIGPIPE ignored; the child's as a new
    // program expects them.
    Child child([] {
        CatchEndingSignals();
        SignalsHeldOff held;
        std::string said;
        for (const char* signal : { "TERM", "INT", "PIPE" }) {
            std::string out;
            // Each shell sends the signal to itself; with default handlers it ends at once, so
            // survived is never printed and the status is 128 plus that signal.
            said += std::to_string(RunProgram(
                        { "sh", "-c", std::string("kill -") + signal + " $$; echo survived" }, &out))
                + out + " ";
        }
        SayOut(said);
    });
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(child.out,
        std::to_string(128 + SIGTERM) + " " + std::to_string(128 + SIGINT) + " "
            + std::to_string(128 + SIGPIPE) + " ");
}

TEST(SetupSystemTest, RunProgramWaitsThroughANotedSignal)
{
    Child child([] {
        CatchEndingSignals();
        std::string out;
        // The child is signalled by the shell's own kill to its parent (us):
        // our wait goes on until it ends.
        int status = RunProgram({ "sh", "-c", "kill -USR1 $PPID; sleep 0.2; echo done" }, &out);
        SayOut(std::to_string(status) + " " + out + std::to_string(CaughtSignal()));
    });
    EXPECT_EQ(child.Finish(), 0);
    // Status 0 with done shows the wait went on to the program's end, and the signal was still
    // noted.
    EXPECT_EQ(child.out, "0 done\n" + std::to_string(SIGUSR1));
}

} // namespace
} // namespace sd::setup
