/*
 * Tests TrsXMLData as the file layer under a TrsStorage. Each test builds an XmlFile, which binds
 * a storage to one XML file in a fresh temporary folder. It then fills or loads the tree and
 * compares the saved text, or a Dump of the tree, with inline strings or golden files under
 * SD_TEST_DATA_DIR. Round trips check that a loaded file saves back byte for byte. Other tests
 * cover writer options, the reader's errors and what survives them, same-named sibling sections,
 * entity coding and progress reports.
 */
#include "storage/core/rsXmlData.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// The path ends in a slash, so golden names such as "all_kinds/expected.xml" are appended
// directly.
const std::string kData = std::string(SD_TEST_DATA_DIR) + "/rsXmlData/";

// A storage bound to an XML file in a fresh folder.
struct XmlFile {
    // Members initialise in declaration order, so dir must come before path, which is built from
    // it. Storage keeps a pointer to xml and is destroyed before it, because members are destroyed
    // in reverse order.
    TempDir dir;
    TrsXMLData xml;
    TrsStorage storage;
    std::string path = dir / "project.sdrproject";

    XmlFile()
    {
        // Options are cleared on both objects, so each test turns on only what it needs.
        xml.SetFileDir(fdCustom);
        xml.SetOptions({});
        xml.SetFileName(path);
        storage.SetStorageData(&xml);
        storage.SetOptions({});
    }
    // Saves through the storage and returns the file's bytes exactly as written.
    std::string Save()
    {
        storage.Save();
        return ReadAll(path);
    }
    // Overwrites the file, then loads it into the storage, replacing its tree. The merge test
    // writes the file itself and calls Merge instead.
    void Load(const std::string& bytes)
    {
        dir.Write("project.sdrproject", bytes);
        storage.Load();
    }
};

// CR, LF and tab are shown as escapes, so a key's text stays on one dump line.
std::string Visible(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out.push_back(c);
    }
    return out;
}

// One line per section in array order, its keys below it as
// "name=kind:text", with " flags=N" when the key has flags.
std::string Dump(TrsStorage& s)
{
    // A section's keys sit at indices first to end - 1, and GetKeyRange returns false when the
    // section has none. The shared KeyWrapper is moved to each index to read the value as text, so
    // a Dump leaves it on the last key read.
    auto keys = [&s](std::int32_t id, std::string& out) {
        std::int32_t first, end;
        if (!s.GetKeyRange(id, first, end))
            return;
        for (std::int32_t i = first; i < end; ++i) {
            const TrsKeyItem& key = s.GetKeyItem(i);
            s.KeyWrapper().SetKeyIndex(i);
            out += key.Name + "=" + std::to_string(key.Value.Kind) + ":"
                + Visible(s.KeyWrapper().AsString());
            if (key.Value.Flags)
                out += " flags=" + std::to_string(key.Value.Flags);
            out += "\n";
        }
    };
    std::string out;
    // Id 0 holds the keys at the top of the tree, such as "\\Flag" written before any root section
    // is set.
    keys(0, out);
    for (std::int32_t i = 0; i < s.SectionItemCount(); ++i) {
        // SectionPath gives the full path, for example "A\\S_1" for a renamed sibling.
        out += "[" + s.SectionPath(i) + "]\n";
        keys(s.GetSectionItem(i)->Id, out);
    }
    return out;
}

// Compares with a golden file; SD_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual)
{
    // Only the variable's presence is tested, so any value turns on rewriting, and the test then
    // passes without comparing anything.
    if (std::getenv("SD_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(std::filesystem::path(kData + name).parent_path());
        // Binary mode keeps the CR LF bytes exactly as they are.
        std::ofstream(kData + name, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    EXPECT_EQ(actual, ReadAll(kData + name)) << "golden file " << name;
}

std::string Bytes(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    return bytes;
}

// Writes one key of each kind and form, most of them while the root section is "Main". The root
// section is set back to "" at the end, so the caller's later paths do not depend on it.
void FillAllKinds(TrsStorage& s)
{
    const std::string blob = Bytes(60);
    s.WriteBool("\\Flag", true);
    s.SetRootSection("Main");
    s.WriteBinaryData("Blob", blob.data(), 60);
    s.WriteCurrency("Cash", Currency { 123456 });
    s.WriteString("CrLf", "one\r\ntwo");
    s.WriteString("Special", "a<b>&\"'\tc");
    s.WriteString("Empty", "");
    s.WriteFloat("Float", 2.5);
    s.WriteFloat("Round", 3.0);
    s.WriteInteger("Int", -42);
    s.WriteInt64("Int64Big", 2147483648LL);
    s.FindKey("Nothing", true);
    s.WritePointer("Pointer", 9);
    s.WritePoint("Point", { 3, -4 });
    s.WriteString("Title", "Caf\xC3\xA9");
    s.WriteDateTime("When", sd::EncodeDate(2013, 4, 12) + sd::EncodeTime(9, 5, 3, 0));
    // Flag 1: attributes of the section's element; flag 2: a "value"
    // attribute; flag 4 and binary values stay element text.
    s.WriteInteger("Left", 10);
    s.SetKeyFlags("Left", kfXmlAttribute);
    s.WriteString("Caption", "say \"hi\"");
    s.SetKeyFlags("Caption", kfXmlAttribute);
    s.WriteString("Mode", "fast");
    s.SetKeyFlags("Mode", kfXmlValueAttribute);
    s.WriteString("Forced", "text");
    s.SetKeyFlags("Forced", kfXmlValueAttribute | kfXmlHint4);
    s.WriteBinaryData("Short", "\x01\x02", 2);
    s.SetKeyFlags("Short", kfXmlValueAttribute);
    s.WriteInteger("Attrs\\A", 1);
    s.SetKeyFlags("Attrs\\A", kfXmlAttribute);
    // Unlike the value-attribute case, a binary key flagged as an attribute does become one: the
    // save shows B="AB".
    s.WriteBinaryData("Attrs\\B", "\xAB", 1);
    s.SetKeyFlags("Attrs\\B", kfXmlAttribute);
    // This section has a blank in its name and no keys.
    s.CreateSection("Empty section");
    s.WriteString("\\ClientData\\acEdit_SS_Version.Text", "1.0");
    s.SetRootSection("");
}

struct ReaderCase {
    const char* name;
    // These are the reader options for one case folder under kData.
    TrsXMLDataOptions options;
};

// The input files of a case folder, sorted.
std::vector<std::string> Inputs(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kData + folder)) {
        const std::string file = entry.path().filename().string();
        // An rfind at position 0 is a prefix test, so it matches only names starting with "input".
        if (file.rfind("input", 0) == 0)
            files.push_back(file);
    }
    // The list is sorted because directory order is unspecified. This keeps the first input, whose
    // save is compared, the same on every run.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(rsXmlData, WritesAnEmptyTreeAsTheTemplateAroundAClosedDocumentElement)
{
    XmlFile f;
    const std::string text = f.Save();
    // An empty tree still writes the template's header lines around a self-closing DOCUMENT.
    EXPECT_EQ(
        text, "<?xml version=\"1.0\" ?>\r\n<!-- Generated by Bindlestow -->\r\n<DOCUMENT/>\r\n");
    ExpectGolden("empty_tree/expected.xml", text);

    // A section whose only child is left out closes in its own start tag, so
    // it reads back as a section, not as a key holding a line end.
    f.storage.CreateSection("A\\B");
    EXPECT_EQ(f.Save(),
        "<?xml version=\"1.0\" ?>\r\n<!-- Generated by Bindlestow -->\r\n"
        "<DOCUMENT>\r\n  <A/>\r\n</DOCUMENT>\r\n");
    // Reloads the file just saved. The Dump shows only [A], so the empty B was not written and A
    // came back as a section.
    f.storage.Load();
    EXPECT_EQ(Dump(f.storage), "[A]\n");
}

TEST(rsXmlData, WritesEveryKindAndFormExactly)
{
    XmlFile f;
    FillAllKinds(f.storage);
    const std::string text = f.Save();
    ExpectGolden("all_kinds/expected.xml", text);
    // 60 bytes under a four-letter name indented by 4: 23 pairs on the start
    // tag's line, 26 on the next, the rest on the last.
    const size_t start = text.find("    <Blob>");
    ASSERT_NE(start, std::string::npos);
    const size_t end = text.find("</Blob>", start);
    // Skips the ten characters of "    <Blob>".
    const std::string blob = text.substr(start + 10, end - start - 10);
    const size_t firstBreak = blob.find("\r\n");
    const size_t secondBreak = blob.find("\r\n", firstBreak + 2);
    // Each pair before a break keeps its comma, so the commas count the pairs. The last line then
    // holds 60 - 23 - 26 = 11 pairs.
    EXPECT_EQ(std::count(blob.begin(), blob.begin() + firstBreak, ',') + 0, 23);
    EXPECT_EQ(std::count(blob.begin() + firstBreak, blob.begin() + secondBreak, ',') + 0, 26);
    EXPECT_NE(text.find("  <Attrs A=\"1\" B=\"AB\"/>\r\n"), std::string::npos)
        << "a section with attribute keys only is one line";

    // Read back, kinds are guessed from the texts.
    XmlFile g;
    // Loads into a second, fresh storage, so nothing of the written tree carries over.
    g.Load(text);
    ExpectGolden("all_kinds/tree.txt", Dump(g.storage));
    EXPECT_EQ(g.Save(), text) << "what was read is written back unchanged";
}

TEST(rsXmlData, WriterOptions)
{
    const std::string blob = Bytes(40);
    // Writes text with tab and CR LF, a number, 40 bytes, an attribute key and an empty section,
    // the same way for both blocks.
    auto fill = [&blob](TrsStorage& s) {
        s.WriteString("\\S\\Text", "tab\there\r\nnext");
        s.WriteInteger("\\S\\Number", 7);
        s.WriteBinaryData("\\S\\Data", blob.data(), 40);
        s.WriteString("\\S\\Attr", "x");
        s.SetKeyFlags("\\S\\Attr", kfXmlAttribute);
        s.CreateSection("\\S\\Empty");
    };
    {
        XmlFile f;
        fill(f.storage);
        // Values go in attributes, tab and CR LF are written as entities, and hex text gets a
        // prefix. The template's %BODY% line marks where the tree goes.
        f.xml.SetXMLOptions({ doKeyValueInAttribute, doEncodeTab, doEncodeCRLF, doPrefixInHexStr });
        f.xml.SetTemplate(
            { "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "%BODY%", "<!-- end -->" });
        const std::string text = f.Save();
        ExpectGolden("value_attributes/expected.xml", text);
        XmlFile g;
        // The reader is given only the prefix option, which is enough to class Data as binary and
        // to bring back the tab and CR LF.
        g.xml.SetXMLOptions({ doPrefixInHexStr });
        g.Load(text);
        EXPECT_EQ(g.storage.KeyType("\\S\\Data"), kvBinary) << "binary recognised by its prefix";
        // A null buffer with size 0 still returns the stored length, 40.
        EXPECT_EQ(g.storage.ReadBinaryData("\\S\\Data", nullptr, 0), 40);
        EXPECT_EQ(g.storage.ReadString("\\S\\Text", ""), "tab\there\r\nnext");
    }
    {
        XmlFile f;
        fill(f.storage);
        // soSaveEmptySection keeps \\S\\Empty in the output, the compact options cover hex text,
        // indents and line ends, and the template has no body mark.
        f.storage.SetOptions({ soSaveEmptySection });
        f.xml.SetCompactOptions({ TrsXMLCompactOption::coHexStr, TrsXMLCompactOption::coIndent,
            TrsXMLCompactOption::coEOL });
        f.xml.SetTemplate({ "no body mark" });
        ExpectGolden("compact/expected.xml", f.Save());
    }
}

TEST(rsXmlData, ReadsGoldenCases)
{
    // Only template_on_load sets a reader option, doGetTemplateOnLoad.
    const ReaderCase cases[] = {
        { "skipped_markup", {} },
        { "encodings", {} },
        { "type_guessing", {} },
        { "sections_and_attributes", {} },
        { "entities", {} },
        { "template_on_load", { doGetTemplateOnLoad } },
    };
    // Every input in a folder must load to the same tree.txt, but only the first input's save is
    // compared with output.xml.
    for (const ReaderCase& c : cases) {
        const std::vector<std::string> inputs = Inputs(c.name);
        ASSERT_FALSE(inputs.empty()) << c.name;
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(c.name) + "/" + input);
            XmlFile f;
            f.xml.SetXMLOptions(c.options);
            f.Load(ReadAll(kData + c.name + "/" + input));
            ExpectGolden(std::string(c.name) + "/tree.txt", Dump(f.storage));
            if (input == inputs.front())
                ExpectGolden(std::string(c.name) + "/output.xml", f.Save());
        }
    }
}

TEST(rsXmlData, TextsComeBackExactlyAndTypedValuesAsTheirKinds)
{
    // Strings that look like numbers, booleans, points or hex data.
    const char* texts[]
        = { "Cafe", "1.0", "007", "05", "true", "Bad", "1.10", "00000000001", "DEAD\r\nBEEF\r\n",
              "(1,2)", "-0", "1E5", "http://example.org/?a=1&b=<2>", " padded ", "\"quoted\"" };
    XmlFile f;
    // Each text is written as a string and must read back as the same text, although the reload
    // may give it another kind.
    for (size_t i = 0; i < std::size(texts); ++i)
        f.storage.WriteString("\\ClientData\\T" + std::to_string(i), texts[i]);
    const std::string blob = Bytes(30);
    f.storage.WriteInteger("\\Typed\\Int", 42);
    f.storage.WriteFloat("\\Typed\\Float", 2.5);
    f.storage.WriteBool("\\Typed\\Bool", false);
    f.storage.WritePoint("\\Typed\\Point", { -1, 2 });
    f.storage.WriteInt64("\\Typed\\Int64", 9000000000LL);
    f.storage.WriteBinaryData("\\Typed\\Binary", blob.data(), 30);
    f.storage.WriteBinaryData("\\Typed\\OneByte", "\x05", 1);
    const std::string saved = f.Save();

    XmlFile g;
    g.Load(saved);
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(g.storage.ReadString("\\ClientData\\T" + std::to_string(i), "?"), texts[i]);
    EXPECT_EQ(g.storage.KeyType("\\ClientData\\T0"), kvBinary) << "Cafe is still typed as bytes";
    // "1.0" is classed as a float on reload. ReadFloat gives 1.0, while ReadString still gives
    // "1.0".
    EXPECT_EQ(g.storage.KeyType("\\ClientData\\T1"), kvFloat);
    EXPECT_EQ(g.storage.ReadFloat("\\ClientData\\T1", 0), 1.0);
    EXPECT_EQ(g.storage.KeyType("\\ClientData\\T2"), kvString);

    EXPECT_EQ(g.storage.KeyType("\\Typed\\Int"), kvInteger);
    EXPECT_EQ(g.storage.ReadInteger("\\Typed\\Int", 0), 42);
    EXPECT_EQ(g.storage.KeyType("\\Typed\\Float"), kvFloat);
    EXPECT_EQ(g.storage.ReadFloat("\\Typed\\Float", 0), 2.5);
    EXPECT_EQ(g.storage.KeyType("\\Typed\\Bool"), kvBoolean);
    EXPECT_FALSE(g.storage.ReadBool("\\Typed\\Bool", true));
    EXPECT_EQ(g.storage.KeyType("\\Typed\\Point"), kvPoint);
    TPoint p;
    g.storage.ReadPoint("\\Typed\\Point", p);
    EXPECT_EQ(p, (TPoint { -1, 2 }));
    EXPECT_EQ(g.storage.KeyType("\\Typed\\Int64"), kvInt64);
    EXPECT_EQ(g.storage.KeyType("\\Typed\\Binary"), kvBinary);
    std::string read(30, '\0');
    EXPECT_EQ(g.storage.ReadBinaryData("\\Typed\\Binary", read.data(), 30), 30);
    EXPECT_EQ(read, blob);
    EXPECT_EQ(g.storage.KeyType("\\Typed\\OneByte"), kvBinary);

    // This holds only if every kept text and kind is written back as it was read.
    EXPECT_EQ(g.Save(), saved) << "a reloaded project saves to the same file";

    // A write replaces the kept text.
    g.storage.WriteFloat("\\ClientData\\T1", 1.0);
    EXPECT_EQ(g.storage.ReadString("\\ClientData\\T1", ""), "1");
}

TEST(rsXmlData, SameNamedSiblingsAreKeptApartByALoadButNotByAMerge)
{
    // Three sibling sections named S, each with a key k.
    const std::string text
        = "<DOCUMENT><A><S><k>1</k></S><S><k>2</k></S><S><k>3</k></S></A></DOCUMENT>";
    XmlFile f;
    f.Load(text);
    // A load keeps all three siblings, renaming the later ones S_1 and S_2.
    EXPECT_EQ(Dump(f.storage), "[A]\n[A\\S]\nk=3:1\n[A\\S_1]\nk=3:2\n[A\\S_2]\nk=3:3\n");
    XmlFile g;
    g.dir.Write("project.sdrproject", text);
    // Merge folds the siblings into one S, and only the last one's k, with text 3, remains.
    g.storage.Merge();
    EXPECT_EQ(Dump(g.storage), "[A]\n[A\\S]\nk=3:3\n");
}

TEST(rsXmlData, MalformedDocumentsRaiseTheParserErrorsAndKeepWhatWasRead)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Every case first reads A\\K = 1 completely, so the check after the error has a key to find.
    // The second case puts a byte order mark inside the document.
    const Case cases[] = {
        { "<DOCUMENT><A><K>1</K>oops</A></DOCUMENT>", "Missing begin tag mark." },
        { "\xEF\xBB\xBF<DOCUMENT><A><K>1</K></A>\xEF\xBB\xBF</DOCUMENT>",
            "Missing begin tag mark." },
        { "<DOCUMENT><A><K>1</K></A x></DOCUMENT>", "Missing end tag mark." },
        { "<DOCUMENT><A><K>1</K><B/ ></A></DOCUMENT>", "Missing end tag mark." },
        { "<DOCUMENT><A><K>1</K><L>2</L x></A></DOCUMENT>", "Missing end tag mark." },
        { "<DOCUMENT><A><K>1</K><B c d=\"1\"/></A></DOCUMENT>", "Missing equality sign." },
        { "<DOCUMENT><A><K>1</K><B c=1/></A></DOCUMENT>", "Missing quotation mark." },
        { "<DOCUMENT><A><K>1</K><!-- never closed", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><B c=\"1", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><B", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><!DOCTYPE x [ <!ENTITY y \"z\">", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><L>2</L", "Unexpected end of file." },
        { "<DOCUMENT><A><K>1</K><L>a &amp b</L></A></DOCUMENT>", "No end mark in the entity." },
        { "<DOCUMENT><A><K>1</K><L>a & b;</L></A></DOCUMENT>", "Unknown entity." },
        { "<DOCUMENT><A><K>1</K><L>&#xZZ;</L></A></DOCUMENT>", "Unknown entity." },
        { "<DOCUMENT><A><K>1</K><L>&#0;</L></A></DOCUMENT>", "Unknown entity." },
        { "<DOCUMENT><A><K>1</K><L>&#xD800;</L></A></DOCUMENT>", "Unknown entity." },
        { "<DOCUMENT><A><K>1</K><L value=\"&nbsp;\"/></A></DOCUMENT>", "Unknown entity." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XmlFile f;
        try {
            f.Load(c.text);
            // Unlike FAIL, ADD_FAILURE lets the checks below still run.
            ADD_FAILURE() << "no error";
        } catch (const TrsException& e) {
            // The messages carry the prefix that RaiseStorageError gives code 1.
            EXPECT_EQ(e.Message(), std::string("TrsXMLData parser error: ") + c.message);
        }
        EXPECT_EQ(f.storage.ReadInteger("\\A\\K", 0), 1) << "what was read before stays";
        EXPECT_EQ(f.storage.RootSection(), "") << "the load puts the RootSection back";
    }
}

TEST(rsXmlData, EntitiesDecodeOnceAndEncodeTheSpecials)
{
    // Entity names match in any case, and numeric forms take decimal or hex. Decoding happens
    // once, so "&amp;lt;" ends as "&lt;", not "<".
    EXPECT_EQ(
        TrsXMLData::DecodeXmlEntities("&#x41;&#65;&AMP;&amp;lt;&Cr;&LF;&Tab;"), "AA&&lt;\r\n\t");
    // Code points above 127 come out as UTF-8 bytes, two or three of them here.
    EXPECT_EQ(TrsXMLData::DecodeXmlEntities("&#233;&#x20AC;"), "\xC3\xA9\xE2\x82\xAC");
    // The five special characters are always encoded. Tab, CR and LF pass through unless their
    // options are set, and then appear as lower-case names.
    EXPECT_EQ(TrsXMLData::EncodeXmlEntities("<a href=\"x\">'&'</a>\t\r\n", {}),
        "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;\t\r\n");
    EXPECT_EQ(
        TrsXMLData::EncodeXmlEntities("\t\r\n", { doEncodeTab, doEncodeCRLF }), "&tab;&cr;&lf;");
}

TEST(rsXmlData, ReportsProgressOnLoadAndSave)
{
    XmlFile f;
    for (int i = 0; i < 40; ++i)
        f.storage.WriteInteger("\\S\\k" + std::to_string(i), i);
    std::vector<int> reported;
    f.xml.OnProgress = [&](TrsStorageData*, int percent) { reported.push_back(percent); };
    const std::string text = f.Save();
    // Pass 0 checks the reports of the save above, and pass 1 checks those of the first load; the
    // second load's reports are not checked. Each run must start at 0, end at 100 and never go
    // down.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.front(), 0);
        EXPECT_EQ(reported.back(), 100);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        reported.clear();
        f.Load(text);
    }
}
