/*
 * Checks that TrsProperty::SetText splits a property line into path, default text, key name and
 * flags, filling absent flags with EPD, and that GetText writes a line that parses back to the
 * same parts. A second test checks how each flag letter sets Enabled, PropertyType, PropertyState
 * and Crypt, and when GetText leaves out trailing fields.
 */
#include "storage/core/rsProperty.h"

#include <gtest/gtest.h>

TEST(rsProperty, ParsesLines)
{
    struct Case {
        const char* line;
        const char* path;
        const char* defaultText;
        const char* keyName;
        const char* flags;
    };
    // Each row pairs a line with its expected parts. An unquoted third field is read as flags, so
    // "Edit1.Text,\"abc\",EPD" has no key name. An unclosed quote keeps its quote mark in the key
    // name.
    const Case cases[] = {
        { "EditBookDir.Text", "EditBookDir.Text", "", "", "EPD" },
        { "LabelFont1.Font.Style", "LabelFont1.Font.Style", "", "", "EPD" },
        { "Edit1.Text,\"abc\",\"Key1\",EPD", "Edit1.Text", "abc", "Key1", "EPD" },
        { "Edit1.Text,\"abc\",\"Key1\",", "Edit1.Text", "abc", "Key1", "EPD" },
        { "Edit1.Text,\"abc\",EPD", "Edit1.Text", "abc", "", "EPD" },
        { "Edit1.Text,abc,", "Edit1.Text", "abc", "", "EPD" },
        { "Edit1.Text,\"\",\"Key1\",DUW", "Edit1.Text", "", "Key1", "DUW" },
        { "Edit1.Text,\"a,b\",\"K\",ECRC", "Edit1.Text", "a,b", "K", "ECRC" },
        { "Edit1.Text,\"abc\",\"Key1,", "Edit1.Text", "abc", "\"Key1", "EPD" },
        { "A.B,EVD", "A.B", "", "", "EVD" },
        { "AB", "AB", "", "", "EPD" },
        { "", "", "", "", "EPD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TrsProperty p;
        p.SetText(c.line);
        EXPECT_EQ(p.PropertyPath(), c.path);
        EXPECT_EQ(p.DefaultText(), c.defaultText);
        EXPECT_EQ(p.GivenKeyName(), c.keyName);
        EXPECT_EQ(p.Flags(), c.flags);
        // With no key name given, KeyName falls back to the path, so "AB" gives "AB".
        EXPECT_EQ(p.KeyName(), *c.keyName ? c.keyName : c.path);
        // The line written back parses to the same parts.
        TrsProperty again;
        again.SetText(p.GetText());
        EXPECT_EQ(again.GetText(), p.GetText());
        EXPECT_EQ(again.PropertyPath(), p.PropertyPath());
        EXPECT_EQ(again.DefaultText(), p.DefaultText());
        EXPECT_EQ(again.Flags(), p.Flags());
    }
}

TEST(rsProperty, FlagsAndText)
{
    TrsProperty p;
    // In DCWC, D turns Enabled off, C gives ptCustom, W gives psWrite and the last C sets Crypt;
    // the line writes back unchanged.
    p.SetText("X.Checked,\"\",\"\",DCWC");
    EXPECT_FALSE(p.Enabled());
    EXPECT_EQ(p.PropertyType(), ptCustom);
    EXPECT_EQ(p.PropertyState(), psWrite);
    EXPECT_TRUE(p.Crypt());
    EXPECT_EQ(p.GetText(), "X.Checked,\"\",\"\",DCWC");

    // A letter outside its set keeps that part; missing letters reset it.
    p.SetFlags("EZQ");
    EXPECT_TRUE(p.Enabled());
    EXPECT_EQ(p.PropertyType(), ptCustom);
    EXPECT_EQ(p.PropertyState(), psWrite);
    EXPECT_FALSE(p.Crypt());
    p.SetFlags("E");
    EXPECT_EQ(p.PropertyType(), ptPublished);
    EXPECT_EQ(p.PropertyState(), psNormal);
    // Only the first letter decides Enabled, and a letter other than E is written back as D.
    p.SetFlags("xUR");
    EXPECT_FALSE(p.Enabled()) << "any letter but E disables";
    EXPECT_EQ(p.Flags(), "DUR");

    p.SetText("Edit1.Text");
    EXPECT_EQ(p.GetText(), "Edit1.Text") << "plain flags and no default write the bare path";
    p.SetText("Edit1.Text,\"abc\",EPD");
    // A default on its own still writes an empty quoted key name and a trailing comma, and leaves
    // out the plain flags.
    EXPECT_EQ(p.GetText(), "Edit1.Text,\"abc\",\"\",");
}
