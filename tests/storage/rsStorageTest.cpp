/*
 * Tests the core TrsStorage tree without a back end. It checks how names fold and sort, how paths
 * resolve against RootSection and which separator patterns fail. It covers how sections are
 * ordered, numbered, opened, closed, cleared, moved and deleted while the root stays consistent.
 * It also covers key renames, allowed type changes, string lists stored as numbered keys, the
 * cursors, and the defaults that reads return for missing keys.
 */
#include "storage/core/rsStorage.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Section names in the order of the storage's section array.
std::vector<std::string> SectionNames(TrsStorage& s)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < s.SectionItemCount(); ++i)
        names.push_back(s.GetSectionItem(i)->Name);
    return names;
}

// Returns "-" when the path names no key; otherwise returns the full path KeyWrapper shows for the
// key FindKey has just found.
std::string KeyPathOf(TrsStorage& s, std::string_view path)
{
    return s.FindKey(path, false) < 0 ? "-" : s.KeyWrapper().KeyPath();
}

} // namespace

TEST(rsStorage, NamesFoldOnlyAsciiLetters)
{
    TrsStorage s;
    // width, Width and WIDTH fold to one key, so the last write, 3, wins. The two accented names
    // differ only outside ASCII and stay two keys, giving 5 keys in all.
    s.WriteInteger("width", 1);
    s.WriteInteger("Width", 2);
    s.WriteInteger("WIDTH", 3);
    s.WriteInteger("\xC3\xA9", 4); // é
    s.WriteInteger("\xC3\x89", 5); // É
    s.WriteInteger("_", 6);
    s.WriteInteger("a", 7);
    EXPECT_EQ(s.KeyItemCount(), 5);
    EXPECT_EQ(s.ReadInteger("wIdTh", 0), 3);
    EXPECT_EQ(s.ReadInteger("\xC3\xA9", 0), 4);
    std::vector<std::string> names;
    s.GetKeyNames(names);
    // Folded: "A" 0x41, "WIDTH" 0x57, "_" 0x5F, then the bytes of É and é.
    EXPECT_EQ(names, (std::vector<std::string> { "a", "width", "_", "\xC3\x89", "\xC3\xA9" }));
}

TEST(rsStorage, PathsResolveAgainstRootSection)
{
    TrsStorage s;
    s.SetRootSection("MainForm.rsPropSaver");
    struct Case {
        const char* path;
        const char* keyPath;
    };
    // A leading separator makes a path absolute, and / works like \. A trailing separator leaves
    // an empty key name under A.
    const Case cases[] = {
        { "Left", "\\MainForm.rsPropSaver\\Left" },
        { "\\Left", "\\Left" },
        { "Other\\Left", "\\MainForm.rsPropSaver\\Other\\Left" },
        { "/Other/Left", "\\Other\\Left" },
        { "A\\", "\\MainForm.rsPropSaver\\A\\" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_GE(s.FindKey(c.path, true), 0);
        EXPECT_EQ(s.KeyWrapper().KeyPath(), c.keyPath);
        EXPECT_EQ(KeyPathOf(s, c.keyPath), c.keyPath) << "the key path resolves back";
    }
    // For keys, a doubled separator fails with -1 whether it leads the path or sits inside it.
    EXPECT_EQ(s.FindKey("\\\\Width", true), -1);
    EXPECT_EQ(s.FindKey("A\\\\B\\Key", true), -1);
}

TEST(rsStorage, SectionLookupEdgeCases)
{
    TrsStorage s;
    ASSERT_TRUE(s.CreateSection("A\\B"));
    struct Case {
        const char* path;
        bool found;
    };
    // The empty path and a lone separator find nothing. One trailing separator is allowed but two
    // are not. A doubled separator inside the path fails while a leading one is accepted, and
    // lookup ignores ASCII case and accepts /.
    const Case cases[] = {
        { "", false },
        { "\\", false },
        { "A\\\\B", false },
        { "A\\", true },
        { "A\\B", true },
        { "a/b/", true },
        { "A\\B\\\\", false },
        { "\\\\A", true },
        { "B", false },
        { "A\\C", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(s.FindSection(c.path, false) >= 0, c.found);
    }
    // A failed creation keeps the sections made before the empty part.
    EXPECT_EQ(s.FindSection("X\\Y\\\\Z", true), -1);
    EXPECT_TRUE(s.SectionExists("X\\Y"));
}

TEST(rsStorage, SectionsSortByParentThenName)
{
    TrsStorage s;
    s.CreateSection("B");
    s.CreateSection("A");
    s.CreateSection("A\\C");
    // Sections sort by parent, then by name: first the top-level A and B, then A's child C. Ids
    // keep creation order: B is 1, A is 2 and C is 3.
    EXPECT_EQ(SectionNames(s), (std::vector<std::string> { "A", "B", "C" }));
    EXPECT_EQ(s.GetSectionItem(0)->Id, 2);
    EXPECT_EQ(s.GetSectionItem(1)->Id, 1);
    EXPECT_EQ(s.GetSectionItem(2)->Id, 3);
    // Index 2 is A\C at level 2; index -1, the top, has level 0.
    EXPECT_EQ(s.SectionLevel(2), 2);
    EXPECT_EQ(s.SectionPath(2), "A\\C");
    EXPECT_EQ(s.SectionLevel(-1), 0);
}

TEST(rsStorage, OpenAndCloseSection)
{
    TrsStorage s;
    s.SetRootSection("A\\B");
    EXPECT_TRUE(s.SectionExists("\\A\\B"));
    // Opening a missing section fails and leaves the root unchanged.
    EXPECT_FALSE(s.OpenSection("C"));
    EXPECT_EQ(s.RootSection(), "A\\B");
    EXPECT_TRUE(s.CreateSection("C"));
    EXPECT_TRUE(s.OpenSection("C"));
    EXPECT_EQ(s.RootSection(), "A\\B\\C");
    EXPECT_EQ(s.RootSectionName(), "C");
    // Each CloseSection steps to the parent; at the top it returns false.
    EXPECT_TRUE(s.CloseSection());
    EXPECT_TRUE(s.CloseSection());
    EXPECT_EQ(s.RootSection(), "A");
    EXPECT_TRUE(s.CloseSection());
    EXPECT_EQ(s.RootSection(), "");
    EXPECT_FALSE(s.CloseSection());
}

TEST(rsStorage, RootSectionFollowsDeletions)
{
    TrsStorage s;
    s.WriteInteger("\\A\\k", 1);
    s.WriteInteger("\\C\\D\\k", 2);
    s.SetRootSection("C\\D");
    s.DeleteSection("\\A"); // lies before the root in the array
    // Removing a section stored before the root shifts the array, yet root text, reads and writes
    // still reach C\D.
    EXPECT_EQ(s.RootSection(), "C\\D");
    EXPECT_EQ(s.ReadInteger("k", 0), 2);
    s.WriteInteger("j", 3);
    EXPECT_EQ(s.ReadInteger("\\C\\D\\j", 0), 3);
    s.DeleteSection("\\C"); // an ancestor of the root
    // Deleting an ancestor of the root resets the root to the top.
    EXPECT_EQ(s.RootSection(), "");
    EXPECT_EQ(s.SectionItemCount(), 0);
    EXPECT_EQ(s.KeyItemCount(), 0);
}

TEST(rsStorage, RelativeLookupUsesTheCurrentRoot)
{
    TrsStorage s;
    s.WriteInteger("\\One\\Sub\\k", 1);
    s.WriteInteger("\\Two\\Sub\\k", 2);
    s.SetRootSection("One");
    EXPECT_EQ(s.ReadInteger("Sub\\k", 0), 1);
    s.SetRootSection("Two");
    EXPECT_EQ(s.ReadInteger("Sub\\k", 0), 2);
    EXPECT_TRUE(s.OpenSection("Sub"));
    EXPECT_EQ(s.ReadInteger("k", 0), 2);
}

TEST(rsStorage, ClearSectionKeepsTheSectionAndRecountsIds)
{
    TrsStorage s;
    s.WriteInteger("\\A\\B\\k", 1);
    s.WriteInteger("\\A\\k", 1);
    s.WriteInteger("\\Z\\k", 1);
    // ClearSection removes A's keys and its subsection B but keeps A itself.
    s.ClearSection("\\A");
    EXPECT_EQ(DumpTree(s), "[A]\n[Z]\nk=3:1\n");
    s.CreateSection("\\A\\New");
    // Z (Id 3) is the highest left; the new section gets 4.
    EXPECT_EQ(s.GetSectionItem(s.FindSection("\\A\\New", false))->Id, 4);
    EXPECT_EQ(s.RootSection(), "");
}

TEST(rsStorage, MoveSection)
{
    TrsStorage s;
    s.WriteInteger("\\A\\Sub\\k", 1);
    s.WriteString("\\A\\s", "x");
    s.SetKeyFlags("\\A\\s", 2);
    // The whole subtree of A ends up as B\C, with the missing parent B created on the way.
    s.MoveSection("\\A", "\\B\\C");
    EXPECT_EQ(DumpTree(s), "[B]\n[B\\C]\ns=1:x\n[B\\C\\Sub]\nk=3:1\n");
    EXPECT_EQ(s.KeyFlags("\\B\\C\\s"), 0) << "flags are not carried";
}

TEST(rsStorage, MoveSectionOntoItselfOrItsSubtreeChangesNothing)
{
    // Each target is A itself or lies inside its subtree, the last one given relative to the top,
    // so every move is refused.
    const char* targets[] = { "\\A", "\\A\\Sub", "\\A\\Sub\\New", "\\A\\New\\Deeper", "A\\Sub\\k" };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        TrsStorage s;
        s.WriteInteger("\\A\\Sub\\k", 1);
        s.WriteInteger("\\A\\j", 2);
        const std::string before = DumpTree(s);
        s.MoveSection("\\A", target);
        EXPECT_EQ(DumpTree(s), before);
    }
    TrsStorage s;
    s.WriteInteger("\\A\\Sub\\k", 1);
    const std::string before = DumpTree(s);
    s.MoveSection("\\A\\Sub", "\\A"); // onto its own ancestor
    EXPECT_EQ(DumpTree(s), before);
    s.MoveSection("\\Missing", "\\Other");
    EXPECT_EQ(DumpTree(s), before);
}

TEST(rsStorage, RenameKey)
{
    TrsStorage s;
    s.WriteString("\\S\\old", "v");
    s.SetKeyFlags("\\S\\old", 1);
    // Renaming moves the key to another section, creating T, and keeps its value and flags.
    s.RenameKey("\\S\\old", "\\T\\new");
    EXPECT_FALSE(s.KeyExists("\\S\\old"));
    EXPECT_EQ(s.ReadString("\\T\\new", ""), "v");
    EXPECT_EQ(s.KeyFlags("\\T\\new"), 1);

    const std::string before = DumpTree(s);
    s.RenameKey("\\S\\missing", "\\U\\created");
    EXPECT_EQ(DumpTree(s), before) << "a missing key creates nothing";
    // Names compare without ASCII case, so this target is the key itself. The tree, including the
    // spelling of the name, stays as it was.
    s.RenameKey("\\T\\new", "\\t\\NEW");
    EXPECT_EQ(DumpTree(s), before) << "the same key stays";
}

TEST(rsStorage, SetKeyTypeOnlyBetweenCompatiblePayloads)
{
    TrsStorage s;
    s.WriteInteger("i", 7);
    s.WriteString("t", "abc");
    // Integer may change to pointer and string to binary. String to integer is refused, and the
    // key keeps its type and text.
    s.SetKeyType("i", kvPointer);
    EXPECT_EQ(s.KeyType("i"), kvPointer);
    s.SetKeyType("t", kvInteger);
    EXPECT_EQ(s.KeyType("t"), kvString);
    EXPECT_EQ(s.ReadString("t", ""), "abc");
    s.SetKeyType("t", kvBinary);
    EXPECT_EQ(s.KeyType("t"), kvBinary);
    EXPECT_EQ(s.KeyType("missing"), -1);
    EXPECT_EQ(s.KeyFlags("missing"), 0);
}

TEST(rsStorage, StringLists)
{
    TrsStorage s;
    s.SetRootSection("Form");
    // WriteStrings stores each line as a key List.Item<n>. A stray List key, an index too large
    // for a number and List.Items do not disturb reading back three lines.
    s.WriteStrings("List", { "one", "two", "three" });
    s.WriteString("List", "stray");
    s.WriteString("List.Item99999999999999999999999999", "huge");
    s.WriteString("List.Items", "kept");
    std::vector<std::string> lines;
    EXPECT_TRUE(s.ReadStrings("List", lines));
    EXPECT_EQ(lines, (std::vector<std::string> { "one", "two", "three" }));

    s.WriteStrings("List", { "only" });
    EXPECT_TRUE(s.ReadStrings("List", lines));
    EXPECT_EQ(lines, (std::vector<std::string> { "only" }));
    std::vector<std::string> names;
    s.GetKeyNames(names);
    // Rewriting the list also dropped the stale items, the plain List key and the oversized index.
    // Only List.Item0 and the unrelated List.Items remain.
    EXPECT_EQ(names, (std::vector<std::string> { "List.Item0", "List.Items" }));

    s.WriteStrings("\\Top", {});
    // An empty list reads back as false with the output cleared, and the write under an absolute
    // path left the root at Form.
    EXPECT_FALSE(s.ReadStrings("\\Top", lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(s.RootSection(), "Form");
}

TEST(rsStorage, EnumerationAndCursors)
{
    TrsStorage s;
    s.WriteInteger("top1", 1);
    s.WriteInteger("top2", 2);
    s.WriteInteger("\\S\\a", 3);
    s.WriteInteger("\\S\\T\\b", 4);
    std::vector<std::string> names;
    s.GetKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string> { "top1", "top2" }));
    s.GetSectionNames(names);
    EXPECT_EQ(names, (std::vector<std::string> { "S" }));
    EXPECT_EQ(s.KeyCount(), 2);
    EXPECT_EQ(s.SectionCount(), 1);

    std::vector<std::string> walked;
    // From the top, the key cursor walks every key: the top-level ones first, then those in S,
    // then those in S\T. It returns -1 once past the end.
    for (std::int32_t i = s.FirstKey(); i >= 0; i = s.NextKey())
        walked.push_back(s.KeyWrapper().KeyName());
    EXPECT_EQ(walked, (std::vector<std::string> { "top1", "top2", "a", "b" }));
    EXPECT_EQ(s.NextKey(), -1);

    s.SetRootSection("S");
    walked.clear();
    // With root S, the backward walk yields only a.
    for (std::int32_t i = s.LastKey(); i >= 0; i = s.PrevKey())
        walked.push_back(s.KeyWrapper().KeyName());
    EXPECT_EQ(walked, (std::vector<std::string> { "a" }));
    EXPECT_EQ(s.RootSectionId(), 1);

    std::vector<std::string> sections;
    // The section cursor lists S and S\T with their levels. LastSection then returns index 1, and
    // PrevSection steps to 0 and then -1.
    for (std::int32_t i = s.FirstSection(); i >= 0; i = s.NextSection())
        sections.push_back(
            s.SectionWrapper().SectionPath() + "/" + std::to_string(s.SectionWrapper().Level()));
    EXPECT_EQ(sections, (std::vector<std::string> { "S/1", "S\\T/2" }));
    EXPECT_EQ(s.LastSection(), 1);
    EXPECT_EQ(s.PrevSection(), 0);
    EXPECT_EQ(s.PrevSection(), -1);
}

TEST(rsStorage, TypedReadsGiveDefaultsForMissingKeys)
{
    TrsStorage s;
    EXPECT_EQ(s.ReadString("x", "d"), "d");
    EXPECT_EQ(s.ReadInteger("x", 5), 5);
    EXPECT_EQ(s.ReadFloat("x", 2.5), 2.5);
    EXPECT_EQ(s.ReadBool("x", true), true);
    TPoint p { 1, 2 };
    // A missing point leaves the passed value as it was, while ReadValue empties the variant.
    s.ReadPoint("x", p);
    EXPECT_EQ(p, (TPoint { 1, 2 }));
    Variant v = Variant::Integer(3);
    s.ReadValue("x", v);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(s.ReadBinaryData("x", nullptr, 0), 0);
    EXPECT_EQ(s.KeyItemCount(), 0) << "reads create nothing";
}
