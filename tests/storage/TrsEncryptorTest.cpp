/*
 * Tests a storage's encryptor using a test-only XOR cipher. It covers encoding one key value as
 * Base64 text, encrypting chosen keys and sections or the whole tree into a single holder key, and
 * decrypting back to an identical dump. Save hands the back end the encrypted tree and restores
 * the plain tree afterwards, also when the write throws. Storage and encryptor link both ways, one
 * encryptor serves one storage, and destroying either side clears the link in the other.
 */
#include "storage/core/TrsEncryptor.h"
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "StorageTestSupport.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_abstract_v<TrsEncryptor>, "the base has no cipher and cannot be made");

namespace {

// Test ciphers only: the system has none.
class XorCipher : public TrsEncryptor {
public:
    // XOR with the same byte both encrypts and decrypts, so one Apply serves both directions; with
    // key 0 the bytes pass through unchanged, which lets a test see the plain layout.
    std::uint8_t key = 0; // 0: identity
    int blockSize = 1; // buffers are padded to a multiple of this
    // Any value other than -2 replaces the length Apply reports, so tests can make the cipher
    // claim a negative or oversized result.
    std::int32_t forcedLength = -2;

    std::int32_t DecryptBuffer(std::uint8_t* buffer, std::int32_t size) override
    {
        return Apply(buffer, size);
    }
    std::int32_t EncryptBuffer(std::uint8_t* buffer, std::int32_t size) override
    {
        return Apply(buffer, size);
    }
    std::int32_t DecryptBufferSize(std::int32_t size) override { return size; }
    std::int32_t EncryptBufferSize(std::int32_t size) override
    {
        // Rounds up to whole blocks: size 10 with blockSize 8 gives (10 + 7) / 8 * 8 = 16.
        return (size + blockSize - 1) / blockSize * blockSize;
    }

private:
    std::int32_t Apply(std::uint8_t* buffer, std::int32_t size)
    {
        for (std::int32_t i = 0; i < size; ++i)
            buffer[i] ^= key;
        return forcedLength != -2 ? forcedLength : size;
    }
};

// Gives one key of each of several kinds, a nested section and a top-level key, so every
// encryption path has something to act on.
void Fill(TrsStorage& s)
{
    s.WriteInteger("\\Main\\Width", 640);
    s.WriteString("\\Main\\Title", "Caf\xC3\xA9");
    s.WriteBinaryData("\\Main\\Blob", "\x01\x02\x03", 3);
    s.WriteFloat("\\Other\\Sub\\f", 0.25);
    s.WriteBool("top", true);
}

} // namespace

TEST(TrsEncryptor, KeyValueLayout)
{
    TrsStorage s;
    XorCipher c;
    s.SetEncryptor(&c);
    EXPECT_EQ(c.Storage(), &s);
    s.WriteInteger("k", 7);
    std::string text;
    // Key 0 and block size 1 leave the bytes unchanged, so the unpadded Base64 text shows the
    // storage's own encoding of the integer.
    c.EncryptKeyValue("k", text);
    EXPECT_EQ(Base64DecodeNoPad(text), std::string("\x03\0\x07\0\0\0\0\0\0\0", 10));
    c.SetEncryptKeys({ "k" });
    c.EncryptData();
    EXPECT_EQ(s.KeyType("k"), kvString);
    c.DecryptData();
    EXPECT_EQ(s.KeyType("k"), kvInteger);
    EXPECT_EQ(s.ReadInteger("k", 0), 7);
}

TEST(TrsEncryptor, KeysKeepStringOrBinaryForm)
{
    TrsStorage s;
    XorCipher c;
    c.key = 0x5A;
    c.blockSize = 8;
    s.SetEncryptor(&c);
    Fill(s);
    const std::string plain = DumpTree(s);
    // The list mixes key paths, a path that does not exist and a bare section name; the section
    // name encrypts the whole section into one holder key.
    c.SetEncryptKeys(
        { "\\Main\\Title", "\\Main\\Blob", "\\Main\\Width", "\\Nothing\\Here", "Other" });
    c.EncryptData();
    EXPECT_EQ(s.KeyType("\\Main\\Title"), kvString);
    EXPECT_EQ(s.KeyType("\\Main\\Blob"), kvBinary);
    EXPECT_EQ(s.KeyType("\\Main\\Width"), kvString);
    EXPECT_FALSE(s.KeyExists("\\Other\\Sub\\f")) << "the section went into its holder key";
    EXPECT_EQ(s.KeyType("\\Other\\"), kvBinary);
    // Naming a missing path must not create it.
    EXPECT_FALSE(s.SectionExists("\\Nothing"));
    c.DecryptData();
    EXPECT_EQ(DumpTree(s), plain);

    // A decrypted kind word above 10 leaves the key as it is.
    const std::string bogus = Base64EncodeNoPad(std::string("\x0B\0abc", 5));
    s.WriteString("b", bogus);
    // With key 0 decryption changes nothing, so the stored bytes are read exactly as written.
    c.key = 0;
    c.DecryptKey("b");
    EXPECT_EQ(s.ReadString("b", ""), bogus);
}

TEST(TrsEncryptor, WholeTree)
{
    TrsStorage s;
    XorCipher c;
    c.key = 0x33;
    c.SetEncryptAll(true);
    s.SetEncryptor(&c);
    Fill(s);
    s.SetRootSection("Main");
    const std::string plain = DumpTree(s);
    c.EncryptData();
    // Encrypt-all folds every section and key into one unnamed binary key.
    ASSERT_EQ(s.KeyItemCount(), 1);
    EXPECT_EQ(s.SectionItemCount(), 0);
    EXPECT_EQ(s.GetKeyItem(0).Name, "");
    EXPECT_EQ(s.GetKeyItem(0).Value.Kind, kvBinary);
    c.DecryptData();
    EXPECT_EQ(DumpTree(s), plain);

    // A second storage bound to the same encryptor takes it over; decrypting a tree that has no
    // holder key changes nothing.
    TrsStorage untouched;
    untouched.SetEncryptor(&c);
    Fill(untouched);
    c.DecryptData();
    EXPECT_EQ(DumpTree(untouched), plain) << "a tree without its holder key is left alone";
}

TEST(TrsEncryptor, SaveLeavesThePlainTreeAlsoWhenTheWriteFails)
{
    TrsStorage s;
    MemoryData data;
    XorCipher c;
    c.key = 0x77;
    c.SetEncryptAll(true);
    s.SetStorageData(&data);
    s.SetEncryptor(&c);
    Fill(s);
    const std::string plain = DumpTree(s);
    s.Save();
    // The back end's dump starts with the holder key, whose name is empty and whose kind is
    // binary.
    EXPECT_EQ(data.saved.substr(0, 3), "=2:") << "the back end saw the encrypted tree";
    EXPECT_EQ(DumpTree(s), plain);
    data.failSave = true;
    // The failing write throws after the tree was encrypted; the next line checks that the plain
    // tree was still put back.
    EXPECT_THROW(s.Save(), EWriteError);
    EXPECT_EQ(DumpTree(s), plain);
    c.SetActive(false);
    data.failSave = false;
    s.Save();
    EXPECT_EQ(data.saved, plain) << "an inactive encryptor is not used";
}

TEST(TrsEncryptor, RoundTripThroughAnIniFile)
{
    sd::test::TempDir dir;
    TrsIniData ini;
    ini.SetFileDir(fdCustom);
    ini.SetOptions({});
    ini.SetFileName(dir / "s.ini");
    XorCipher c;
    c.key = 0x21;
    c.SetEncryptKeys({ "\\Main\\Title", "\\Main\\Width", "Other" });
    TrsStorage s;
    s.SetStorageData(&ini);
    s.SetEncryptor(&c);
    Fill(s);
    s.Save();
    const std::string file = sd::test::ReadAll(dir / "s.ini");
    // Neither the integer nor the text shows in the file, so the chosen keys reached disk
    // encrypted.
    EXPECT_EQ(file.find("640"), std::string::npos);
    EXPECT_EQ(file.find("Caf"), std::string::npos);

    TrsStorage loaded;
    loaded.SetStorageData(&ini);
    loaded.SetEncryptor(&c);
    // Binding the encryptor to the loaded storage unhooks it from the first one.
    EXPECT_EQ(s.Encryptor(), nullptr) << "an encryptor serves one storage";
    loaded.Load();
    EXPECT_EQ(DumpTree(loaded), DumpTree(s));
}

TEST(TrsEncryptor, Texts)
{
    TrsStorage s;
    XorCipher c;
    c.key = 0x11;
    s.SetEncryptor(&c);
    std::string text, plain;
    // An empty text encrypts to an empty text and does not go through the cipher's output.
    c.EncryptText("", text);
    EXPECT_EQ(text, "");
    c.EncryptText("secret", text);
    c.DecryptText(text, plain);
    EXPECT_EQ(plain, "secret");
    s.WriteString("p", text);
    EXPECT_TRUE(c.MatchesEncrypted("p", "secret"));
    EXPECT_FALSE(c.MatchesEncrypted("p", "Secret"));
    EXPECT_FALSE(c.MatchesEncrypted("missing", "secret"));
    // Text that is not valid Base64 decrypts to an empty string and does not throw.
    c.DecryptText("!!!", plain);
    EXPECT_EQ(plain, "");
}

TEST(TrsEncryptor, ABadLengthFromTheCipherRaises)
{
    TrsStorage s;
    XorCipher c;
    s.SetEncryptor(&c);
    s.WriteInteger("k", 1);
    c.SetEncryptKeys({ "k" });
    // A negative length, or one larger than the buffer, makes encryption raise, and the key keeps
    // its plain integer value.
    c.forcedLength = -1;
    EXPECT_THROW(c.EncryptData(), TrsException);
    c.forcedLength = 1000;
    EXPECT_THROW(c.EncryptData(), TrsException);
    EXPECT_EQ(s.ReadInteger("k", 0), 1);
    c.forcedLength = -2;
    c.EncryptData();
    c.forcedLength = 0;
    c.DecryptData(); // the cipher reports nothing: the key stays as it is
    EXPECT_EQ(s.KeyType("k"), kvString);
}

// Destroying either side first must leave the survivor with a null link rather than a pointer to
// the dead object.
TEST(TrsEncryptor, EitherSideMayGoFirst)
{
    TrsStorage s;
    {
        XorCipher c;
        s.SetEncryptor(&c);
    }
    EXPECT_EQ(s.Encryptor(), nullptr);
    XorCipher c;
    {
        TrsStorage gone;
        gone.SetEncryptor(&c);
    }
    EXPECT_EQ(c.Storage(), nullptr);
}
