/*
 * Tests the file-backed storage data layer through RawData, a back end that keeps whatever bytes
 * it loads and saves a fixed text with progress steps. Bound ties one RawData to a TrsStorage with
 * a custom folder, no options and a given file, so the storage's Load and Save run the data's
 * stream methods. The tests cover how the full file name is built, load and save handlers, and
 * embedded files. They also cover folder creation, failed saves, progress reports and events on
 * data with no storage.
 */
#include "storage/core/TrsStorageData.h"
#include "storage/core/rsStorage.h"

#include "platform/core/Exception.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// A back end that takes the bytes as they come and writes a fixed text.
class RawData : public TrsStreamData {
public:
    RawData()
        : TrsStreamData(".raw")
    {
    }
    std::string read;
    std::string toWrite = "written";
    int items = 0;

protected:
    void LoadFromStream(TStream& stream) override
    {
        // The base load runs first, and then the whole stream is copied into read, so a test can
        // see exactly which bytes arrived.
        TrsStreamData::LoadFromStream(stream);
        read.assign(static_cast<size_t>(stream.Size()), '\0');
        stream.ReadBuffer(read.data(), stream.Size());
    }
    void SaveToStream(TStream& stream) override
    {
        TrsStreamData::SaveToStream(stream);
        // The buffer is reset first. Progress is then set to items, reported once and stepped once
        // per item, so a test controls the step count through items before the text is written and
        // flushed.
        ResetBuffer();
        SetProgressTotal(items);
        DoProgress();
        for (int i = 0; i < items; ++i)
            StepProgress();
        WriteString(toWrite);
        FlushBuffer();
    }
};

struct Bound {
    TrsStorage storage;
    RawData data;
    explicit Bound(const std::string& file)
    {
        // fdCustom with no options uses the given name as it is, without auto naming or folder
        // creation.
        data.SetFileDir(fdCustom);
        data.SetOptions({});
        data.SetFileName(file);
        storage.SetStorageData(&data);
    }
};

} // namespace

TEST(TrsStorageData, FullFileName)
{
    sd::test::FakeMachine machine;
    machine.program.path = "/opt/prog/tool";
    machine.folders.folders[sd::platform::csidl::kAppData] = "/home/u/.config";
    struct Case {
        TrsStreamFileDir dir;
        TrsStreamDataOptions options;
        const char* fileName;
        const char* full;
    };
    // Worked cases with program "/opt/prog/tool": a name with no extension gets ".raw", and
    // doAutoName swaps the base name for "tool" but keeps the folder and extension. fdApplication
    // puts a relative path under "/opt/prog" and drops the folder of an absolute name.
    // fdUserProfile uses the AppData folder, and a dot in a folder name is not taken as an
    // extension.
    const Case cases[] = {
        { fdCustom, {}, "/cfg/app", "/cfg/app.raw" },
        { fdCustom, {}, "/cfg/app.txt", "/cfg/app.txt" },
        { fdCustom, { doAutoName }, "/cfg/app.ini", "/cfg/tool.ini" },
        { fdApplication, { doAutoName }, "Sub/x.cfg", "/opt/prog/Sub/tool.cfg" },
        { fdApplication, { doAutoName }, "", "/opt/prog/tool.raw" },
        { fdApplication, {}, "/other/x.ini", "/opt/prog/x.ini" },
        { fdUserProfile, {}, "app/s.ini", "/home/u/.config/app/s.ini" },
        { fdWindows, {}, "x", "/etc/x.raw" },
        { fdCustom, {}, "/cfg.d/app", "/cfg.d/app.raw" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        RawData d;
        d.SetFileDir(c.dir);
        d.SetOptions(c.options);
        d.SetFileName(c.fileName);
        EXPECT_EQ(d.GetFullFileName(), c.full);
    }
    RawData defaults;
    EXPECT_EQ(defaults.FileDir(), fdApplication);
    EXPECT_EQ(defaults.Options(), TrsStreamDataOptions { doAutoName });
    EXPECT_EQ(defaults.InternalFileLoad(), iflNone);
}

TEST(TrsStorageData, LoadEventsAndFiles)
{
    TempDir dir;
    const std::string file = dir.Write("s.raw", "from file");
    {
        Bound b(file);
        b.storage.Load();
        EXPECT_EQ(b.data.read, "from file");
    }
    {
        Bound b(dir / "no/such/file.raw");
        // The handler fills the stream itself and leaves doStandard false, so its bytes are what
        // load, even though the file does not exist.
        b.data.OnLoadFromStream = [](TrsStreamData*, TStream& stream, bool& doStandard) {
            stream.WriteBuffer("from handler");
            EXPECT_FALSE(doStandard);
        };
        b.storage.Load();
        EXPECT_EQ(b.data.read, "from handler");
    }
    {
        Bound b(file);
        // Setting doStandard to true loads the file anyway, and the handler's bytes are not seen.
        b.data.OnLoadFromStream = [](TrsStreamData*, TStream& stream, bool& doStandard) {
            stream.WriteBuffer("handler");
            doStandard = true;
        };
        b.storage.Load();
        EXPECT_EQ(b.data.read, "from file");
    }
    {
        Bound b(dir / "missing.raw");
        b.storage.WriteInteger("k", 1);
        // A missing file loads as empty and still clears the key written before.
        b.storage.Load();
        EXPECT_EQ(b.data.read, "") << "a missing file reads nothing";
        EXPECT_EQ(b.storage.KeyItemCount(), 0);
    }
    {
        dir.MakeDir("folder.raw");
        Bound b(dir / "folder.raw");
        EXPECT_THROW(b.storage.Load(), EStreamError);
    }
}

TEST(TrsStorageData, InternalFile)
{
    TempDir dir;
    const std::string embedded = dir.Write("embedded.raw", "embedded bytes");
    const std::string real = dir.Write("real.raw", "real bytes");
    Bound b(real);
    b.data.SetInternalFileName(embedded);
    EXPECT_EQ(b.data.InternalFileName(), embedded);
    // iflNoRealFile uses the embedded file only when the real file is absent. iflAlways uses it
    // even when the real file exists.
    b.data.SetInternalFileLoad(iflNoRealFile);
    b.storage.Load();
    EXPECT_EQ(b.data.read, "real bytes");
    b.data.SetFileName(dir / "gone.raw");
    b.storage.Load();
    EXPECT_EQ(b.data.read, "embedded bytes");
    b.data.SetFileName(real);
    b.data.SetInternalFileLoad(iflAlways);
    b.storage.Load();
    EXPECT_EQ(b.data.read, "embedded bytes");

    TMemoryStream framed;
    // Writing and then reading the framed internal file carries the embedded bytes over and leaves
    // the read data at position 0.
    b.data.WriteInternalFile(framed);
    EXPECT_EQ(framed.Bytes().substr(0, 2), "\x01\x01");
    framed.SetPosition(0);
    RawData other;
    other.ReadInternalFile(framed);
    EXPECT_EQ(other.InternalData().Bytes(), "embedded bytes");
    EXPECT_EQ(other.InternalData().Position(), 0);

    // Naming an internal file that does not exist clears both the name and the data.
    b.data.SetInternalFileName(dir / "nothing");
    EXPECT_EQ(b.data.InternalFileName(), "");
    EXPECT_EQ(b.data.InternalData().Size(), 0);
}

TEST(TrsStorageData, SaveCreatesFoldersOnlyWhenAsked)
{
    TempDir dir;
    Bound b(dir / "A/B/s.raw");
    // Without doAutoCreateDir, the missing folders make the save fail, and none of them is
    // created.
    EXPECT_THROW(b.storage.Save(), EFCreateError);
    EXPECT_FALSE(fs::exists(dir / "A"));
    b.data.SetOptions({ doAutoCreateDir });
    b.storage.Save();
    EXPECT_EQ(ReadAll(dir / "A/B/s.raw"), "written");
}

TEST(TrsStorageData, SaveHandlerMayTakeTheData)
{
    TempDir dir;
    Bound b(dir / "s.raw");
    std::string taken;
    // The handler reads out the saved bytes and leaves doStandard as it came, so nothing reaches
    // the disk.
    b.data.OnSaveToStream = [&](TrsStreamData*, TStream& stream, bool&) {
        taken.resize(static_cast<size_t>(stream.Size()));
        stream.ReadBuffer(taken.data(), stream.Size());
    };
    b.storage.Save();
    EXPECT_EQ(taken, "written");
    EXPECT_FALSE(fs::exists(dir / "s.raw"));
}

TEST(TrsStorageData, FailedSaveRaisesAndKeepsTheOldFile)
{
    TempDir dir;
    const std::string old = "old settings, byte for byte";
    const std::string file = dir.Write("s.raw", old);
    Bound b(file);
    b.data.toWrite = std::string(4096, 'n');
    {
        // The size limit makes the 4096-byte write fail. The old file must stay whole, and no
        // other file may be left in the folder, which the count of one entry checks.
        sd::test::FileSizeLimit limit(100);
        EXPECT_THROW(b.storage.Save(), EWriteError);
    }
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    b.storage.Save();
    EXPECT_EQ(ReadAll(file), b.data.toWrite);
}

TEST(TrsStorageData, ProgressRisesByWholePercents)
{
    TempDir dir;
    Bound b(dir / "s.raw");
    // With 200 items, two steps make one percent. Each whole percent from 0 to 100 is reported
    // exactly once, 101 reports in all.
    b.data.items = 200;
    std::vector<int> reported;
    b.data.OnProgress = [&](TrsStorageData*, int percent) { reported.push_back(percent); };
    b.storage.Save();
    ASSERT_EQ(reported.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(reported[static_cast<size_t>(i)], i);
    reported.clear();
    // A total of zero suppresses even the first report.
    b.data.items = 0;
    b.storage.Save();
    EXPECT_TRUE(reported.empty()) << "no total, no progress";
}

TEST(TrsStorageData, EventsWithoutACurrentStorage)
{
    RawData d;
    std::vector<std::string> events;
    d.OnBeforeLoad = [&](TrsStorageData*) { events.push_back("before load"); };
    d.OnAfterLoad = [&](TrsStorageData*) { events.push_back("after load"); };
    // Loading data that is bound to no storage fires the before event but not the after event.
    d.Load();
    EXPECT_EQ(events, (std::vector<std::string> { "before load" }));
}
