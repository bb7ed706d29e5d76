// Settings trees from hostile files: one depth limit with one error for
// every way a section can be made, and trees at the limit that load, save,
// copy and delete.
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"
#include "storage/core/rsXmlData.h"

#include "StorageTestSupport.h"
#include "platform/core/Stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr int kLimit = TrsStorage::kMaxSectionDepth;
const std::string kTooDeep = std::string("Bindlestow error: ") + TrsStorage::kTooDeepText;

std::string Path(int depth, const std::string& name = "s")
{
    std::string path;
    for (int i = 0; i < depth; ++i)
        path += (i ? "\\" : "") + name;
    return path;
}

std::string NestedXml(int depth)
{
    std::string text = "<DOCUMENT>";
    for (int i = 0; i < depth; ++i)
        text += "<s>";
    text += "<k>1</k>";
    for (int i = 0; i < depth; ++i)
        text += "</s>";
    return text + "</DOCUMENT>";
}

struct XmlFile : StoredFile<TrsXMLData> {
    XmlFile()
        : StoredFile("deep.xml")
    {
    }
};
struct IniFile : StoredFile<TrsIniData> {
    IniFile()
        : StoredFile("deep.ini")
    {
    }
};

TEST(rsStorageDepth, EveryWayToNestTooDeepRaisesTheOneStorageError)
{
    struct Case {
        const char* label;
        std::function<void(TrsStorage&)> make;
    };
    const Case cases[] = {
        { "path", [](TrsStorage& s) { s.FindSection(Path(kLimit + 1), true); } },
        { "create", [](TrsStorage& s) { s.CreateSection("\\" + Path(kLimit + 1)); } },
        { "key path", [](TrsStorage& s) { s.WriteInteger(Path(kLimit + 1) + "\\k", 1); } },
        { "relative to the root",
            [](TrsStorage& s) {
                s.SetRootSection(Path(kLimit));
                s.WriteInteger("t\\k", 1);
            } },
        { "entered step by step",
            [](TrsStorage& s) {
                for (int i = 0; i <= kLimit; ++i)
                    s.EnterSection("s");
            } },
        { "XML file",
            [](TrsStorage&) {
                XmlFile f;
                f.Load(NestedXml(kLimit + 1));
            } },
        { "INI file",
            [](TrsStorage&) {
                IniFile f;
                f.Load("[" + Path(kLimit + 1) + "]\r\nk=1\r\n");
            } },
        { "section stream below a deep section",
            [](TrsStorage& s) {
                s.WriteInteger("\\a\\b\\c\\k", 1);
                TMemoryStream stream;
                s.SaveSectionToStream("\\a", stream);
                stream.SetPosition(0);
                s.LoadSectionFromStream("\\" + Path(kLimit - 1), stream);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TrsStorage storage;
        try {
            c.make(storage);
            ADD_FAILURE() << "no error";
        } catch (const TrsException& e) {
            EXPECT_EQ(e.Message(), kTooDeep);
        }
    }
}

TEST(rsStorageDepth, TreesAtTheLimitRoundTripAndDelete)
{
    XmlFile xml;
    xml.Load(NestedXml(kLimit));
    EXPECT_EQ(xml.storage.ReadInteger("\\" + Path(kLimit) + "\\k", 0), 1);
    EXPECT_EQ(xml.storage.RootSection(), "");
    const std::string saved = xml.Save();
    XmlFile again;
    again.Load(saved);
    EXPECT_EQ(again.Save(), saved);

    IniFile ini;
    ini.storage.SetOptions({ soSaveEmptySection });
    ini.Load("[" + Path(kLimit) + "]\r\nk=1\r\n");
    EXPECT_EQ(ini.storage.ReadInteger("\\" + Path(kLimit) + "\\k", 0), 1);
    IniFile iniAgain;
    iniAgain.Load(ini.Save());
    EXPECT_EQ(iniAgain.storage.ReadInteger("\\" + Path(kLimit) + "\\k", 0), 1);

    // The whole tree through a section stream, then deleted from the top.
    TMemoryStream stream;
    xml.storage.SaveSectionToStream("", stream);
    stream.SetPosition(0);
    TrsStorage copy;
    copy.LoadSectionFromStream("", stream);
    EXPECT_EQ(copy.ReadInteger("\\" + Path(kLimit) + "\\k", 0), 1);
    int deleted = 0;
    copy.OnKeyDeletion = [&](TrsStorage*, const std::string&) { ++deleted; };
    copy.DeleteSection("\\s");
    EXPECT_EQ(copy.SectionItemCount(), 0);
    EXPECT_EQ(deleted, 1);
}

// Stepping in and out keeps the RootSection text and its section together,
// also across sections inserted before it.
TEST(rsStorageDepth, EnterAndCloseFollowTheTree)
{
    TrsStorage s;
    s.WriteInteger("\\b\\x\\k", 1);
    s.SetRootSection("b");
    s.EnterSection("x");
    EXPECT_EQ(s.RootSection(), "b\\x");
    s.WriteInteger("\\a\\a\\k", 2); // sections inserted in front of the root
    s.EnterSection("y\\z");
    EXPECT_EQ(s.RootSection(), "b\\x\\y\\z");
    EXPECT_EQ(s.RootSectionName(), "z");
    EXPECT_TRUE(s.CloseSection());
    EXPECT_TRUE(s.CloseSection());
    EXPECT_EQ(s.RootSection(), "b\\x");
    EXPECT_EQ(s.ReadInteger("k", 0), 1);
    EXPECT_TRUE(s.CloseSection());
    EXPECT_TRUE(s.CloseSection());
    EXPECT_EQ(s.RootSection(), "");
    EXPECT_EQ(s.RootSectionIndex(), -1);
    EXPECT_FALSE(s.CloseSection());
}

// Many same-named siblings: each later one gets its own numbered section.
TEST(rsStorageDepth, ManySameNamedSiblingsStayApart)
{
    std::string text = "<DOCUMENT>";
    for (int i = 0; i < 3000; ++i)
        text += "<S><k>" + std::to_string(i) + "</k></S>";
    text += "</DOCUMENT>";
    XmlFile f;
    f.Load(text);
    EXPECT_EQ(f.storage.SectionItemCount(), 3000);
    EXPECT_EQ(f.storage.ReadInteger("\\S\\k", -1), 0);
    EXPECT_EQ(f.storage.ReadInteger("\\S_1\\k", -1), 1);
    EXPECT_EQ(f.storage.ReadInteger("\\S_2999\\k", -1), 2999);
}

} // namespace

// An INI header repeats every ancestor's name: along a chain at the depth
// limit the headers stay within their bound and are written; a long name
// above many sections with keys would be repeated once per section, so the
// save refuses with a storage error instead of writing a file hundreds of
// times the tree's size. The file on disk stays as it was.
TEST(rsStorageDepth, IniHeadersGrowOnlyBoundedlyBeyondTheTree)
{
    IniFile chain;
    chain.storage.SetOptions({ soSaveEmptySection });
    chain.storage.CreateSection("\\" + Path(kLimit, std::string(40, 'n')));
    const std::string chainText = chain.Save();
    EXPECT_GT(chainText.size(), 1'000'000u);
    IniFile again;
    again.storage.SetOptions({ soSaveEmptySection });
    again.Load(chainText);
    EXPECT_EQ(again.storage.SectionItemCount(), kLimit);

    IniFile wide;
    const std::string longName(8 * 1024, 'L');
    wide.storage.WriteInteger("\\" + longName + "\\k", 1);
    const std::string before = wide.Save();
    for (int i = 0; i < 1000; ++i)
        wide.storage.WriteInteger("\\" + longName + "\\c" + std::to_string(i) + "\\k", i);
    try {
        wide.storage.Save();
        FAIL() << "a save of " << 1000 * longName.size() << " header bytes went through";
    } catch (const TrsException& e) {
        EXPECT_EQ(e.Message(),
            std::string("Bindlestow error: Section paths too long to be written to an INI file."));
    }
    EXPECT_EQ(sd::test::ReadAll(wide.path), before);
}
