/*
 * Tests KoConfigEntryManager, which walks lists of folders and collects matching files as
 * ConfigEntry objects, together with the free helpers RelativePathLabel and sd::MatchesWildcard. A
 * scan is configured first: SetFileFilter takes the patterns, a folders-only flag and recursion,
 * SetFolders or SetFoldersRaw take the folder list, and reject tokens and requiredText filter
 * paths. Scan(clear) then either replaces the entries or adds to them. Tests build trees in a
 * TempDir and compare (relative path, label) pairs, which shows the walk order, the skipping
 * rules, duplicate marking, link handling and entry ownership. RecordingList and CountedEntry
 * watch the hooks and entry lifetimes.
 */
#include "common/core/KoConfigManager.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sd::test::TempDir;

namespace {

// (path relative to the temp folder, label) of every entry, in order.
using Found = std::vector<std::pair<std::string, std::string>>;

// Strips the temp folder and one separator, so expectations do not depend on where TempDir was
// made.
Found Listed(const KoConfigEntryManager& list, const TempDir& dir)
{
    Found found;
    for (const auto& e : list.Entries())
        found.emplace_back(e->GetPath().substr(dir.path().size() + 1), e->GetLabel());
    return found;
}

// Gathers the duplicateLabel flags in entry order.
std::vector<bool> DuplicateFlags(const KoConfigEntryManager& list)
{
    std::vector<bool> flags;
    for (const auto& e : list.Entries())
        flags.push_back(e->duplicateLabel);
    return flags;
}

// Records the hooks the walk calls.
class RecordingList : public KoConfigEntryManager {
public:
    // Every folder passed to OnFolderScanned, in call order.
    std::vector<std::string> scanned;
    // Every subfolder path passed to AcceptSubfolder, accepted or not.
    std::vector<std::string> asked;
    // When non-empty, any subfolder whose path contains this text is refused.
    std::string refuse;
    void OnFolderScanned(const std::string& folder) override { scanned.push_back(folder); }
    bool AcceptSubfolder(const std::string& sub) override
    {
        asked.push_back(sub);
        return refuse.empty() || sub.find(refuse) == std::string::npos;
    }
};

// Counts the entries alive, to see who deletes them.
struct CountedEntry : ConfigEntry {
    // Constructions minus destructions, shared by all tests in this program, so each test must end
    // at 0.
    static inline int alive = 0;
    CountedEntry(const std::string& p, const std::string& b, int m)
        : ConfigEntry(p, b, m)
    {
        ++alive;
    }
    ~CountedEntry() override { --alive; }
};

} // namespace

// With a base, the label skips base-length-plus-one bytes and ends at the next dot. "/x/y.txt"
// with base "/z" skips 3 bytes and gives "y", because the base text is never compared. A dotted
// subfolder cuts the label short ("my"). Mode 1 appends '/', and mode 2 also keeps the base's last
// folder. A base longer than the path starts the label at the beginning, without the leading
// slash.
TEST(RelativePathLabel, Table)
{
    struct Case {
        const char* path;
        const char* base;
        int mode;
        const char* label;
    } cases[] = {
        { "/Pics/Sea.View.jpg", "", 0, "Sea" },
        { "C:\\Pics\\Sea.View.jpg", "", 0, "Sea" }, // both separators without a base
        { "/Pics/Trips/beach.jpg", "/Pics", 0, "Trips/beach" },
        { "/Pics/Trips/beach.jpg", "/Pics", 1, "Trips/beach/" },
        { "/Pics/Trips/beach.jpg", "/Pics", 2, "Pics/Trips/beach" },
        { "/Pics/Trips/beach.jpg", "/Pics/", 0, "Trips/beach" },
        { "/Pics/my.trips/beach.jpg", "/Pics", 0, "my" },
        { "/Pics/.hidden", "/Pics", 0, "" },
        { "/a/b.jpg", "/a/very/long/base", 0, "a/b" }, // base longer: from the start
        { "/x/y.txt", "/z", 0, "y" }, // base not compared with the path
        { "/x.d/y", "", 0, "y" }, // a separator resets the end
        { "noext", "", 1, "noext/" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RelativePathLabel(c.path, c.base, c.mode), c.label)
            << c.path << " base " << c.base << " mode " << c.mode;
        // An entry keeps the same label, also once its path has changed.
        ConfigEntry entry(c.path, c.base, c.mode);
        EXPECT_EQ(entry.GetLabel(), c.label) << c.path << " base " << c.base << " mode " << c.mode;
        entry.SetPath("/elsewhere/other.name.png");
        EXPECT_EQ(entry.GetLabel(), c.label) << c.path << " base " << c.base << " mode " << c.mode;
    }
}

TEST(RelativePathLabel, PathCountsToItsFirstNul)
{
    // The std::string holds 9 bytes, but only "/a/bc" before the NUL counts, so the label is "bc".
    EXPECT_EQ(RelativePathLabel(std::string("/a/bc\0d.e", 9), "", 0), "bc");
}

// The whole name must match. '*' and '?' are the only wildcards, and brackets are literal. Letters
// compare case-insensitively. '?' takes one character even when it is two bytes.
TEST(MatchesWildcard, Table)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        { "IMG_1.JPG", "*.jpg", true },
        { "img.jpg", "*.JPG", true },
        { "a.jpeg", "*.jpg", false },
        { "a.jpg.bak", "*.jpg", false },
        { "noext", "*.*", true },
        { ".hidden", "*", true },
        { "x1y", "x?y", true },
        { "xéy", "x?y", true }, // one character, two bytes
        { "mycredits.txt", "*credits*.txt", true },
        { "a[1].jpg", "a[1].jpg", true }, // no bracket classes
        { "abcabd", "*abd", true },
        { "abcabc", "*abc", true },
        { ".JPG", "*.jpg", true },
        { "jpg", "*.jpg", false }, // shorter than the pattern
        { "xjpg", "*.jpg", false },
        { "a.jpg", "**.jpg", true },
        { "a.jpg", "*.j?g", true },
        { "", "*", true },
        { "", "?", false },
        { "", "*.jpg", false },
        { "a.7Z", "*.7z", true }, // a digit is compared as it is
        { "a.7z", "*.8z", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sd::MatchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// For each folder item, every pattern runs over that item's whole subtree before the next pattern
// starts. The next item is taken only after all patterns, so B/c.jpg comes last. Labels are
// relative to the walked item, and labelBaseFolder is empty afterwards.
TEST(KoConfigManager, PatternByPatternThenFolderByFolder)
{
    TempDir dir;
    for (const char* f :
        { "A/2.png", "A/1.jpg", "A/Trips/beach.jpg", "A/Trips/b.png", "B/c.jpg", "B/skip.txt" })
        dir.Write(f, "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.jpg|*.png", false, true);
    list.SetFolders(dir / "A" + "|" + dir / "B");
    list.Scan(true);
    const Found want = { { "A/1.jpg", "1" }, { "A/Trips/beach.jpg", "Trips/beach" },
        { "A/2.png", "2" }, { "A/Trips/b.png", "Trips/b" }, { "B/c.jpg", "c" } };
    EXPECT_EQ(Listed(list, dir), want);
    EXPECT_EQ(list.labelBaseFolder, "");
}

// Names come out in case-insensitive order: a, B, c. "*.jpg" does not match "d.jpeg".
TEST(KoConfigManager, NamesSortedAndPatternsIgnoreCase)
{
    TempDir dir;
    for (const char* f : { "c.Jpg", "B.jpg", "a.JPG", "d.jpeg" })
        dir.Write(f, "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.jpg", false, false);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir), (Found { { "a.JPG", "a" }, { "B.jpg", "B" }, { "c.Jpg", "c" } }));
}

// With recursion off, AcceptSubfolder is never called and deep.txt is not found.
TEST(KoConfigManager, WithoutRecursionSubfoldersStayUnwalked)
{
    TempDir dir;
    dir.Write("top.txt", "");
    dir.Write("sub/deep.txt", "");
    RecordingList list;
    list.SetFileFilter("*.txt", false, false);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir), (Found { { "top.txt", "top" } }));
    EXPECT_TRUE(list.asked.empty());
}

// Only the exact spellings listed in skipped are passed over, with everything below them.
// "disabled", "OLd" and "Junk2" are entered.
TEST(KoConfigManager, SkippedSubfolderNamesAreExactAndCaseSensitive)
{
    TempDir dir;
    const char* skipped[] = { "Junk", "JUNK", "junk", "Old", "OLD", "old", "Disabled" };
    const char* entered[] = { "disabled", "OLd", "Junk2" };
    for (const char* name : skipped)
        dir.Write(std::string(name) + "/x.txt", "");
    for (const char* name : entered)
        dir.Write(std::string(name) + "/x.txt", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir),
        (Found { { "disabled/x.txt", "disabled/x" }, { "Junk2/x.txt", "Junk2/x" },
            { "OLd/x.txt", "OLd/x" } }));
}

// Any subfolder whose path contains "Backup" with that case is skipped together with its subtree.
// "backup" is kept.
TEST(KoConfigManager, RejectTokensSkipWholeSubtreesCaseSensitively)
{
    TempDir dir;
    dir.Write("Backup 2010/a.txt", "");
    dir.Write("Backup 2010/deep/b.txt", "");
    dir.Write("backup/c.txt", "");
    dir.Write("keep/d.txt", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFolders(dir.path());
    list.SetRejectTokens("|Backup|");
    list.Scan(true);
    EXPECT_EQ(
        Listed(list, dir), (Found { { "backup/c.txt", "backup/c" }, { "keep/d.txt", "keep/d" } }));

    // A token in the folder item itself rejects the item.
    list.SetRejectText(fs::path(dir.path()).filename().string());
    list.Scan(true);
    EXPECT_EQ(list.Count(), 0);
}

// The first entry with a label stays unmarked and each later one with the same label is marked.
// "*.tif|*.tif" lists b.tif twice, once per pattern.
TEST(KoConfigManager, DuplicateLabels)
{
    TempDir dir;
    dir.Write("a.jpg", "");
    dir.Write("a.png", "");
    dir.Write("b.tif", "");
    KoConfigEntryManager list;
    list.SetFolders(dir.path());

    list.SetFileFilter("*.jpg|*.png", false, false);
    list.Scan(true);
    EXPECT_EQ(DuplicateFlags(list), (std::vector<bool> { false, true }));

    list.SetFileFilter("*.tif|*.tif", false, false);
    list.Scan(true);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(DuplicateFlags(list), (std::vector<bool> { false, true }));
    EXPECT_TRUE(list.IsDuplicateName(list.Entry(0)));

    list.markDuplicates = false;
    list.Scan(true);
    EXPECT_EQ(DuplicateFlags(list), (std::vector<bool> { false, false }));

    // A scan that does not clear adds to what is held and marks against it.
    list.markDuplicates = true;
    list.SetFileFilter("*.tif", false, false);
    list.Scan(false);
    // The scan without clearing keeps the two earlier entries, and the new b.tif is marked against
    // them.
    EXPECT_EQ(DuplicateFlags(list), (std::vector<bool> { false, false, true }));
}

TEST(KoConfigManager, DuplicatesAreFoundAfterPathsChangedOrEntriesMoved)
{
    // The duplicate marking reads the labels through the entries: a path
    // changed after the entry was marked leaves the label, and the marking,
    // as they were.
    KoConfigEntryManager list;
    // Creates labels p0 to p199.
    for (int i = 0; i < 200; ++i) // enough to grow the label table
        list.AddFile("/pics/p" + std::to_string(i) + ".jpg", nullptr);
    for (int i = 0; i < list.Count(); ++i)
        list.Entry(i)->SetPath(
            "/moved/to/a/much/longer/folder/name/q" + std::to_string(i) + ".jpg");
    // The checks cover p0, p50, p100 and p150. Each matches a label stored before the paths
    // changed.
    for (int i = 0; i < 200; i += 50)
        EXPECT_TRUE(list.AddFile("/other/p" + std::to_string(i) + ".png", nullptr)->duplicateLabel);
    // q1 was only ever a path, never a label, so it is new.
    EXPECT_FALSE(list.AddFile("/other/q1.png", nullptr)->duplicateLabel);
    // Nor does reordering the entries.
    list.SortEntries(
        [](const ConfigEntry& a, const ConfigEntry& b) { return a.GetPath() > b.GetPath(); });
    // q1 is found here because of the q1.png added just above. r1 has not been seen before.
    EXPECT_TRUE(list.AddFile("/third/p7.gif", nullptr)->duplicateLabel);
    EXPECT_TRUE(list.AddFile("/third/q1.gif", nullptr)->duplicateLabel);
    EXPECT_FALSE(list.AddFile("/third/r1.gif", nullptr)->duplicateLabel);
}

TEST(KoConfigManager, RemovedEntriesNoLongerCountAsDuplicates)
{
    TempDir dir;
    dir.Write("a.jpg", "");
    dir.Write("a.png", "");
    KoConfigEntryManager list;
    list.SetFolders(dir.path());
    list.SetFileFilter("*.jpg|*.png", false, false);
    list.Scan(true);
    // RemoveEntriesIf returns how many entries it removed. Their labels stop counting, so the new
    // a.png is unmarked.
    EXPECT_EQ(list.RemoveEntriesIf([](const ConfigEntry& e) { return e.GetLabel() == "a"; }), 2);
    list.SetFileFilter("*.png", false, false);
    list.Scan(false);
    EXPECT_EQ(DuplicateFlags(list), (std::vector<bool> { false }));
}

TEST(KoConfigManager, FolderLists)
{
    KoConfigEntryManager list;
    // Trailing separators are stripped, backslashes become slashes, blank items and repeats are
    // dropped, and "/" is kept.
    list.SetFolders("/p/pics/|/p/pics|\\q\\| |/");
    EXPECT_EQ(list.GetFolders(), "/p/pics|/q|/");
    // "/q/" reduces to the "/q" already held and is dropped. "/p/Pics" differs in case and is
    // appended.
    list.AddFolders("/p/Pics|/q/");
    EXPECT_EQ(list.GetFolders(), "/p/pics|/q|/|/p/Pics"); // folder names compare exactly
    // The raw setter keeps items exactly as given, repeats and trailing slashes included.
    list.SetFoldersRaw("/p/pics/|/p/pics");
    EXPECT_EQ(list.GetFolders(), "/p/pics/|/p/pics");
}

TEST(KoConfigManager, TrailingSlashItemWalksTheSameFolder)
{
    TempDir dir;
    dir.Write("sub/x.txt", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFoldersRaw(dir.path() + "/");
    list.Scan(true);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Entry(0)->GetPath(), dir / "sub/x.txt");
    EXPECT_EQ(list.Entry(0)->GetLabel(), "sub/x");
}

// An item naming a file adds that file whatever the patterns say, with an empty label.
TEST(KoConfigManager, ItemNamingAFileAddsExactlyThatFile)
{
    TempDir dir;
    const std::string file = dir.Write("one.dat", "");
    dir.Write("two.txt", "");
    dir.Write("other/three.txt", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFoldersRaw(file + "|" + dir / "other");
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir), (Found { { "one.dat", "" }, { "other/three.txt", "three" } }));

    // Handed to ScanFolder as one list, the items after the file are lost.
    list.Clear();
    // Given as one list to ScanFolder, the whole string is read as a single file path, so only one
    // entry results.
    EXPECT_EQ(list.ScanFolder(file + "|" + dir / "other", "*.txt", true, false, {}), 1);
    EXPECT_EQ(list.Count(), 1);
}

// requiredText is matched against the lower-cased path. "holiday" finds Holiday/x.jpg, while
// "Holiday" matches nothing.
TEST(KoConfigManager, RequiredTextMatchesTheLowerCasedPath)
{
    TempDir dir;
    dir.Write("Holiday/x.jpg", "");
    dir.Write("Work/y.jpg", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.jpg", false, true);
    list.SetFolders(dir.path());
    list.requiredText = "holiday";
    // The returned count is 2 because files refused by requiredText are counted too.
    EXPECT_EQ(list.ScanFolder(dir.path(), "*.jpg", true, false, {}), 2); // refused ones count
    EXPECT_EQ(Listed(list, dir), (Found { { "Holiday/x.jpg", "x" } }));
    list.requiredText = "Holiday";
    list.Scan(true);
    EXPECT_EQ(list.Count(), 0);
}

// An empty filter lists nothing. The empty item in "*.a||*.b" is ignored. An empty or missing
// folder list gives zero entries without failing.
TEST(KoConfigManager, EmptyListsAndPatternItems)
{
    TempDir dir;
    dir.Write("x.a", "");
    dir.Write("y.b", "");
    KoConfigEntryManager list;
    list.SetFolders(dir.path());
    list.SetFileFilter("", false, true);
    list.Scan(true);
    EXPECT_EQ(list.Count(), 0);
    list.SetFileFilter("*.a||*.b", false, true);
    list.Scan(true);
    EXPECT_EQ(list.Count(), 2);
    list.SetFolders("");
    list.Scan(true);
    EXPECT_EQ(list.Count(), 0);
    list.SetFolders(dir / "missing");
    list.Scan(true);
    EXPECT_EQ(list.Count(), 0);
}

// In folders-only mode every folder is listed, including Junk, but nothing is walked below Junk,
// and files are left out.
TEST(KoConfigManager, FoldersOnlyListsFoldersEvenSkippedOnes)
{
    TempDir dir;
    dir.Write("file.txt", "");
    dir.MakeDir("Junk/inner");
    dir.MakeDir("pics/deep");
    KoConfigEntryManager list;
    list.SetFileFilter("*", true, true);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir),
        (Found { { "Junk", "Junk" }, { "pics", "pics" }, { "pics/deep", "pics/deep" } }));
}

// The top folder is reported once and keep once per pattern. drop is refused, so it is never
// reported. asked holds 4 calls: both subfolders, once per pattern.
TEST(KoConfigManager, HooksRunOncePerPatternAndMayRefuseSubfolders)
{
    TempDir dir;
    dir.Write("keep/a.x", "");
    dir.Write("drop/b.x", "");
    RecordingList list;
    list.refuse = "drop";
    list.SetFileFilter("*.x|*.y", false, true);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(list.scanned, (std::vector<std::string> { dir.path(), dir / "keep", dir / "keep" }));
    EXPECT_EQ(list.asked.size(), 4u);
    EXPECT_EQ(Listed(list, dir), (Found { { "keep/a.x", "keep/a" } }));
}

// Names with '|', a leading blank or a quote are walked unsplit and untrimmed. The leading blank
// sorts first.
TEST(KoConfigManager, OddSubfolderNamesAreWalkedAsTheyAre)
{
    TempDir dir;
    dir.Write("a|b/x.txt", "");
    dir.Write(" lead/y.txt", "");
    dir.Write("q\"uote/z.txt", "");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir),
        (Found { { " lead/y.txt", " lead/y" }, { "a|b/x.txt", "a|b/x" },
            { "q\"uote/z.txt", "q\"uote/z" } }));
}

// A link that sorts before the real folder it leads to ("a/tob" before "b")
// must not take the folder's place: the folder keeps its own path.
TEST(KoConfigManager, LinkLoopsEndAndLinkedFoldersKeepTheirOwnPath)
{
    TempDir dir;
    TempDir outside;
    dir.Write("a/x.txt", "");
    dir.Write("b/y.txt", "");
    outside.Write("o/z.txt", "");
    // This link leads back to the top, so the walk must end instead of looping.
    fs::create_directory_symlink("..", dir / "a/up"); // back to the top
    // This link sorts before the real b. The expected output shows b/y.txt only under its own
    // path.
    fs::create_directory_symlink(dir / "b", dir / "a/tob"); // b reached twice
    fs::create_directory_symlink(outside / "o", dir / "a/out"); // only through the link
    // The outside folder is reachable through a/out and through c. It is listed once, under a/out.
    fs::create_directory_symlink(outside / "o", dir / "c"); // ... and once only
    // A dangling link is not listed.
    fs::create_symlink(dir / "missing", dir / "a/dangling.txt");
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, true);
    list.SetFolders(dir.path());
    list.Scan(true);
    EXPECT_EQ(Listed(list, dir),
        (Found { { "a/x.txt", "a/x" }, { "a/out/z.txt", "a/out/z" }, { "b/y.txt", "b/y" } }));
}

TEST(KoConfigManager, LinkedFilesAreListedButPipesAreNot)
{
    TempDir dir;
    dir.Write("real.txt", "");
    fs::create_symlink(dir / "real.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, false);
    list.SetFolders(dir.path());
    list.Scan(true);
    // The file link is listed beside its target, but the FIFO is not, although its name matches.
    EXPECT_EQ(Listed(list, dir), (Found { { "link.txt", "link" }, { "real.txt", "real" } }));
}

TEST(KoConfigManager, FileTimesOnlyWhenKept)
{
    TempDir dir;
    const std::string file = dir.Write("t.txt", "");
    // Sets the access time and the modification time to the same value.
    struct timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    KoConfigEntryManager list;
    list.SetFileFilter("*.txt", false, false);
    list.SetFolders(dir.path());
    list.Scan(true);
    // Without keepFileTimes, the time stays zero.
    EXPECT_EQ(list.Entry(0)->lastWriteTime.dwHighDateTime, 0u);

    list.keepFileTimes = true;
    list.Scan(true);
    // FILETIME counts 100 ns ticks from its own epoch, so 1000000000 seconds adds 10^16 ticks to
    // kFileTimeUnixEpoch.
    const std::uint64_t want = sd::kFileTimeUnixEpoch + 1000000000ULL * 10000000ULL;
    const FILETIME& got = list.Entry(0)->lastWriteTime;
    EXPECT_EQ((std::uint64_t(got.dwHighDateTime) << 32) | got.dwLowDateTime, want);

    // An item naming the file itself comes without find data, so without a time.
    list.SetFoldersRaw(file);
    list.Scan(true);
    EXPECT_EQ(list.Entry(0)->lastWriteTime.dwHighDateTime, 0u);
}

TEST(KoConfigManager, CollectionOwnsEntriesButNotItsIndexPool)
{
    TempDir dir;
    dir.Write("a.txt", "");
    dir.Write("b.txt", "");
    {
        // The manager deletes its entries on a clearing scan, on Clear and in its destructor.
        // indexPool is left as set.
        KoConfigManager<CountedEntry> list;
        list.SetFileFilter("*.txt", false, false);
        list.SetFolders(dir.path());
        list.indexPool = { 1, 0 };
        list.Scan(true);
        EXPECT_EQ(CountedEntry::alive, 2);
        list.Scan(true); // the first two are deleted by the clear
        EXPECT_EQ(CountedEntry::alive, 2);
        list.Clear();
        EXPECT_EQ(CountedEntry::alive, 0);
        list.Scan(true);
        EXPECT_EQ(list.indexPool, (std::vector<int> { 1, 0 }));
    }
    EXPECT_EQ(CountedEntry::alive, 0); // the destructor deleted the rest
}

TEST(KoConfigManager, CopySettingsAndSort)
{
    TempDir dir;
    dir.Write("a.txt", "");
    dir.Write("b.txt", "");
    KoConfigEntryManager source;
    source.SetFileFilter("*.txt", false, true);
    source.SetFolders(dir.path());
    source.SetRejectTokens("/never/");
    source.markDuplicates = false;
    source.requiredText = "kept";

    KoConfigEntryManager target;
    target.AddFile("/somewhere/c.txt", nullptr);
    target.requiredText = ".txt";
    // Copying settings drops the target's entries and copies the patterns, reject tokens,
    // recursion and duplicate marking. requiredText stays as the target had it.
    target.CopyScanSettings(source);
    EXPECT_EQ(target.Count(), 0);
    EXPECT_EQ(target.includePatterns, "*.txt");
    EXPECT_EQ(target.rejectTokens, "/never/");
    EXPECT_TRUE(target.recurse);
    EXPECT_FALSE(target.markDuplicates);
    EXPECT_EQ(target.requiredText, ".txt");

    target.Scan(true);
    // Sorting by label in descending order puts b before a.
    target.SortEntries(
        [](const ConfigEntry& a, const ConfigEntry& b) { return a.GetLabel() > b.GetLabel(); });
    EXPECT_EQ(Listed(target, dir), (Found { { "b.txt", "b" }, { "a.txt", "a" } }));
}

TEST(ConfigEntry, FolderAndPath)
{
    // The folder is everything before the last separator, trailing blank included.
    ConfigEntry entry("/pics/my trips /beach.jpg", "", 0);
    EXPECT_EQ(entry.GetFolder(), "/pics/my trips "); // blanks in names are kept
    entry.SetPath("/other/x.jpg");
    EXPECT_EQ(entry.GetLabel(), "beach"); // the label stays
    // SetFolder replaces the path with the folder plus "/dummyfile.txt", so "/img/" gives a double
    // slash. GetFolder returns "/img/" again.
    entry.SetFolder("/img/");
    EXPECT_EQ(entry.GetPath(), "/img//dummyfile.txt");
    EXPECT_EQ(entry.GetFolder(), "/img/");
    EXPECT_EQ(ConfigEntry("nofolder.txt", "", 0).GetFolder(), "");
    // A default-constructed entry has an empty label and is not marked as a duplicate.
    ConfigEntry empty;
    EXPECT_EQ(empty.GetLabel(), "");
    EXPECT_FALSE(empty.duplicateLabel);
}
