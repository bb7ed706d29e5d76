/*
 * Checks how a project is saved and loaded: the field values as XML, the quotes and image list as
 * CR LF side files named after the project, and a time-stamped backup copy in a Backups folder.
 * SaveProjectFiles reports the stage that failed, and the failure tests cap file sizes to show
 * that a failed save leaves the earlier files and no leftovers. LoadProjectFiles gathers values,
 * quotes and image paths and reports a failure kind with the path in its error; the read tests
 * show bad input never changes the values passed in.
 */
#include "builder/core/ProjectFile.h"

#include "builder/core/ImageFileList.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// Values chosen to be hard to store: XML special characters, a backslash escape that must stay
// literal, a blank line, non-ASCII text, an empty value and a company name that looks like a
// boolean.
ProjectValues SampleValues()
{
    return {
        { "acEdit_SS_NameCompany.Text", "True" },
        { "acEdit_SS_NameShort.Text", "Cafe" },
        { "acEdit_SS_Version.Text", "1.10" },
        { "acEdit_SS_LongLabel.Text", "Sea & <Sky> \"quoted\" 'single'" },
        { "acEdit_SS_Url.Text", "https://example.org/?a=1&b=2" },
        { "acEdit_SS_InstallMessage.Text", "Hello\\nWorld" },
        { "AdvMemoCredits.Lines", "First line\n\nThird line, Grüße" },
        { "acEdit_SS_FinishMessage.Text", "" },
    };
}

} // namespace

TEST(ProjectFile, EveryValueReadsBackExactly)
{
    // Texts the XML back end would otherwise type as numbers, booleans or
    // hex bytes come back as written.
    const char* tricky[] = { "1.0", "1.10", "007", "05", "Cafe", "True", "1e5", "0x10", "-0",
        " padded ", "12,5", "a\tb", "" };
    TempDir dir;
    // Each text goes into two fields, and the whole map must read back equal, so no value is
    // retyped or trimmed.
    for (const char* text : tricky) {
        ProjectValues values = SampleValues();
        values["acEdit_SS_Version.Text"] = text;
        values["acEdit_SS_NameShort.Text"] = text;
        const std::string file = dir / "p.sdrproject";
        ASSERT_TRUE(WriteProjectXml(file, values));
        ProjectValues read;
        std::string error;
        ASSERT_TRUE(ReadProjectXml(file, read, &error)) << error;
        EXPECT_EQ(read["acEdit_SS_Version.Text"], text);
        EXPECT_EQ(read["acEdit_SS_NameShort.Text"], text);
        EXPECT_EQ(read, values) << text;
    }
}

TEST(ProjectFile, ResavingALoadedProjectGivesTheSameBytes)
{
    TempDir dir;
    const std::string file = dir / "p.sdrproject";
    ASSERT_TRUE(WriteProjectXml(file, SampleValues()));
    const std::string first = ReadAll(file);
    // The saved file uses CR LF line ends and keeps the values inside ClientData.
    EXPECT_NE(first.find("\r\n"), std::string::npos);
    EXPECT_NE(first.find("<ClientData>"), std::string::npos);
    ProjectValues read;
    ASSERT_TRUE(ReadProjectXml(file, read));
    // Writing what was read must give the same bytes, so loading and saving an unchanged project
    // leaves the file as it was.
    ASSERT_TRUE(WriteProjectXml(file, read));
    EXPECT_EQ(ReadAll(file), first);
}

TEST(ProjectFile, SideFilesAreCrLfAndRoundTrip)
{
    // memo is what is saved, bytes the file written, readBack what MemoTextFromFileBytes returns
    // for those bytes.
    struct Case {
        std::string memo;
        std::string bytes;
        std::string readBack;
    } cases[] = {
        { "", "", "" },
        { "one", "one\r\n", "one" },
        { "a\nb", "a\r\nb\r\n", "a\nb" },
        { "a\n\nb", "a\r\n\r\nb\r\n", "a\n\nb" },
        // Trailing control bytes are dropped on reading.
        { "a\n", "a\r\n\r\n", "a" },
    };
    TempDir dir;
    const std::string file = dir / "p.sdrproject";
    // Every memo line ends with CR LF, the last one too, and an empty memo writes an empty file;
    // the memo a\n writes an empty last line and reads back as a.
    for (const Case& c : cases) {
        ASSERT_TRUE(SaveQuotesSideFile(file, c.memo));
        const std::string bytes = ReadAll(file + "_quotes.txt");
        EXPECT_EQ(bytes, c.bytes) << c.memo;
        EXPECT_EQ(MemoTextFromFileBytes(bytes), c.readBack) << c.memo;
    }
    // A lone CR ends a line like CR LF, and the trailing bytes 1 and 2 are dropped.
    EXPECT_EQ(MemoTextFromFileBytes("a\rb\r\nc\x01\x02"), "a\nb\nc");
    // The leading CR and the CR LF give two breaks, the LF a third, and the final CR is dropped as
    // trailing.
    EXPECT_EQ(MemoTextFromFileBytes("\r\r\nx\ny\r"), "\n\nx\ny");

    const std::vector<std::string> paths = { "/p/a.jpg", "", "/p/b c.png" };
    ASSERT_TRUE(SaveImageListSideFile(file, paths));
    // An empty path is kept as an empty line.
    EXPECT_EQ(ReadAll(file + "_imagefiles.txt"), "/p/a.jpg\r\n\r\n/p/b c.png\r\n");
    EXPECT_EQ(ImageListFromFileBytes(ReadAll(file + "_imagefiles.txt")), paths);
    // Lines end where the writer ends them; a CR elsewhere stays in its line.
    EXPECT_EQ(ImageListFromFileBytes("a\rb\nc"), (std::vector<std::string> { "a\rb", "c" }));
    // Only the CR directly before an LF is removed; a final CR without an LF stays part of the
    // name.
    EXPECT_EQ(ImageListFromFileBytes("a\r\rb\r\n\nc\r"),
        (std::vector<std::string> { "a\r\rb", "", "c\r" }));
    // A single LF holds one empty name, while empty input holds none.
    EXPECT_EQ(ImageListFromFileBytes("\n"), (std::vector<std::string> { "" }));
    EXPECT_EQ(ImageListFromFileBytes("\r\n\r"), (std::vector<std::string> { "", "\r" }));
    EXPECT_TRUE(ImageListFromFileBytes("").empty());
    // An empty list writes an empty file.
    ASSERT_TRUE(SaveImageListSideFile(file, {}));
    EXPECT_EQ(ReadAll(file + "_imagefiles.txt"), "");
}

// Every name a picture may have on disk, apart from a line break, comes back
// from a saved project exactly, in its place.
TEST(ProjectFile, TheImageListGivesBackEveryNameItCanHold)
{
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        // First: a file that starts with a byte order mark is no text file
        // to decode, its first name keeps the mark.
        { "byte order mark",
            "\xEF\xBB\xBF"
            "bom.jpg" },
        { "TAB", "tab\there.jpg" },
        { "blanks at both ends", "  spaced  .jpg " },
        { "only blanks", "   " },
        { "shell syntax", "a;b $(x) `y` *.jpg | & > <" },
        { "quotes", "it's \"quoted\".jpg" },
        { "255 bytes", std::string(251, 'c') + ".jpg" },
        { "CJK", "\xE5\x86\x99\xE7\x9C\x9F.jpg" },
        { "emoji", "\xF0\x9F\x8C\x85 sunrise.png" },
        { "comment marks", "# not a comment.jpg" },
        { "semicolon first", "; not a comment.jpg" },
        { "section", "[Files].jpg" },
        { "equals", "key=value.jpg" },
        { "not UTF-8", "latin\xE9\xFF.jpg" },
        { "other control characters", "esc\x1b\x01.jpg\x02" },
        { "trailing DEL", "del.jpg\x7f" },
        { "empty", "" },
    };
    TempDir dir;
    const std::string file = dir / "p.sdrproject";
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        // The name alone, and as the last part of a path.
        paths.push_back(c.name);
        paths.push_back(dir / ("pics/" + c.name));
        // Each name must be accepted by ImageListCanHold before it is saved.
        EXPECT_TRUE(ImageListCanHold(c.name)) << c.what;
    }
    // The whole list is saved with the project and loaded back; it must match as a whole and entry
    // by entry, the second check naming the first index that differs.
    ASSERT_EQ(SaveProjectFiles(file, dir.MakeDir("Backups"), SampleValues(), "", paths),
        ProjectSaveStage::Done);
    const ProjectLoad load = LoadProjectFiles(file);
    ASSERT_TRUE(load.Loaded()) << load.error;
    EXPECT_EQ(load.imagePaths, paths);
    for (size_t i = 0; i < paths.size() && i < load.imagePaths.size(); ++i)
        EXPECT_EQ(load.imagePaths[i], paths[i]) << i;

    // A line break cannot be held: the list refuses such names.
    for (const char* name :
        { "cr\rname.jpg", "crlf\r\nname.jpg", "lf\nname.jpg", "end.jpg\r", "\r", "\n" })
        EXPECT_FALSE(ImageListCanHold(name)) << name;
}

TEST(ProjectFile, QuotesSideFileIsReadWhole)
{
    TempDir dir;
    std::string memo;
    // The memo passes 300000 bytes and ends without a line break, so its last word shows the file
    // was read to the end.
    while (memo.size() < 300000)
        memo += "A quote that is long enough to fill many lines.\n";
    memo += "last";
    const std::string file = dir / "p.sdrproject";
    ASSERT_TRUE(SaveQuotesSideFile(file, memo));
    bool ok = false;
    const std::optional<std::string> bytes = ReadSideFile(file + "_quotes.txt", &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(MemoTextFromFileBytes(*bytes), memo);

    // A missing side file gives no bytes but keeps ok true; a folder by that name gives no bytes
    // and sets ok false.
    EXPECT_FALSE(ReadSideFile(dir / "none_quotes.txt", &ok));
    EXPECT_TRUE(ok); // missing is no error
    dir.MakeDir("folder_quotes.txt");
    EXPECT_FALSE(ReadSideFile(dir / "folder_quotes.txt", &ok));
    EXPECT_FALSE(ok);
}

TEST(ProjectFile, BackupIsAStampedCopyReplacedWithinTheSameSecond)
{
    sd::test::FakeMachine machine;
    machine.clock.now = 1359900309; // 2013-02-03 14:05:09 UTC (local time in tests)
    TempDir dir;
    dir.MakeDir("Backups");
    const std::string file = dir.Write("P/a.sdrproject", "old");
    // The copy is named from the project's file name, the fake clock's local time as year, month,
    // day, hour, minute and second, and .bak.
    ASSERT_TRUE(BackupProjectFile(file, dir / "Backups"));
    const std::string backup = dir / "Backups/a.sdrproject.20130203140509.bak";
    EXPECT_EQ(ReadAll(backup), "old");
    EXPECT_EQ(ReadAll(file), "old"); // a copy: the project stays in place
    dir.Write("P/a.sdrproject", "newer");
    // A second backup in the same second has the same name and replaces the first; a trailing
    // slash on the folder makes no difference.
    ASSERT_TRUE(BackupProjectFile(file, dir / "Backups/"));
    EXPECT_EQ(ReadAll(backup), "newer");
    // A project that does not exist yet needs no backup and counts as success; a missing Backups
    // folder fails.
    EXPECT_TRUE(BackupProjectFile(dir / "P/missing.sdrproject", dir / "Backups"));
    EXPECT_FALSE(BackupProjectFile(file, dir / "NoSuchFolder"));
}

TEST(ProjectFile, BackupReachesAnotherFileSystem)
{
    // A project on one file system, the Backups folder on another (a USB
    // stick and the home folder): a rename would fail there.
    struct stat shm { };
    TempDir dir;
    struct stat tmp { };
    // Skipped unless /dev/shm exists, is writable and lies on another device than the temporary
    // folder.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0
        || shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    sd::test::FakeMachine machine;
    // The process id keeps this backup folder apart from other runs of the test.
    const std::string backups = "/dev/shm/sdr-backup-test-" + std::to_string(::getpid());
    std::filesystem::create_directory(backups);
    const std::string file = dir.Write("a.sdrproject", "old");
    EXPECT_EQ(
        SaveProjectFiles(file, backups, SampleValues(), "q", { "/x.jpg" }), ProjectSaveStage::Done);
    // ProjectBackupPath gives the name the save used, from the fake clock's local time.
    EXPECT_EQ(ReadAll(ProjectBackupPath(
                  file, backups, machine.clock.LocalTime(machine.clock.UnixTime()))),
        "old");
    std::filesystem::remove_all(backups);
}

TEST(ProjectFile, FailedWriteKeepsTheOldProjectAndItsSideFiles)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    dir.MakeDir("Backups");
    const std::string file = dir / "p.sdrproject";
    ASSERT_EQ(SaveProjectFiles(file, dir / "Backups", SampleValues(), "old quote", { "/old.jpg" }),
        ProjectSaveStage::Done);
    const std::string project = ReadAll(file);
    ProjectValues bigger = SampleValues();
    // A 4096-character label makes the new project file larger than the size cap set below.
    bigger["acEdit_SS_LongLabel.Text"] = std::string(4096, 'x');
    {
        // The disk fills up while the project file is written.
        sd::test::FileSizeLimit full(static_cast<rlim_t>(project.size() + 100));
        EXPECT_EQ(SaveProjectFiles(file, dir / "Backups", bigger, "new quote", { "/new.jpg" }),
            ProjectSaveStage::ProjectFile);
    }
    // All three old files are left byte for byte.
    EXPECT_EQ(ReadAll(file), project);
    EXPECT_EQ(ReadAll(file + "_quotes.txt"), "old quote\r\n");
    EXPECT_EQ(ReadAll(file + "_imagefiles.txt"), "/old.jpg\r\n");
    // Nothing but the project, its side files and the backup copy is left.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 4);

    // A project in a folder that does not exist fails at the project file stage.
    EXPECT_EQ(
        SaveProjectFiles(dir / "missing/p.sdrproject", dir / "Backups", SampleValues(), "", {}),
        ProjectSaveStage::ProjectFile);
}

TEST(ProjectFile, FailedSideFileReplacesNoneOfTheProject)
{
    // The image list is the one file too big for the disk: the project file
    // and the quotes, already complete, are not put in place either, so the
    // three files on disk stay one project.
    sd::test::FakeMachine machine;
    TempDir dir;
    dir.MakeDir("Backups");
    const std::string file = dir / "p.sdrproject";
    ASSERT_EQ(SaveProjectFiles(file, dir / "Backups", SampleValues(), "old quote", { "/old.jpg" }),
        ProjectSaveStage::Done);
    const std::string project = ReadAll(file);
    ProjectValues changed = SampleValues();
    changed["acEdit_SS_NameShort.Text"] = "Changed";
    {
        sd::test::FileSizeLimit full(static_cast<rlim_t>(project.size() + 100));
        // The new project and quotes fit under the cap, but the one image path is 200 bytes longer
        // than the old project, so only the image list overflows.
        EXPECT_EQ(SaveProjectFiles(file, dir / "Backups", changed, "new quote",
                      { std::string(project.size() + 200, 'x') }),
            ProjectSaveStage::ImageListFile);
    }
    EXPECT_EQ(ReadAll(file), project);
    EXPECT_EQ(ReadAll(file + "_quotes.txt"), "old quote\r\n");
    EXPECT_EQ(ReadAll(file + "_imagefiles.txt"), "/old.jpg\r\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // No temporary copy of the new project or quotes is left either.
    EXPECT_EQ(entries, 4);
}

TEST(ProjectFile, FailedBackupStopsTheSaveAndLeavesNoPartialCopy)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    dir.MakeDir("Backups");
    const std::string file = dir / "p.sdrproject";
    ASSERT_TRUE(WriteProjectXml(file, SampleValues()));
    const std::string project = ReadAll(file);
    {
        // 16 bytes is less than the project, so even the backup copy cannot be written.
        sd::test::FileSizeLimit full(16);
        EXPECT_EQ(SaveProjectFiles(file, dir / "Backups", SampleValues(), "q", { "/x.jpg" }),
            ProjectSaveStage::Backup);
    }
    EXPECT_EQ(ReadAll(file), project);
    // The partial backup is removed, and no side file is written once the backup fails.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "Backups"));
    EXPECT_FALSE(std::filesystem::exists(file + "_quotes.txt"));
}

TEST(ProjectFile, BadProjectFilesAreRefusedWithoutChangingValues)
{
    TempDir dir;
    ASSERT_TRUE(WriteProjectXml(dir / "good.sdrproject", SampleValues()));
    const std::string good = ReadAll(dir / "good.sdrproject");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "truncated", good.substr(0, good.size() / 2) },
        { "binary", std::string("\x00\xff\x01<<\x00&#", 9) },
        { "unknown entity",
            "<DOCUMENT><ClientData><acEdit_SS_Version.Text>&bogus;"
            "</acEdit_SS_Version.Text></ClientData></DOCUMENT>" },
    };
    // Each damaged file must fail with an error text and leave the single value given in place.
    for (const Case& c : cases) {
        const std::string file = dir.Write(std::string(c.name) + ".sdrproject", c.bytes);
        ProjectValues values { { "acEdit_SS_Version.Text", "keep" } };
        std::string error;
        EXPECT_FALSE(ReadProjectXml(file, values, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(values.size(), 1u) << c.name;
        EXPECT_EQ(values["acEdit_SS_Version.Text"], "keep") << c.name;
    }

    // Huge: refused by its size, without reading it.
    const std::string huge = dir / "huge.sdrproject";
    {
        // ftruncate sets the size to one byte over kMaxProjectFileBytes without writing data.
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_TRUE(f);
        ::ftruncate(::fileno(f), static_cast<off_t>(kMaxProjectFileBytes + 1));
        std::fclose(f);
    }
    ProjectValues values;
    EXPECT_FALSE(ReadProjectXml(huge, values));
    // A missing file and a folder fail too, and none of the three reads adds a value.
    EXPECT_FALSE(ReadProjectXml(dir / "missing.sdrproject", values));
    EXPECT_FALSE(ReadProjectXml(dir.path(), values));
    EXPECT_TRUE(values.empty());
}

TEST(ProjectFile, OnlyStoredKeysAreRead)
{
    TempDir dir;
    const std::string file = dir.Write("s.sdrproject",
        "<?xml version=\"1.0\"?>\r\n<DOCUMENT>\r\n  <ClientData>\r\n"
        "    <acEdit_SS_NameCompany.Text>Imposed Co</acEdit_SS_NameCompany.Text>\r\n"
        "    <Other.Text>ignored</Other.Text>\r\n"
        "  </ClientData>\r\n</DOCUMENT>\r\n");
    ProjectValues values;
    // Only known keys are taken: Other.Text is dropped, and fields absent from the file are not
    // added.
    ASSERT_TRUE(ReadProjectXml(file, values));
    EXPECT_EQ(values, (ProjectValues { { "acEdit_SS_NameCompany.Text", "Imposed Co" } }));
}

TEST(ProjectFile, SpecialNamesByTheirStart)
{
    struct Case {
        const char* path;
        ProjectFileKind kind;
    } cases[] = {
        { "/x/NewProjectTemplate.sdrproject", ProjectFileKind::Template },
        { "/x/NewProjectTemplate_Big.sdrproject", ProjectFileKind::Template },
        { "/x/newprojecttemplate.sdrproject", ProjectFileKind::Plain },
        { "/x/Settings_Company.sdrproject", ProjectFileKind::Imposed },
        { "/Settings/a.sdrproject", ProjectFileKind::Plain },
        { "MySettings.sdrproject", ProjectFileKind::Plain },
    };
    // A file name starting with NewProjectTemplate, in that case, is a template and one starting
    // with Settings_ is imposed; a folder called Settings or a name that only contains Settings is
    // plain.
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyProjectFile(c.path), c.kind) << c.path;
}

TEST(ProjectFile, ALoadReadsTheWholeProjectOrNothing)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    const std::string file = dir / "Trip.sdrproject";
    ASSERT_EQ(
        SaveProjectFiles(file, dir / "Backups", SampleValues(), "one\ntwo", { "/a.jpg", "/b.jpg" }),
        ProjectSaveStage::Done);
    // A full save loads back whole as a plain project.
    const ProjectLoad whole = LoadProjectFiles(file);
    ASSERT_TRUE(whole.Loaded()) << whole.error;
    EXPECT_EQ(whole.kind, ProjectFileKind::Plain);
    EXPECT_EQ(whole.values, SampleValues());
    EXPECT_EQ(whole.quotes, std::optional<std::string>("one\ntwo"));
    EXPECT_EQ(whole.imagePaths, (std::vector<std::string> { "/a.jpg", "/b.jpg" }));
    EXPECT_FALSE(whole.imageListUnreadable);

    // Each side file may be missing; an image list that cannot be read is
    // reported and the rest still loads; an unreadable quotes file fails
    // the load, as a damaged project file does.
    struct Case {
        // failure is the kind expected, quotes whether quotes text is present, listUnreadable
        // whether the image list was reported unreadable.
        const char* name;
        std::function<void(const std::string&)> damage;
        ProjectLoadFailure failure;
        bool quotes;
        bool listUnreadable;
    } cases[] = {
        { "no side files",
            [](const std::string& f) {
                std::filesystem::remove(f + "_quotes.txt");
                std::filesystem::remove(f + "_imagefiles.txt");
            },
            ProjectLoadFailure::None, false, false },
        { "image list is a folder",
            [](const std::string& f) {
                std::filesystem::remove(f + "_imagefiles.txt");
                // A folder in place of the image list is reported, yet values and quotes still
                // load.
                std::filesystem::create_directory(f + "_imagefiles.txt");
            },
            ProjectLoadFailure::None, true, true },
        { "quotes file is a folder",
            [](const std::string& f) {
                std::filesystem::remove(f + "_quotes.txt");
                std::filesystem::create_directory(f + "_quotes.txt");
            },
            ProjectLoadFailure::Unreadable, false, false },
        { "damaged project file", [](const std::string& f) { std::filesystem::resize_file(f, 20); },
            ProjectLoadFailure::Unreadable, false, false },
        { "project file gone", [](const std::string& f) { std::filesystem::remove(f); },
            ProjectLoadFailure::NotFound, false, false },
        { "a folder by that name",
            [](const std::string& f) {
                std::filesystem::remove(f);
                std::filesystem::create_directory(f);
            },
            ProjectLoadFailure::NotFound, false, false },
    };
    // Each case saves a fresh project under its own name before damaging it.
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".sdrproject");
        ASSERT_EQ(SaveProjectFiles(path, dir / "Backups", SampleValues(), "q", { "/x.jpg" }),
            ProjectSaveStage::Done);
        c.damage(path);
        const ProjectLoad load = LoadProjectFiles(path);
        EXPECT_EQ(load.failure, c.failure) << c.name;
        // An error text appears exactly when the load fails, and then it names the project path.
        EXPECT_EQ(load.error.empty(), c.failure == ProjectLoadFailure::None) << c.name;
        if (!load.Loaded()) {
            EXPECT_NE(load.error.find(path), std::string::npos) << c.name << ": " << load.error;
        }
        EXPECT_EQ(load.quotes.has_value(), c.quotes) << c.name;
        EXPECT_EQ(load.imageListUnreadable, c.listUnreadable) << c.name;
        // Nothing of a failed load, and no list from a missing or unreadable one.
        EXPECT_TRUE(load.imagePaths.empty()) << c.name;
        if (!load.Loaded()) {
            EXPECT_TRUE(load.values.empty()) << c.name;
        }
    }
}
