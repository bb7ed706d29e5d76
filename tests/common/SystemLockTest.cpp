/*
 * Tests LockLibrary, which loads a shared library named dwlGina3.dll and forwards lock and unlock
 * requests to its entry points. Fake builds, "full" and "partial", are copied into a temporary
 * program folder. The fake records every call it receives, and the test reads that record back
 * through its FakeLockCalls symbol. FakeMachine supplies the program path and captures message
 * boxes. Together these let the tests check which calls reach the library, the order in which
 * folders are tried, and how failures are reported.
 */
#include "common/core/SystemLock.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace {

using sd::LockLibrary;
using sd::platform::MsgButtons;
using sd::platform::MsgIcon;

// These are the exact calls made by one LockSystemUI on a loaded library with all flags on. The
// leading query asks whether item 5 is already disabled.
const std::string kLockSequenceOn = "wlIsItemDisabled(5)\n"
                                    "wlDisableItem(5,1)\n"
                                    "wlDisableItem(3,1)\n"
                                    "wlDisableKey(0,0,8,1)\n"
                                    "wlDisableKey(0,115,1,1)\n"
                                    "wlDisableKey(0,9,1,1)\n"
                                    "wlIsDwlInstalled()\n";

class SystemLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash lets file names be appended directly. The program path points inside
        // this folder.
        programDir = tmp.MakeDir("prog") + "/";
        machine.program.path = programDir + "Sundrift";
    }

    // Copies a fake library ("full" or "partial") into a folder under the
    // library's file name.
    static void Place(const std::string& variant, const std::string& folder)
    {
        // SD_FAKELOCK_DIR holds one subfolder per variant. Overwriting lets a case place the
        // library again over an earlier copy.
        std::filesystem::copy_file(std::string(SD_FAKELOCK_DIR) + "/" + variant + "/dwlGina3.dll",
            folder + "/dwlGina3.dll", std::filesystem::copy_options::overwrite_existing);
    }

    // The calls the loaded fake has recorded so far.
    static std::string Calls(const LockLibrary& library)
    {
        // dlsym reads the fake's record from the loaded handle. A library without FakeLockCalls
        // gives "(no recorder)".
        if (!library.module())
            return "(not loaded)";
        auto calls = reinterpret_cast<const char* (*)()>(dlsym(library.module(), "FakeLockCalls"));
        return calls ? calls() : "(no recorder)";
    }

    // Every box is checked for the fixed error caption, error icon, OK button and focus-window
    // parent, so the cases compare only the texts.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : machine.messages.shown) {
            EXPECT_EQ(box.caption, "dWinlock Error");
            EXPECT_EQ(box.icon, MsgIcon::Error);
            EXPECT_EQ(box.buttons, MsgButtons::Ok);
            EXPECT_EQ(box.parent, sd::platform::MsgParent::FocusWindow);
            texts.push_back(box.text);
        }
        return texts;
    }

    sd::test::FakeMachine machine;
    sd::test::TempDir tmp;
    std::string programDir;
};

TEST_F(SystemLock, LocksInOrderAndSkipsWhileTheTaskbarIsLocked)
{
    Place("full", programDir);
    LockLibrary library;
    // The folder given does not exist, yet the copy in the program folder loads without a box.
    library.SetLockLibraryFolder("/nowhere");
    library.LockSystemUI(1, 1, 1);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Calls(library), kLockSequenceOn);

    // Taskbar already locked and asked for again: only the query.
    library.LockSystemUI(1, 0, 0);
    EXPECT_EQ(Calls(library), kLockSequenceOn + "wlIsItemDisabled(5)\n");

    // Flags that are off are passed on as 0, not skipped.
    library.LockSystemUI(0, 0, 1);
    EXPECT_EQ(Calls(library),
        kLockSequenceOn + "wlIsItemDisabled(5)\n"
            + "wlIsItemDisabled(5)\n"
              "wlDisableItem(5,0)\n"
              "wlDisableItem(3,0)\n"
              "wlDisableKey(0,0,8,0)\n"
              "wlDisableKey(0,115,1,0)\n"
              "wlDisableKey(0,9,1,0)\n"
              "wlIsDwlInstalled()\n");
}

TEST_F(SystemLock, LoadOrderAndFailureBoxes)
{
    const std::string lockDir = tmp.MakeDir("lock");
    const std::string inProgram = programDir + "dwlGina3.dll";
    const std::string inLockDir = lockDir + "/dwlGina3.dll";
    const std::string loadFailed = "Could not load dwlgina3.dll library";
    struct Case {
        const char* name;
        bool inProgramDir, garbageInProgramDir, inLockDir, bareNameLoads;
        std::string folder; // given to SetLockLibraryFolder ("" for none)
        bool loaded;
        std::vector<std::string> boxes;
    };
    // Loading tries the program folder, then the folder passed to SetLockLibraryFolder (with or
    // without a trailing slash), then the bare file name. On failure, one box names only the last
    // folder tried, and a number follows the path. A second, general box appears only when the
    // bare name fails too.
    const Case cases[] = {
        { "program folder", true, false, true, false, lockDir, true, {} },
        { "lock folder", false, false, true, false, lockDir, true, {} },
        { "lock folder with slash", false, false, true, false, lockDir + "/", true, {} },
        { "nowhere, no folder", false, false, false, false, "", false,
            { "Could not load dwlgina3.dll library from '" + inProgram + "'.2", loadFailed } },
        { "nowhere, folder given", false, false, false, false, lockDir, false,
            { "Could not load dwlgina3.dll library from '" + inLockDir + "'.2", loadFailed } },
        { "not a library", false, true, false, false, "", false,
            { "Could not load dwlgina3.dll library from '" + inProgram + "'.8", loadFailed } },
        { "bare name", false, false, false, true, lockDir, true,
            { "Could not load dwlgina3.dll library from '" + inLockDir + "'.2" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies left by the previous case are removed, so each case starts with neither copy
        // present.
        std::filesystem::remove(inProgram);
        std::filesystem::remove(inLockDir);
        machine.messages.shown.clear();
        if (c.inProgramDir)
            Place("full", programDir);
        if (c.garbageInProgramDir)
            tmp.Write("prog/dwlGina3.dll", "MZ not an ELF object");
        if (c.inLockDir)
            Place("full", lockDir);
        LockLibrary::FileNames names;
        if (c.bareNameLoads)
            names.bareName = std::string(SD_FAKELOCK_DIR) + "/full/dwlGina3.dll";
        {
            // The library lives only inside this block, so it is destroyed before the next case
            // removes the files.
            LockLibrary library(names);
            if (!c.folder.empty())
                library.SetLockLibraryFolder(c.folder);
            library.LockSystemUI(1, 1, 0);
            EXPECT_EQ(library.module() != nullptr, c.loaded);
            EXPECT_EQ(Boxes(), c.boxes);
            if (c.loaded) {
                EXPECT_EQ(Calls(library), kLockSequenceOn);
            }
        }
    }
}

TEST_F(SystemLock, ReportsOnceAndRetriesSilently)
{
    LockLibrary library;
    library.SetLockLibraryFolder(programDir);
    library.LockSystemUI(1, 1, 0);
    EXPECT_EQ(Boxes().size(), 2u);
    // With no library loaded, every forwarding call returns 0.
    for (std::int32_t result : { library.LockLibDisableKey(0, 0, 8, 1), library.LockLibRestoreAll(),
             library.LockLibIsItemDisabled(5), library.LockLibIsDwlInstalled() })
        EXPECT_EQ(result, 0);
    library.LockLibDisableItem(5, 1);
    library.LockSystemUI(1, 1, 0);
    library.UnlockSystemUI();
    // Failed calls after the first report add no further boxes.
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(library.module(), nullptr);

    // Every later call tries again: a library that turns up is used.
    Place("full", programDir);
    library.LockSystemUI(1, 1, 0);
    EXPECT_EQ(Calls(library), kLockSequenceOn);
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(SystemLock, MissingEntryPointsAreReportedAndSkipped)
{
    Place("partial", programDir);
    LockLibrary library;
    library.SetLockLibraryFolder(programDir);
    library.LockSystemUI(1, 1, 0);
    EXPECT_EQ(Boxes(),
        (std::vector<std::string> {
            "Could find method wlVersion", "Could find method wlRestoreAll" }));
    EXPECT_EQ(Calls(library), kLockSequenceOn);
    library.UnlockSystemUI();
    // The partial fake lacks wlRestoreAll, so this call returns 0, and neither the unlock nor this
    // call adds to the record. The missing entry is not reported again.
    EXPECT_EQ(library.LockLibRestoreAll(), 0);
    EXPECT_EQ(Calls(library), kLockSequenceOn);
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(SystemLock, UnlockOnlyAfterTheMark)
{
    {
        // No mark: nothing is loaded, so not even the missing library is reported.
        LockLibrary library;
        library.UnlockSystemUI();
        EXPECT_EQ(library.module(), nullptr);
        EXPECT_TRUE(Boxes().empty());
    }
    Place("full", programDir);
    LockLibrary library;
    // The library is present, but no mark has been set yet, so unlocking still loads nothing.
    library.UnlockSystemUI();
    EXPECT_EQ(library.module(), nullptr);
    library.SetLockLibraryFolder(programDir);
    // SetLockLibraryFolder sets the mark that a later unlock needs before it can call
    // wlRestoreAll.
    EXPECT_TRUE(library.lockedMark());
    library.LockSystemUI(1, 1, 0);
    library.UnlockSystemUI();
    // This second unlock adds nothing to the record, because the first one cleared the mark.
    library.UnlockSystemUI();
    EXPECT_FALSE(library.lockedMark());
    EXPECT_EQ(Calls(library), kLockSequenceOn + "wlRestoreAll()\n");
    // Restored: the taskbar can be locked again.
    library.SetLockLibraryFolder(programDir);
    library.LockSystemUI(1, 1, 0);
    EXPECT_EQ(Calls(library), kLockSequenceOn + "wlRestoreAll()\n" + kLockSequenceOn);
}

TEST_F(SystemLock, FreeFunctionsUseTheInstalledLibrary)
{
    Place("full", programDir);
    LockLibrary library;
    {
        // The free functions use the library installed here until installed goes out of scope.
        // After that, ProcessLockLibrary no longer returns it.
        sd::ScopedLockLibrary installed(library);
        EXPECT_EQ(&sd::ProcessLockLibrary(), &library);
        SetLockLibraryFolder(programDir);
        EXPECT_EQ(library.folder(), programDir);
        LockSystemUI(1, 1, 0);
        UnlockSystemUI();
        EXPECT_TRUE(LoadLockLibrary());
        EXPECT_EQ(LockLibIsItemDisabled(5), 0);
    }
    EXPECT_NE(&sd::ProcessLockLibrary(), &library);
    // The calls made through the free functions were recorded by the installed library: the lock
    // sequence, the restore from UnlockSystemUI, and the direct query.
    EXPECT_EQ(Calls(library), kLockSequenceOn + "wlRestoreAll()\nwlIsItemDisabled(5)\n");
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
