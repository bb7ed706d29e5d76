/*
 * Checks how tool files are parsed into records of key-value fields and how the manager loads them
 * from a folder tree. Parse runs ParseToolFileText on a text and strips the two fields each record
 * gets from its source, so the case table states only what the text itself holds. The manager test
 * writes a small Tools tree, loads it, empties one file and loads again, showing that a load
 * replaces the records of the one before.
 */
#include "builder/core/KoFileTool.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

using sd::test::TempDir;

namespace {

// The fields of each record, "filename" and "filelabel" left out.
std::vector<Tstrstrmap> Parse(const std::string& text)
{
    std::vector<std::unique_ptr<TKoFileTool>> records;
    // The records vector starts empty here, so the count the parser returns must equal the number
    // of records it holds afterwards.
    const int made = ParseToolFileText(text, "/t/x.tool", "x", records);
    EXPECT_EQ(made, static_cast<int>(records.size()));
    std::vector<Tstrstrmap> out;
    for (const auto& record : records) {
        EXPECT_EQ(record->GetValue("filename"), "/t/x.tool");
        // Parsing alone leaves each record unmarked as changed.
        EXPECT_FALSE(record->changed);
        // A copy is taken so the erases below leave the record itself intact.
        Tstrstrmap fields = record->fields;
        fields.erase("filename");
        fields.erase("filelabel");
        out.push_back(fields);
    }
    return out;
}

} // namespace

TEST(ToolFileFormat, OneRowPerRule)
{
    // Each case pairs a tool text with the fields of each record it should yield, in order. A line
    // starting with @ opens a field, a lone @ starts the next record, further lines join the value
    // with \n, lines starting with // are skipped, and blanks and CR around each line are trimmed,
    // as "  @a = 1 \r\n\t two" giving a = "1\ntwo" shows.
    struct Case {
        const char* name;
        std::string text;
        std::vector<Tstrstrmap> records;
    } cases[] = {
        { "example", "// tools\n@name=Resize\n@args=-w 800\n-h 600\n@\n@name=Crop\n",
            { { { "name", "Resize" }, { "args", "-w 800\n-h 600" } }, { { "name", "Crop" } } } },
        { "last field stored at the end", "@a=1", { { { "a", "1" } } } },
        { "later duplicate wins", "@a=1\n@a=2\n", { { { "a", "2" } } } },
        { "header without =", "@key\nline one\nline two\n",
            { { { "key", "line one\nline two" } } } },
        { "empty key stores nothing", "@=x\nmore\n@b=2\n", { { { "b", "2" } } } },
        { "comment between value lines", "@a=1\n// no\n2\n", { { { "a", "1\n2" } } } },
        { "single slash is a value", "@a=1\n/\n", { { { "a", "1\n/" } } } },
        { "empty line dropped", "@a=1\n\n   \n2\n", { { { "a", "1\n2" } } } },
        { "quoted part keeps empty lines", "@a=\"x\n\ny\"\n", { { { "a", "\"x\n\ny\"" } } } },
        { "= inside quotes is no split", "@\"k=1\"=v\n", { { { "\"k=1\"", "v" } } } },
        { "unclosed quote swallows the rest", "@a=1\n@b=\"x\n@c=3\n", { { { "a", "1" } } } },
        { "separator then nothing", "@a=1\n@\n@\n// end\n", { { { "a", "1" } } } },
        { "no field no record", "just text\n// comment\n@\n", {} },
        { "CR LF and indentation", "  @a = 1 \r\n\t two\r\n", { { { "a", "1\ntwo" } } } },
        { "lines before the first header dropped", "stray\n@a=1\n", { { { "a", "1" } } } },
        { "filename can be replaced", "@filelabel=mine\n", { {} } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.text), c.records) << c.name;

    // The filelabel case above ends with no fields once Parse erases both, yet one record is still
    // made; here the record itself shows the file's value replacing the label "x" passed in.
    std::vector<std::unique_ptr<TKoFileTool>> records;
    ParseToolFileText("@filelabel=mine\n", "/t/x.tool", "x", records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->GetValue("filelabel"), "mine");
}

TEST(ToolFileFormat, HugeInputStaysLinear)
{
    // Many short lines and one 4 MB line: each read in one pass.
    std::string lines;
    // All 200000 lines set the same key, so the duplicates collapse into one record with one field
    // and the call returns 1.
    for (int i = 0; i < 200000; ++i)
        lines += "@k=v\n";
    std::vector<std::unique_ptr<TKoFileTool>> records;
    EXPECT_EQ(ParseToolFileText(lines, "p", "l", records), 1);
    // 4 << 20 is 4194304 characters with no final line break, so the value is kept by the
    // end-of-text rule; the last record holds it.
    EXPECT_EQ(ParseToolFileText("@a=" + std::string(4 << 20, 'x'), "p", "l", records), 1);
    EXPECT_EQ(records.back()->GetValue("a").size(), size_t(4) << 20);
}

TEST(TFieldFile, SetValueOnlyIfDifferentMarksChanges)
{
    TFieldFile file;
    // With the last argument false the value is stored without setting changed.
    file.SetValue("a", "1", false);
    EXPECT_FALSE(file.changed);
    // With the last argument true, storing the value already held leaves changed unset; the
    // different value that follows sets it.
    file.SetValue("a", "1", true);
    EXPECT_FALSE(file.changed);
    file.SetValue("a", "2", true);
    EXPECT_TRUE(file.changed);
    EXPECT_EQ(file.GetValue("a"), "2");
    EXPECT_EQ(file.GetValue("A"), "") << "keys compare exactly";
}

TEST(TKoFileToolManager, LoadsTheToolsTreeAtStartUp)
{
    TempDir dir;
    // A lone @ splits this file into two records; the label is the file name up to its first dot,
    // so resize.cfg.tool gives resize.
    dir.Write("Tools/resize.cfg.tool", "@name=Resize\n@\n@name=Crop\n");
    // An upper-case extension in a subfolder is still matched by the *.tool filter.
    dir.Write("Tools/more/deep.TOOL", "@name=Deep\n");
    dir.Write("Tools/Old/stale.tool", "@name=Stale\n");
    dir.Write("Tools/readme.txt", "@name=NoTool\n");
    dir.Write("Tools/empty.tool", "// nothing here\n");

    TKoFileToolManager manager;
    manager.files.SetFileFilter("*.tool", false, true);
    manager.files.SetFolders(dir / "Tools");
    // Three records, not files: stale.tool under Old, readme.txt and the comment-only empty.tool
    // add none.
    ASSERT_EQ(manager.LoadAllToolFiles(), 3);
    std::vector<std::string> seen;
    for (int i = 0; i < manager.Count(); ++i)
        seen.push_back(
            manager.Record(i)->GetValue("filelabel") + ":" + manager.Record(i)->GetValue("name"));
    // Within resize.cfg.tool the records keep their order in the text.
    EXPECT_EQ(seen, (std::vector<std::string> { "resize:Resize", "resize:Crop", "deep:Deep" }));
    // filename holds the full path of the file the record came from.
    EXPECT_EQ(manager.Record(0)->GetValue("filename"), dir / "Tools/resize.cfg.tool");

    // Loading again holds only the new records.
    dir.Write("Tools/more/deep.TOOL", "");
    // Emptying deep.TOOL leaves two records, and Count shows the earlier three were dropped rather
    // than kept beside them.
    EXPECT_EQ(manager.LoadAllToolFiles(), 2);
    EXPECT_EQ(manager.Count(), 2);

    TKoFileToolManager none;
    none.files.SetFileFilter("*.tool", false, true);
    none.files.SetFolders(dir / "NoTools");
    // A folder that does not exist yields a count of zero.
    EXPECT_EQ(none.LoadAllToolFiles(), 0);
}
