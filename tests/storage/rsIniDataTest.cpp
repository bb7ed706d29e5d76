/*
 * Tests reading and writing INI text through a TrsIniData bound to a storage in a temporary
 * folder. FillAllKinds writes one key of each value kind; the written text is compared with a
 * golden file, and that file is read back and compared as a tree dump. Table-driven cases pin down
 * the reading rules, malformed typed values, byte order marks and legacy encodings, and float
 * texts from earlier writers. Writer options such as templates, hex binary, fixed dates and empty
 * sections are checked as well.
 */
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "StorageTestSupport.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using sd::test::ReadAll;

namespace {

// Golden and input files come from the rsIniData folder under the build's test data folder.
const std::string kData = std::string(SD_TEST_DATA_DIR) + "/rsIniData/";

// A storage bound to an INI file in a fresh folder.
struct IniFile : StoredFile<TrsIniData> {
    IniFile()
        : StoredFile("settings.ini")
    {
    }
    TrsIniData& ini = data;
};

// Compares with a golden file; SD_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual)
{
    // When SD_UPDATE_GOLDEN is set to any value, the file is overwritten and nothing is compared,
    // so the test passes.
    if (std::getenv("SD_UPDATE_GOLDEN")) {
        std::ofstream(kData + name, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    EXPECT_EQ(actual, ReadAll(kData + name)) << "golden file " << name;
}

void FillAllKinds(TrsStorage& s)
{
    std::string bytes;
    // The blob holds the bytes 0 through 99.
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i));
    // The leading backslash puts Flag at the top level. After SetRootSection("Main"), plain names
    // land under Main, so "Sub\\Off" becomes Main\Sub\Off.
    s.WriteBool("\\Flag", true);
    s.SetRootSection("Main");
    s.WriteBinaryData("Blob", bytes.data(), 100);
    s.WriteCurrency("Cash", Currency { 123456 });
    s.WriteString("CrLf", "\r\n");
    s.WriteString("Dollar", "a$b\tc");
    s.WriteString("Empty", "");
    s.WriteFloat("Float", 2.5);
    s.WriteFloat("Huge", 1e20);
    s.WriteInteger("Int", -42);
    s.WriteInt64("Int64Big", 2147483648LL);
    s.WriteInt64("Int64Small", 2147483647);
    // A key created with no value is the kind that reads back as an empty string.
    s.FindKey("Nothing", true);
    s.WritePointer("Pointer", 9);
    s.WritePoint("Point", { 3, -4 });
    s.WriteString("Quoted", "\"q\"");
    s.WriteFloat("Round", 3.0);
    s.WriteFloat("Tiny", 1.5e-7);
    s.WriteString("Title", "Caf\xC3\xA9");
    s.WriteDateTime("When", sd::EncodeDate(2013, 4, 12) + sd::EncodeTime(9, 5, 3, 0));
    s.WriteDateTime("Midnight", sd::EncodeDate(2013, 4, 12));
    s.WriteBool("Sub\\Off", false);
    // A section with no keys, which the default options leave out of the file.
    s.CreateSection("\\No keys");
    s.WriteString("\\Options.rsPropSaver\\acCheckBoxWakeupOnMouse.Checked", "True");
    // Resetting the root leaves later callers working from the top level.
    s.SetRootSection("");
}

} // namespace

TEST(rsIniData, WritesEveryKindExactly)
{
    IniFile f;
    FillAllKinds(f.storage);
    ExpectGolden("all_kinds.ini", f.Save());
}

TEST(rsIniData, ReadsEveryKindBack)
{
    IniFile f;
    f.Load(ReadAll(kData + "all_kinds.ini"));
    TrsStorage expected;
    FillAllKinds(expected);
    // Kinds that come back as another: none as an empty string, a pointer as
    // an integer. Floats in exponent form come back as floats.
    expected.WriteString("\\Main\\Nothing", "");
    expected.WriteInteger("\\Main\\Pointer", 9);
    // The keyless section is dropped because the writer skips empty sections by default.
    expected.DeleteSection("\\No keys");
    EXPECT_EQ(DumpTree(f.storage), DumpTree(expected));
    // 2147483647 fits in 32 bits yet still reads back as Int64, so the file keeps the kind it was
    // written with.
    EXPECT_EQ(f.storage.KeyType("\\Main\\Int64Small"), kvInt64);
    EXPECT_EQ(f.storage.KeyType("\\Main\\Huge"), kvFloat);
    EXPECT_EQ(f.storage.ReadFloat("\\Main\\Tiny", 0), 1.5e-7);
    // Saving what was read gives the same file again (the two kinds above aside).
    IniFile again;
    again.Load(ReadAll(kData + "all_kinds.ini"));
    const std::string resaved = again.Save();
    // Loading the resaved text and saving it again must give identical text, so one pass through
    // the reader reaches a stable form.
    IniFile third;
    third.Load(resaved);
    EXPECT_EQ(third.Save(), resaved);
}

// Floats as this and earlier versions wrote them; other texts with an "E"
// stay strings.
TEST(rsIniData, FloatTextsOfEveryVersionReadAsFloats)
{
    struct Case {
        const char* text;
        int kind;
        double value;
    };
    const Case cases[] = {
        { "1E20", kvFloat, 1e20 },
        { "1E20.0", kvFloat, 1e20 }, // before exponent forms were left alone
        { "-1.5E-7.0", kvFloat, -1.5e-7 },
        { "1.5E20", kvFloat, 1.5e20 },
        { "2.0", kvFloat, 2.0 },
        { "1E20.5", kvString, 0 },
        { "1E.0", kvString, 0 },
        { "2E", kvString, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile f;
        f.Load(std::string("[A]\r\nk=") + c.text + "\r\n");
        EXPECT_EQ(f.storage.KeyType("\\A\\k"), c.kind);
        // A text that is not a float must come back unchanged as a string.
        if (c.kind == kvFloat)
            EXPECT_EQ(f.storage.ReadFloat("\\A\\k", 0), c.value);
        else
            EXPECT_EQ(f.storage.ReadString("\\A\\k", ""), c.text);
    }
}

TEST(rsIniData, WriterOptions)
{
    IniFile f;
    // An empty tree and a tree of keyless sections both write nothing under the default template.
    EXPECT_EQ(f.Save(), "") << "an empty tree writes the template only";
    f.storage.CreateSection("A\\B");
    EXPECT_EQ(f.Save(), "");
    f.storage.SetOptions({ soSaveEmptySection });
    // With soSaveEmptySection every section is written, with the top level first as "[]".
    EXPECT_EQ(f.Save(), "[]\r\n[A]\r\n[A\\B]\r\n");

    f.storage.SetOptions({});
    f.storage.WriteDateTime("\\D\\t", sd::EncodeDate(2013, 4, 12) + sd::EncodeTime(9, 5, 3, 7));
    f.ini.SetFixedDateTimeFormat(true);
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i));
    f.storage.WriteBinaryData("\\D\\data", bytes.data(), 100);
    f.ini.SetCompactOptions({ coHexStr });
    // The %BODY% line is replaced by the sections, and a blank line separates the body from the
    // next template line.
    f.ini.SetTemplate({ "; generated", "%BODY%", "; end" });
    const std::string text = f.Save();
    // The expected hex comes from the same helper, so this checks the "hex:" prefix and its
    // placement rather than the hex format itself.
    const std::string hex = BytesToHexText(bytes, HexTextOptions { "", 0, true });
    EXPECT_EQ(text,
        "; generated\r\n[D]\r\ndata=hex:" + hex
            + "\r\nt=fxdate:2013-04-12T09:05:03.7\r\n\r\n; end\r\n");

    f.ini.SetTemplate({ "no body mark" });
    // A template without %BODY% gets the body after its own lines.
    EXPECT_EQ(f.Save().substr(0, 19), "no body mark\r\n[D]\r\n") << "the body follows the template";
    f.ini.SetTemplate({ "%BODY%", "" });
    EXPECT_EQ(f.Save().substr(0, 3), "[D]") << "a lone CR LF after the body is not written";
    f.ini.SetTemplate({ "%BODY%" });
    // The last Save wrote the file, so Load reads back what the hex and fixed-date options
    // produced.
    f.storage.Load();
    // With a null buffer and size 0, the call returns the stored length, 100 here.
    EXPECT_EQ(f.storage.ReadBinaryData("\\D\\data", nullptr, 0), 100);
    TDateTime t = 0;
    ASSERT_TRUE(FixedTextToDateTime("2013-04-12T09:05:03.7", t));
    EXPECT_TRUE(SameDateTimeValue(f.storage.ReadDateTime("\\D\\t", 0), t));
}

TEST(rsIniData, ReadingRules)
{
    struct Case {
        const char* label;
        std::string text;
        std::string dump;
    };
    // Dumps list each section as [name] and each key as name=kind:value, with kind a number. Keys
    // are sorted by name, and top-level keys come before any section. A repeated key keeps the
    // first spelling of its name but the last value, since "k" and "K" match. The cut-short text
    // case gives its dump an explicit length of 25 because it holds a NUL byte.
    const Case cases[] = {
        { "keys before the first header are ignored", "k=1\r\n; head\r\n[S]\r\nj=2\r\n",
            "[S]\nj=3:2\n" },
        { "a header must start its line", "x=1\r\n [S]\r\n[T]\r\nj=2\r\n", "[T]\nj=3:2\n" },
        { "a header with a comment is no header", "[A]\r\na=1\r\n[B] ; note\r\nb=2\r\n",
            "[A]\na=3:1\nb=3:2\n" },
        { "blanks around = belong to name and value", "[S]\r\nKey = 5\r\n", "[S]\nKey =1: 5\n" },
        { "comments and lines without =",
            "[S]\r\n#a=1\r\n;b=1\r\n/c=1\r\n\\d=1\r\nno equals\r\ne=1\r\n", "[S]\ne=3:1\n" },
        { "the last of a repeated key wins", "[S]\r\nk=1\r\nK=\"two\"\r\n", "[S]\nk=1:two\n" },
        { "LF and CR line ends", "[S]\na=1\rb=2\n\n[T]\r\r\nc=3",
            "[S]\na=3:1\nb=3:2\n[T]\nc=3:3\n" },
        { "[] is the top level", "[S]\r\na=1\r\n[]\r\nb=2\r\n", "b=3:2\n[S]\na=3:1\n" },
        { "quoted strings are not unescaped", "[S]\r\nq=\"a$0Ab\"\r\nr=\"\"\"\"\r\nh=\"\r\n",
            "[S]\nh=1:\"\nq=1:a$0Ab\nr=1:\"\"\n" },
        { "text: escapes", "[S]\r\na=text:\"x$24$$y$0a\"\r\nb=text:abc\r\nc=text:\"a\"b\"\r\n",
            "[S]\na=1:x$$y\n\nb=1:abc\nc=1:a\"b\n" },
        { "text: cut short never reads past the value",
            "[S]\r\na=text:\"ab$\r\nb=text:\"$4\"\r\nc=text:\"$ZZ\"\r\n",
            std::string("[S]\na=1:ab$\nb=1:$4\nc=1:\0\n", 25) },
        { "numbers",
            "[S]\r\na=007\r\nb=-1.5\r\nc=99999999999\r\nd=12345678901234567890\r\ne=+\r\nf=1-"
            "2\r\ng=5.\r\n",
            "[S]\na=3:7\nb=4:-1.5\nc=9:99999999999\nd=1:12345678901234567890\ne=1:+\nf=1:1-2\ng=4:"
            "5\n" },
        { "prefixes ignore case",
            "[S]\r\na=CURR:1.5\r\nb=true\r\nc=FALSE\r\nd=Int64:7\r\ne=Point:1,2\r\n",
            "[S]\na=5:1.5\nb=7:True\nc=7:False\nd=9:7\ne=8:(1,2)\n" },
        { "unknown prefixes stay strings", "[S]\r\na=curry\r\nb=xyz:1\r\nc=Truely\r\nd=hexagon\r\n",
            "[S]\na=1:curry\nb=1:xyz:1\nc=1:Truely\nd=1:hexagon\n" },
        { "hex runs over lines", "[S]\r\nb=hex:01,02,\\\r\n  03,\\\r\n  04\r\nc=1\r\nd=hex:0G\r\n",
            "[S]\nb=2:01,02,03,04\nc=3:1\nd=2:\n" },
        { "a key path in a name", "[S]\r\na\\b=1\r\n", "[S]\n[S\\a]\nb=3:1\n" },
        { "no header at all", "a=1\r\nb=2\r\n", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IniFile f;
        // Each case loads into a fresh IniFile, so no case sees another's keys.
        f.Load(c.text);
        EXPECT_EQ(DumpTree(f.storage), c.dump);
    }
}

TEST(rsIniData, MalformedTypedValuesStayStringsAndTheRestLoads)
{
    IniFile f;
    f.Load(ReadAll(kData + "malformed_typed_values.ini"));
    // Typed prefixes whose values do not parse stay strings holding the full text. The keys around
    // them and the following section still load.
    EXPECT_EQ(DumpTree(f.storage),
        "[After]\n"
        "Kept=1:yes\n"
        "[Main]\n"
        "Big=1:int64:12x\n"
        "Cash=1:curr:12,5\n"
        "First=3:1\n"
        "Fx=1:fxdate:2013-13-01T00:00:00.0\n"
        "Fx2=1:fxdate:garbage\n"
        "Last=3:2\n"
        "Pos=1:point:3\n"
        "When=1:date:yesterday\n");
    // On save these strings are written quoted, so a later load keeps them as strings.
    const std::string saved = f.Save();
    EXPECT_NE(saved.find("Cash=\"curr:12,5\"\r\n"), std::string::npos);
    EXPECT_NE(saved.find("[After]\r\nKept=\"yes\"\r\n"), std::string::npos);
}

TEST(rsIniData, ByteOrderMarksAndLegacyText)
{
    const std::string expected
        = "[MainForm.rsPropSaver]\nLeft=3:10\n[Options.rsPropSaver]\nTitle=1:Caf\xC3\xA9\n";
    // The same content with a UTF-8 mark, UTF-16 in both byte orders and a legacy single-byte code
    // page must all decode to one UTF-8 tree.
    const char* files[]
        = { "utf8_bom_first_section.ini", "utf16le.ini", "utf16be.ini", "windows1252.ini" };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        IniFile f;
        f.Load(ReadAll(kData + file));
        EXPECT_EQ(DumpTree(f.storage), expected);
    }
}

TEST(rsIniData, LoadReportsProgressAndSizesTheTree)
{
    IniFile f;
    std::string text = "[A]\r\n";
    for (int i = 0; i < 50; ++i)
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    std::vector<int> reported;
    f.ini.OnProgress = [&](TrsStorageData*, int percent) { reported.push_back(percent); };
    f.Load(text);
    // Progress must start at 0, end at 100 and never go down; the steps in between are not fixed.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(f.storage.KeyItemCount(), 50);
}
