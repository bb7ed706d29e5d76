/*
 * Tests the key wrapper, which reads and writes one key's value whatever its kind is. It covers a
 * table of every stored kind read back through each As method, variant writes and arrays, value
 * comparison, and binary and stream access. It also covers the section stream format, which saves
 * a section with its keys and subsections and loads it under another path. Errors are checked by
 * their full message text, so changing the wording of storage exceptions means changing these
 * strings too.
 */
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "platform/core/Stream.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

// Gives the raw 8 bytes of a double, so a binary key can hold exactly what a float read expects.
std::string DoubleBytes(double d)
{
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

// A reader's result as text; "!word" for the storage's read error with that
// type word, "convert" for a conversion error.
std::string Outcome(const std::function<std::string()>& read)
{
    try {
        return read();
    } catch (const TrsException& e) {
        const std::string prefix
            = "TrsStorage get key value error: Can't read value of key \"\\Main\\K\" as ";
        const std::string m = e.Message();
        if (m.rfind(prefix, 0) != 0)
            return "bad message: " + m;
        // Strips the fixed prefix and the trailing " type." to leave the type word. For example,
        // "... as boolean type." becomes "!boolean".
        return "!" + m.substr(prefix.size(), m.size() - prefix.size() - std::strlen(" type."));
    } catch (const EConvertError&) {
        return "convert";
    }
}

// One row of the conversion table: a label for the trace, a setter that stores the value, and the
// nine expected outcomes in the order of the comment below.
struct Stored {
    const char* label;
    std::function<void(TrsKeyWrapper&)> set;
    // AsString, AsInteger, AsInt64, AsFloat, AsDateTime, AsCurrency, AsBoolean, AsPoint, AsVariant
    // type
    std::vector<std::string> expected;
};

} // namespace

TEST(TrsKeyWrapper, ConversionTable)
{
    // The 8-byte binary row is expected to read as these hex bytes through AsString, and as bits8
    // through AsInt64. In other words, the same bytes are reinterpreted, not converted.
    const std::string hex8 = BytesToHexText(DoubleBytes(2.5));
    const std::string bits8 = sd::IntToStr(0x4004000000000000LL);
    // The rows pin down rounding. Floats 2.5 and 3.5 read as the integers 2 and 4, so ties go to
    // the even number. Int64 2^40 + 5 reads as the integer 5, and the Int64 maximum reads as -1,
    // so only the low 32 bits survive. Date-time 2.75 truncates to 3 days, and its fraction
    // becomes 18:00.
    const Stored rows[] = {
        { "none", [](TrsKeyWrapper& w) { w.SetValueKind(kvNone); },
            { "", "0", "0", "0", "0", "0", "False", "(0,0)", "0" } },
        { "string 12", [](TrsKeyWrapper& w) { w.SetString("12"); },
            { "12", "12", "12", "12", "convert", "12", "!boolean", "!point", "256" } },
        { "string abc", [](TrsKeyWrapper& w) { w.SetString("abc"); },
            { "abc", "convert", "convert", "convert", "convert", "convert", "!boolean", "!point",
                "256" } },
        { "binary 4", [](TrsKeyWrapper& w) { w.SetBinary("\x01\0\0\0", 4); },
            { "01,00,00,00", "1", "!Int64", "!float", "!DateTime", "!currency", "!boolean",
                "!point", "256" } },
        { "binary 8", [](TrsKeyWrapper& w) { w.SetBinary(DoubleBytes(2.5).data(), 8); },
            { hex8, "!integer", bits8, "2.5", "2.5",
                sd::CurrToStr(Currency { 0x4004000000000000LL }), "!boolean", "!point", "256" } },
        { "binary 5", [](TrsKeyWrapper& w) { w.SetBinary("abcde", 5); },
            { "61,62,63,64,65", "!integer", "!Int64", "!float", "!DateTime", "!currency",
                "!boolean", "!point", "256" } },
        { "integer", [](TrsKeyWrapper& w) { w.SetInteger(7); },
            { "7", "7", "7", "7", "7", "7", "True", "!point", "3" } },
        { "float 2.5", [](TrsKeyWrapper& w) { w.SetFloat(2.5); },
            { "2.5", "2", "2", "2.5", "2.5", "2.5", "True", "!point", "5" } },
        { "float 3.5", [](TrsKeyWrapper& w) { w.SetFloat(3.5); },
            { "3.5", "4", "4", "3.5", "3.5", "3.5", "True", "!point", "5" } },
        { "float 1e300", [](TrsKeyWrapper& w) { w.SetFloat(1e300); },
            { "1E300", "!integer", "!Int64", "1E300", "1E300", "!currency", "True", "!point",
                "5" } },
        { "currency", [](TrsKeyWrapper& w) { w.SetCurrency(Currency { 123456 }); },
            { "12.3456", "12", "12", "12.3456", "!DateTime", "12.3456", "True", "!point", "6" } },
        { "date-time", [](TrsKeyWrapper& w) { w.SetDateTime(2.75); },
            { "1900-01-01 18:00:00", "3", "!Int64", "!float", "2.75", "!currency", "!boolean",
                "!point", "7" } },
        { "boolean", [](TrsKeyWrapper& w) { w.SetBoolean(true); },
            { "True", "1", "!Int64", "!float", "!DateTime", "!currency", "True", "!point", "11" } },
        { "point",
            [](TrsKeyWrapper& w) {
                w.SetPoint({ 3, -4 });
            },
            { "(3,-4)", "!integer", "!Int64", "!float", "!DateTime", "!currency", "!boolean",
                "(3,-4)", "0" } },
        { "Int64", [](TrsKeyWrapper& w) { w.SetInt64(1099511627781LL); },
            { "1099511627781", "5", "1099511627781", "1099511627781", "1099511627781",
                "1099511627781", "True", "!point", "20" } },
        { "Int64 max",
            [](TrsKeyWrapper& w) { w.SetInt64(std::numeric_limits<std::int64_t>::max()); },
            { "9223372036854775807", "-1", "9223372036854775807", "9.22337203685478E18",
                "9.22337203685478E18", "!currency", "True", "!point", "20" } },
        { "pointer", [](TrsKeyWrapper& w) { w.SetPointer(9); },
            { "9", "!integer", "!Int64", "!float", "!DateTime", "!currency", "!boolean", "!point",
                "3" } },
        { "kind 11", [](TrsKeyWrapper& w) { w.SetValueKind(11); },
            { "!string", "!integer", "!Int64", "!float", "!DateTime", "!currency", "!boolean",
                "!point", "0" } },
    };
    TrsStorage s;
    for (const Stored& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a fresh key: the old one is deleted, then FindKey with true
        // recreates it, so no kind or flags carry over between rows.
        s.DeleteKey("\\Main\\K");
        ASSERT_GE(s.FindKey("\\Main\\K", true), 0);
        TrsKeyWrapper& w = s.KeyWrapper();
        row.set(w);
        const std::vector<std::string> got = {
            Outcome([&] { return w.AsString(); }),
            Outcome([&] { return sd::IntToStr(w.AsInteger()); }),
            Outcome([&] { return sd::IntToStr(w.AsInt64()); }),
            Outcome([&] { return sd::FloatToStr(w.AsFloat()); }),
            Outcome([&] { return sd::FloatToStr(w.AsDateTime()); }),
            Outcome([&] { return sd::CurrToStr(w.AsCurrency()); }),
            Outcome([&] { return sd::BoolToStr(w.AsBoolean()); }),
            Outcome([&] {
                const TPoint p = w.AsPoint();
                return "(" + sd::IntToStr(p.x) + "," + sd::IntToStr(p.y) + ")";
            }),
            std::to_string(w.AsVariant().VarType()),
        };
        EXPECT_EQ(got, row.expected);
    }
}

TEST(TrsKeyWrapper, ReadErrorsNameTheKeyPath)
{
    TrsStorage s;
    // Text "true" reads as a boolean, but "yes" raises an error that names the full key path.
    s.WriteString("\\Main\\Flag", "true");
    EXPECT_TRUE(s.ReadBool("\\Main\\Flag", false));
    s.WriteString("\\Main\\Flag", "yes");
    try {
        s.ReadBool("\\Main\\Flag", false);
        FAIL();
    } catch (const TrsException& e) {
        EXPECT_EQ(e.Message(),
            "TrsStorage get key value error: Can't read value of key \"\\Main\\Flag\" as boolean "
            "type.");
    }
    s.WriteString("Top", "abc");
    // A text that does not parse raises a conversion error instead of returning the given default.
    EXPECT_THROW(s.ReadInteger("Top", 5), EConvertError) << "a bad text is no default";
    s.WriteBool("\\Main\\Flag", true);
    EXPECT_EQ(s.ReadInteger("\\Main\\Flag", 0), 1);
    EXPECT_EQ(s.ReadString("\\Main\\Flag", ""), "True");
}

TEST(TrsKeyWrapper, FloatToCurrencyRoundsToFourDecimals)
{
    TrsKeyWrapper w;
    // 1.23456789 rounds to 1.2346, which is the count 12346 at four decimals.
    w.SetFloat(1.23456789);
    EXPECT_EQ(w.AsCurrency().count, 12346);
    w.SetFloat(0.00005); // a tie at the fifth decimal goes to even
    EXPECT_EQ(w.AsCurrency().count, 0);
    // Currency to integer also rounds ties to even: 2.5 gives 2, 3.5 gives 4, and -2.5001 is past
    // the tie so it gives -3.
    w.SetCurrency(Currency { 25000 });
    EXPECT_EQ(w.AsInteger(), 2);
    w.SetCurrency(Currency { 35000 });
    EXPECT_EQ(w.AsInt64(), 4);
    w.SetCurrency(Currency { -25001 });
    EXPECT_EQ(w.AsInteger(), -3);
}

TEST(TrsKeyWrapper, VariantWrites)
{
    struct Case {
        Variant value;
        std::uint16_t kind;
        const char* text;
    };
    const Case cases[] = {
        { Variant(), kvNone, "" },
        { Variant::Null(), kvNone, "" },
        { Variant::Integral(varSmallint, -3), kvInteger, "-3" },
        { Variant::Integral(varByte, 200), kvInteger, "200" },
        { Variant::Real(varSingle, 0.5), kvFloat, "0.5" },
        { Variant::Double(2.5), kvFloat, "2.5" },
        { Variant::Curr(Currency { 15000 }), kvCurrency, "1.5" },
        { Variant::Date(1.5), kvDateTime, "1899-12-31 12:00:00" },
        { Variant::String("w", varOleStr), kvString, "w" },
        { Variant::Boolean(true), kvBoolean, "True" },
        { Variant::Int64(1LL << 40), kvInt64, "1099511627776" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TrsKeyWrapper w;
        // Every case first stores "old", so kvNone with empty text shows that the variant write
        // replaced it.
        w.SetString("old");
        w.SetVariant(c.value);
        EXPECT_EQ(w.ValueKind(), c.kind);
        EXPECT_EQ(w.AsString(), c.text);
    }
    TrsKeyWrapper w;
    w.SetVariant(Variant::Boolean(true));
    EXPECT_EQ(w.Current()->Int32At(0), 1) << "a Variant True is stored as 1";

    TrsStorage s;
    // Word, long-word and short-int variants are refused. A new key is left with no kind, and an
    // existing value stays untouched.
    s.WriteValue("new", Variant::Integral(varWord, 5));
    EXPECT_EQ(s.KeyType("new"), kvNone);
    s.WriteString("old", "kept");
    for (TVarType t : { varWord, varLongWord, varShortInt })
        s.WriteValue("old", Variant::Integral(t, 5));
    EXPECT_EQ(s.ReadString("old", ""), "kept") << "an unsupported type wipes nothing";
}

TEST(TrsKeyWrapper, VariantArrays)
{
    TrsStorage s;
    const Variant array
        = Variant::Array({ Variant::Integer(1), Variant::String("ab"), Variant::Boolean(true) });
    s.WriteVariantArray("A", array);
    EXPECT_EQ(s.KeyType("A"), kvBinary);
    // Calling ReadBinaryData with no buffer returns the stored size of the encoded array.
    EXPECT_EQ(s.ReadBinaryData("A", nullptr, 0), 27);
    Variant back;
    EXPECT_EQ(s.ReadVariantArray("A", back), 3);
    EXPECT_EQ(back, array);

    const Variant all = Variant::Array({
        Variant::Integral(varSmallint, -2),
        Variant::Real(varSingle, 0.25),
        Variant::Double(-1.5),
        Variant::Curr(Currency { 7 }),
        Variant::Date(3.5),
        Variant::String("x", varOleStr),
        Variant::Integral(varByte, 255),
        Variant::String(""),
    });
    s.WriteVariantArray("B", all);
    ASSERT_EQ(s.ReadVariantArray("B", back), 8);
    EXPECT_EQ(back.Elements()[0], Variant::Integral(varSmallint, -2));
    EXPECT_EQ(back.Elements()[1], Variant::Double(0.25)) << "a single reads back as a double";
    EXPECT_EQ(back.Elements()[5], Variant::String("x"));
    EXPECT_EQ(back.Elements()[6], Variant::Integral(varByte, 255));
    EXPECT_EQ(back.Elements()[7], Variant::String(""));

    s.WriteString("C", "unchanged");
    try {
        // Int64 elements are refused, and the whole array write raises before the old string is
        // replaced.
        s.WriteVariantArray("C", Variant::Array({ Variant::Integer(1), Variant::Int64(2) }));
        FAIL();
    } catch (const TrsException& e) {
        EXPECT_EQ(e.Message(),
            "TrsStorage set key value error: Can't write value of key \"\\C\" as array type.");
    }
    EXPECT_EQ(s.ReadString("C", ""), "unchanged") << "a refused array keeps the old value";

    // Damaged array data never reads past the value.
    const std::string damaged[]
        = { std::string("\x02\0\0\0\x03\0\0\0", 8), std::string("\xFF\xFF\xFF\x7F", 4),
              std::string("\x01\0\0\0\x00\x01\0\0\x05\0\0\0ab", 14), std::string("\x01\0", 2) };
    // Each damaged encoding must raise instead of reading beyond the stored bytes.
    for (const std::string& bytes : damaged) {
        s.WriteBinaryData("D", bytes.data(), static_cast<std::int32_t>(bytes.size()));
        EXPECT_THROW(s.ReadVariantArray("D", back), TrsException);
    }
    // An element of an unknown type is Empty and nothing is read for it.
    const std::string unknown("\x02\0\0\0\x63\0\0\0\x03\0\0\0\x2A\0\0\0", 16);
    s.WriteBinaryData("E", unknown.data(), 16);
    ASSERT_EQ(s.ReadVariantArray("E", back), 2);
    EXPECT_TRUE(back.Elements()[0].IsEmpty());
    EXPECT_EQ(back.Elements()[1], Variant::Integer(42));
    // A missing key reads as zero elements.
    EXPECT_EQ(s.ReadVariantArray("missing", back), 0);
}

TEST(TrsKeyWrapper, ValueComparison)
{
    // One millisecond in day units, since date-times are fractional days.
    const double ms = 1.0 / 86400000.0;
    TrsKeyWrapper w;
    TrsKeyValue other;
    TrsKeyWrapper o;
    o.Bind(&other);

    // Date-times are equal when within half a millisecond: 0.5 ms apart matches and 1.5 ms does
    // not.
    w.SetDateTime(100.0);
    o.SetDateTime(100.0 + 0.5 * ms);
    EXPECT_TRUE(w.ValueEquals(other));
    o.SetDateTime(100.0 + 1.5 * ms);
    EXPECT_FALSE(w.ValueEquals(other));

    // String comparison is case-sensitive.
    w.SetString("Abc");
    o.SetString("abc");
    EXPECT_FALSE(w.ValueEquals(other));
    o.SetString("Abc");
    EXPECT_TRUE(w.ValueEquals(other));

    w.SetBoolean(true);
    o.SetVariant(Variant::Boolean(true)); // stored as 1, not all bits
    EXPECT_TRUE(w.ValueEquals(other));
    o.SetInteger(1);
    EXPECT_FALSE(w.ValueEquals(other)) << "kinds differ";

    // CopyValueTo carries the flags and kind along with the value.
    w.SetFlags(0x80);
    w.CopyValueTo(other);
    EXPECT_EQ(other.Flags, 0x80);
    EXPECT_EQ(other.Kind, kvBoolean);
}

TEST(TrsKeyWrapper, BinaryAccess)
{
    TrsStorage s;
    s.WriteBinaryData("B", "hello", 5);
    char buf[8] = {};
    // A buffer smaller than the value gets only as many bytes as asked for.
    EXPECT_EQ(s.ReadBinaryData("B", buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    TMemoryStream out;
    EXPECT_EQ(s.ReadStream("B", out), 5);
    EXPECT_EQ(out.Bytes(), "hello");
    TMemoryStream in(std::string("from stream"));
    // WriteStream is expected to store the stream from its start, ignoring the position of 5,
    // hence 11 bytes.
    in.SetPosition(5);
    s.WriteStream("S", in);
    EXPECT_EQ(s.KeyType("S"), kvBinary);
    EXPECT_EQ(s.ReadBinaryData("S", nullptr, -1), 11) << "the whole stream, from its start";
    s.WriteInteger("I", 1);
    // A non-binary key yields no bytes.
    EXPECT_EQ(s.ReadBinaryData("I", buf, 8), 0);
    s.WriteString("T", "text");
    // ReadPointer on a string key gives the address of its characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.ReadPointer("T", 0)), 4), "text");
}

TEST(TrsKeyWrapper, SectionStreamRoundTrip)
{
    TrsStorage s;
    s.WriteInteger("\\Src\\Sub\\n", 42);
    s.SetKeyFlags("\\Src\\Sub\\n", 3);
    s.WriteString("\\Src\\s", "text");
    s.WriteBinaryData("\\Src\\b", "\0\1", 2);
    s.WriteFloat("\\Src\\f", 0.5);
    s.WritePoint("\\Src\\p", { 1, 2 });
    s.WriteBool("\\Src\\t", true);
    s.WriteInt64("\\Src\\i", -5);
    TMemoryStream stream;
    s.SaveSectionToStream("\\Src", stream);
    // S=1, K=6 ... subsection "Sub" with its one key
    EXPECT_EQ(stream.Bytes().substr(0, 12), std::string("\x01\0\0\0\x06\0\0\0\x03Sub", 12));
    stream.SetPosition(0);
    s.WriteString("\\Dst\\old", "gone");
    // Loading replaces the target: the old key "gone" disappears, and Dst gets copies of every key
    // and subsection. The expected dump fixes the section order as both top-level sections, then
    // Src\Sub before Dst\Sub.
    s.LoadSectionFromStream("\\Dst", stream);
    EXPECT_EQ(DumpTree(s),
        "[Dst]\nb=2:00,01\nf=4:0.5\ni=9:-5\np=8:(1,2)\ns=1:text\nt=7:True\n"
        "[Src]\nb=2:00,01\nf=4:0.5\ni=9:-5\np=8:(1,2)\ns=1:text\nt=7:True\n"
        "[Src\\Sub]\nn=3:42\n[Dst\\Sub]\nn=3:42\n");
    // Key flags are not part of the stream, so the copy has flags 0 while the source had 3.
    EXPECT_EQ(s.KeyFlags("\\Dst\\Sub\\n"), 0);

    // A stream already at its end still clears the target section's contents but keeps the section
    // itself.
    TMemoryStream atEnd(std::string("\x01\0\0\0", 4));
    atEnd.SetPosition(4);
    s.LoadSectionFromStream("\\Dst", atEnd);
    EXPECT_FALSE(s.SectionExists("\\Dst\\Sub"));
    EXPECT_FALSE(s.KeyExists("\\Dst\\s"));
    EXPECT_TRUE(s.SectionExists("\\Dst"));

    TMemoryStream nothing;
    // Saving a missing section writes nothing.
    s.SaveSectionToStream("\\Missing", nothing);
    EXPECT_EQ(nothing.Size(), 0);
}

TEST(TrsKeyWrapper, DamagedSectionStreamsRaiseAndKeepWhatWasRead)
{
    TrsStorage s;
    s.WriteInteger("\\Src\\a", 1);
    s.WriteString("\\Src\\b", "long enough text");
    TMemoryStream full;
    s.SaveSectionToStream("\\Src", full);
    const std::string bytes = full.Bytes();
    // Every cut-off point must raise the fixed load error and must leave the root section as it
    // was.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        TrsStorage t;
        t.SetRootSection("Keep");
        TMemoryStream stream(bytes.substr(0, cut));
        try {
            t.LoadSectionFromStream("\\Dst", stream);
            FAIL();
        } catch (const TrsException& e) {
            EXPECT_EQ(e.Message(), "Bindlestow error: Can't load section \"\\Dst\" from stream.");
        }
        EXPECT_EQ(t.RootSection(), "Keep");
        // From a cut of 16 bytes onward, the first key was fully read before the failure and stays
        // in the tree.
        if (cut >= 8 + 1 + 1 + 2 + 4) {
            EXPECT_EQ(t.ReadInteger("\\Dst\\a", 0), 1);
        }
    }
    const std::string bad[] = {
        std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8), // negative count
        std::string("\x01\0\0\0\0\0\0\0\x03A\\B\0\0\0\0\0\0\0\0", 20), // delimiter in a name
        std::string("\x01\0\0\0\0\0\0\0\x00", 9), // empty section name
        std::string(
            "\0\0\0\0\x01\0\0\0\x01k\x01\0\xFF\xFF\xFF\x7F", 16), // string longer than the stream
    };
    for (const std::string& b : bad) {
        TrsStorage t;
        TMemoryStream stream(b);
        EXPECT_THROW(t.LoadSectionFromStream("X", stream), TrsException);
    }
}

TEST(TrsKeyWrapper, SectionStreamRefusesNamesOver255Bytes)
{
    TrsStorage s;
    // A key name of 256 bytes cannot be written to the section stream.
    s.WriteInteger("\\Src\\" + std::string(256, 'k'), 1);
    TMemoryStream stream;
    // Saving fails before any byte reaches the stream.
    EXPECT_THROW(s.SaveSectionToStream("\\Src", stream), TrsException);
    EXPECT_EQ(stream.Size(), 0);
    // MoveSection raises for the same name. The key stays under Src and no Dst is left behind.
    EXPECT_THROW(s.MoveSection("\\Src", "\\Dst"), TrsException);
    EXPECT_TRUE(s.KeyExists("\\Src\\" + std::string(256, 'k')));
    EXPECT_FALSE(s.SectionExists("\\Dst"));
}
