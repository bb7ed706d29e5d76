/*
 * Tests the TrsStorage life cycle against a MemoryData back end. Load clears the tree and then
 * reads, Merge reads over existing keys, and Save runs with the root section reset; each fires its
 * events in a fixed order. The tests also check State during operations and after failed ones, and
 * the loads and saves that SetActive, BeginLoading and Loaded trigger. They cover how storage and
 * back end drop their links to each other, and SaveChanges writing only what differs from a
 * reference INI file.
 */
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include "StorageTestSupport.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Client that keeps every notification code it is sent, subscribed only to the set passed in.
class Recorder : public TrsStorageClient {
public:
    explicit Recorder(TrsClientNotifications wanted) { SetNotifications(wanted); }
    std::vector<int> heard;
    void Notify(TrsClientNotification n, std::string_view, std::int32_t) override
    {
        heard.push_back(n);
    }
};

// Joins the names of the states in the set. Entry i names ordinal i of TrsStorageState, so the
// array must follow that enum's order.
std::string States(TrsStorageStates s)
{
    std::string out;
    const char* names[] = { "Clearing", "Loading", "Merging", "Saving", "SavingChanges" };
    for (int i = 0; i < 5; ++i)
        if (s.Contains(static_cast<TrsStorageState>(i)))
            out += std::string(out.empty() ? "" : ",") + names[i];
    return out;
}

} // namespace

TEST(rsStorageLifecycle, LoadClearsThenReadsWithEventsInOrder)
{
    TrsStorage s;
    MemoryData data;
    data.keys = { { "\\S\\a", "1" }, { "\\S\\b", "2" }, { "\\c", "3" } };
    s.WriteInteger("old1", 1);
    s.WriteInteger("\\X\\old2", 2);
    s.SetStorageData(&data);
    std::vector<std::string> events;
    // The clear that Load runs first deletes old1 and old2, so their deletions come before
    // OnBeforeLoad.
    s.OnKeyDeletion = [&](TrsStorage*, const std::string& k) { events.push_back("del " + k); };
    s.OnKeyAdd = [&](TrsStorage*, const std::string& k) { events.push_back("add " + k); };
    s.OnBeforeLoad = [&](TrsStorage* sender) {
        EXPECT_EQ(sender, &s);
        events.push_back("before");
    };
    s.OnAfterLoad = [&](TrsStorage*) { events.push_back("after"); };
    // The client also subscribes to key add and delete, yet only the clear and load notifications
    // are expected during a load.
    Recorder client({ scnClear, scnLoad, scnKeyAdd, scnKeyDelete });
    client.SetStorage(&s);
    s.Load();
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "del old1", "del old2", "before", "add a", "add b", "add c", "after" }));
    EXPECT_EQ(client.heard, (std::vector<int> { scnClear, scnLoad }));
    EXPECT_EQ(s.RootSection(), "");
    // Only S is a section; c lies directly at the top.
    EXPECT_EQ(s.SectionItemCount(), 1);
}

TEST(rsStorageLifecycle, StateDuringOperations)
{
    TrsStorage s;
    MemoryData data;
    s.SetStorageData(&data);
    std::string seen;
    // The hooks run inside the back end's read and write, so they record State while the operation
    // is under way.
    data.duringLoad = [&](TrsStorage& st) { seen = States(st.State()); };
    data.duringSave = [&](TrsStorage& st) { seen = States(st.State()); };
    s.Load();
    EXPECT_EQ(seen, "Loading");
    s.Merge();
    EXPECT_EQ(seen, "Merging");
    s.Save();
    EXPECT_EQ(seen, "Saving");
    // Each failed operation must still leave State empty.
    data.failLoad = true;
    EXPECT_THROW(s.Load(), EReadError);
    EXPECT_EQ(States(s.State()), "");
    EXPECT_THROW(s.Merge(), EReadError);
    EXPECT_EQ(States(s.State()), "");
    data.failSave = true;
    EXPECT_THROW(s.Save(), EWriteError);
    EXPECT_EQ(States(s.State()), "");
    EXPECT_TRUE(s.Clients().Enabled()) << "a failed load switches the client list back on";
}

TEST(rsStorageLifecycle, MergeKeepsWhatIsThere)
{
    TrsStorage s;
    MemoryData data;
    data.keys = { { "\\S\\a", "new" } };
    s.SetStorageData(&data);
    s.WriteString("\\S\\a", "old");
    s.WriteString("\\S\\b", "kept");
    s.Merge();
    // The loaded value replaces a, while b, which the back end does not hold, stays.
    EXPECT_EQ(DumpTree(s), "[S]\na=1:new\nb=1:kept\n");
}

TEST(rsStorageLifecycle, SaveRestoresRootSectionAndFiresEvents)
{
    TrsStorage s;
    MemoryData data;
    s.SetStorageData(&data);
    s.SetRootSection("Form");
    s.WriteInteger("k", 1);
    std::string rootWhileSaving;
    // Records RootSection in the middle of the save. The save runs from the top, and the root
    // comes back afterwards, also when the write fails.
    data.duringSave = [&](TrsStorage& st) { rootWhileSaving = st.RootSection(); };
    std::vector<std::string> events;
    s.OnBeforeSave = [&](TrsStorage*) { events.push_back("storage before"); };
    s.OnAfterSave = [&](TrsStorage*) { events.push_back("storage after"); };
    data.OnBeforeSave = [&](TrsStorageData*) { events.push_back("data before"); };
    data.OnAfterSave = [&](TrsStorageData*) { events.push_back("data after"); };
    s.Save();
    EXPECT_EQ(rootWhileSaving, "");
    EXPECT_EQ(s.RootSection(), "Form");
    // The storage's own events enclose those of the back end.
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "storage before", "data before", "data after", "storage after" }));
    data.failSave = true;
    EXPECT_THROW(s.Save(), EWriteError);
    EXPECT_EQ(s.RootSection(), "Form");

    TrsStorage alone;
    int fired = 0;
    alone.OnBeforeSave = alone.OnAfterSave = alone.OnBeforeLoad = alone.OnAfterLoad
        = [&](TrsStorage*) { ++fired; };
    alone.WriteInteger("k", 1);
    alone.Save();
    alone.Load();
    EXPECT_EQ(fired, 4) << "without a back end the events still fire";
    // Load with no back end still clears the tree, so no key is left.
    EXPECT_EQ(alone.KeyItemCount(), 0);
}

TEST(rsStorageLifecycle, Activation)
{
    MemoryData data;
    {
        TrsStorage s;
        s.SetStorageData(&data);
        s.SetActive(true);
        // A second activation while already active loads nothing more.
        s.SetActive(true);
        EXPECT_EQ(data.loads, 1);
        s.SetActive(false); // default options save on close
        EXPECT_EQ(data.saves, 1);
        s.SetOptions({});
        s.SetActive(true);
        s.SetActive(false);
        // With the options emptied, deactivation no longer saves.
        EXPECT_EQ(data.saves, 1);
    }
    data.loads = data.saves = 0;
    {
        TrsStorage s;
        // Between BeginLoading and Loaded an activation is held back. The first Loaded performs
        // the one load, and a second call adds none.
        s.BeginLoading();
        s.SetStorageData(&data);
        s.SetActive(true);
        EXPECT_EQ(data.loads, 0) << "waits until the owner is built";
        s.Loaded();
        s.Loaded();
        EXPECT_EQ(data.loads, 1);
        EXPECT_TRUE(s.Active());
    }
    EXPECT_EQ(data.saves, 1) << "an active storage with soSaveOnClose saves when destroyed";
}

TEST(rsStorageLifecycle, BackEndAndStorageUnlinkEitherWay)
{
    auto data = std::make_unique<MemoryData>();
    TrsStorage s;
    s.SetStorageData(data.get());
    // Destroying the back end clears the storage's pointer, and a later Save must go through
    // without one.
    data.reset();
    EXPECT_EQ(s.StorageData(), nullptr);
    s.Save();

    MemoryData kept;
    {
        TrsStorage gone;
        gone.SetStorageData(&kept);
        EXPECT_EQ(kept.CurrentStorage(), &gone);
    }
    // Destroying the storage clears the back end's link to it.
    EXPECT_EQ(kept.CurrentStorage(), nullptr);

    MemoryData first, second;
    TrsStorage t;
    t.SetStorageData(&first);
    t.SetStorageData(&second);
    // Switching back ends unlinks the first one.
    EXPECT_EQ(first.CurrentStorage(), nullptr);
    EXPECT_EQ(second.CurrentStorage(), &t);
}

TEST(rsStorageLifecycle, SaveChangesWritesOnlyNewAndChangedKeys)
{
    sd::test::TempDir dir;
    // The reference holds four keys. out.ini should get only case, whose text differs in letter
    // case alone, and the new T\new. The keys same and num match, and gone is absent from the
    // tree, so none of them is written.
    const std::string reference
        = dir.Write("ref.ini", "[S]\r\nsame=\"x\"\r\ncase=\"abc\"\r\nnum=5\r\ngone=1\r\n");
    TrsIniData ref;
    ref.SetFileDir(fdCustom);
    ref.SetOptions({});
    ref.SetFileName(reference);
    TrsIniData out;
    out.SetFileDir(fdCustom);
    out.SetOptions({});
    out.SetFileName(dir / "out.ini");

    TrsStorage s;
    s.SetStorageData(&out);
    s.WriteString("\\S\\same", "x");
    s.WriteInteger("\\S\\num", 5);
    s.WriteString("\\S\\case", "ABC");
    s.WriteString("\\T\\new", "n");
    s.SaveChanges(ref);
    EXPECT_EQ(
        sd::test::ReadAll(dir / "out.ini"), "[S]\r\ncase=\"ABC\"\r\n\r\n[T]\r\nnew=\"n\"\r\n\r\n");
    // Afterwards no state is left and the storage keeps its own back end.
    EXPECT_EQ(States(s.State()), "");
    EXPECT_EQ(s.StorageData(), &out);

    TrsStorage same;
    same.SetStorageData(&out);
    same.WriteString("\\S\\same", "x");
    same.SaveChanges(ref);
    // When nothing differs, the file written is empty.
    EXPECT_EQ(sd::test::ReadAll(dir / "out.ini"), "");
}
