/*
 * Runs the encrypt and decrypt procedure over the storage's tree, while the cipher itself comes
 * from the four virtual buffer operations. Encrypt and Decrypt wrap those operations: they pad the
 * buffer to the size the cipher asks for, run it in place and cut the result to the length it
 * reports. A key value becomes a two-byte kind followed by its bytes, encrypted and Base64-encoded
 * back into the same key. A section, or the whole tree, is saved to a stream, encrypted and
 * written as one binary holder key. EncryptData and DecryptData walk the configured lines, or the
 * whole tree, and choose key or section handling for each line.
 */
#include "TrsEncryptor.h"

#include "rsStorage.h"
#include "rsUtils.h"

#include "platform/core/Stream.h"

TrsEncryptor::~TrsEncryptor()
{
    // Tells the storage to drop its link to this encryptor before the object goes away.
    if (storage_)
        storage_->ForgetEncryptor();
}

std::string TrsEncryptor::Encrypt(std::string bytes)
{
    // With a 16-byte block cipher, 5 bytes might need 16: the string grows to 16 with zero bytes,
    // the cipher is told 5, and the result is cut to the 16 it returns.
    const auto size = static_cast<std::int32_t>(bytes.size());
    const std::int32_t need = EncryptBufferSize(size);
    if (need > size)
        bytes.resize(static_cast<size_t>(need), '\0');
    // The cipher gets the unpadded length; the padding bytes are only room for it to write into.
    const std::int32_t n = EncryptBuffer(reinterpret_cast<std::uint8_t*>(bytes.data()), size);
    // A length below zero or past the buffer cannot be cut to, so it raises instead of resizing.
    if (n < 0 || static_cast<size_t>(n) > bytes.size())
        RaiseStorageError(rsGeneralError, "The encryptor reported an invalid data length.");
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

std::int32_t TrsEncryptor::Decrypt(std::string& bytes)
{
    const auto size = static_cast<std::int32_t>(bytes.size());
    const std::int32_t need = DecryptBufferSize(size);
    if (need > size)
        bytes.resize(static_cast<size_t>(need), '\0');
    const std::int32_t n = DecryptBuffer(reinterpret_cast<std::uint8_t*>(bytes.data()), size);
    // The comparison is made in 64 bits so that any reported length can be compared with the
    // string size.
    if (static_cast<std::int64_t>(n) > static_cast<std::int64_t>(bytes.size()))
        RaiseStorageError(rsGeneralError, "The encryptor reported an invalid data length.");
    // For a result of 0 or below the bytes are left uncut; every caller treats such a result as
    // failure and drops the data.
    if (n > 0)
        bytes.resize(static_cast<size_t>(n));
    return n;
}

std::string TrsEncryptor::NormalisedSectionPath(std::string_view path) const
{
    std::string p(path);
    // "a\b\" becomes "\a\b", "" becomes "\", and a lone "\" stays as it is because of the size
    // check.
    if (p.empty() || !IsSectionDelimiter(p.front()))
        p.insert(p.begin(), '\\');
    if (p.size() > 1 && IsSectionDelimiter(p.back()))
        p.pop_back();
    return p;
}

// ---- keys -----------------------------------------------------------------------

void TrsEncryptor::EncryptKeyValue(std::string_view path, std::string& text)
{
    text.clear();
    lastKind_ = 0;
    // When no key is found, text stays empty and lastKind_ stays 0, which EncryptKey takes as
    // "nothing to do".
    if (!storage_ || storage_->FindKey(path, false) < 0)
        return;
    const TrsKeyValue& v = *storage_->KeyWrapper().Current();
    // The kind is kept so that EncryptKey can store the result back as binary or as a string.
    lastKind_ = v.Kind;
    // The kind goes in little-endian order: kind 0x0102 gives the bytes 02 01.
    std::string record { static_cast<char>(v.Kind & 0xFF), static_cast<char>(v.Kind >> 8) };
    if (v.HoldsBytes())
        record += v.Data;
    else
        record.append(reinterpret_cast<const char*>(v.Payload.data()), v.Payload.size());
    text = Base64EncodeNoPad(Encrypt(std::move(record)));
}

void TrsEncryptor::EncryptKey(std::string_view path)
{
    std::string text;
    EncryptKeyValue(path, text);
    // With no storage, text is empty and lastKind_ is 0, so the test returns before storage_ is
    // dereferenced. The second lookup positions the wrapper on the key again before it is written.
    if ((text.empty() && lastKind_ == 0) || storage_->FindKey(path, false) < 0)
        return;
    TrsKeyWrapper& w = storage_->KeyWrapper();
    // Binary keys stay binary; every other kind is replaced by a string holding the Base64 text.
    if (lastKind_ == kvBinary)
        w.SetBinary(text.data(), static_cast<std::int32_t>(text.size()));
    else
        w.SetString(text);
}

void TrsEncryptor::DecryptKeyValue(std::string_view path, std::string& text)
{
    text.clear();
    lastKind_ = 0;
    if (!storage_ || storage_->FindKey(path, false) < 0)
        return;
    const TrsKeyValue& v = *storage_->KeyWrapper().Current();
    // Only a string or binary value can carry Base64 text, so any other value is taken as not
    // encrypted.
    if (!v.HoldsBytes())
        return;
    std::string bytes = Base64DecodeNoPad(v.Data);
    // Fewer than 2 bytes cannot hold the kind word.
    if (bytes.empty() || Decrypt(bytes) <= 0 || bytes.size() < 2)
        return;
    const auto kind = static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8);
    // An unknown kind leaves the key untouched and lastKind_ at 0.
    if (kind > kvPointer)
        return;
    lastKind_ = kind;
    text = bytes.substr(2);
}

void TrsEncryptor::DecryptKey(std::string_view path)
{
    std::string text;
    DecryptKeyValue(path, text);
    if ((text.empty() && lastKind_ == 0) || storage_->FindKey(path, false) < 0)
        return;
    TrsKeyWrapper& w = storage_->KeyWrapper();
    if (lastKind_ == kvString) {
        w.SetString(text);
    } else if (lastKind_ == kvBinary) {
        w.SetBinary(text.data(), static_cast<std::int32_t>(text.size()));
    } else {
        // Numeric kinds are rebuilt directly: the payload is zeroed, then filled from the
        // decrypted bytes up to its own size.
        TrsKeyValue& v = *w.Current();
        v.Data.clear();
        v.SourceText.clear();
        v.Payload.fill(0);
        v.Kind = lastKind_;
        for (size_t i = 0; i < v.Payload.size() && i < text.size(); ++i)
            v.Payload[i] = static_cast<std::uint8_t>(text[i]);
    }
}

void TrsEncryptor::EncryptText(std::string_view plain, std::string& text)
{
    text.clear();
    if (plain.empty())
        return;
    // The record is tagged with the string kind and a zero high byte, so DecryptText accepts it.
    std::string record { static_cast<char>(kvString), 0 };
    record.append(plain);
    text = Base64EncodeNoPad(Encrypt(std::move(record)));
}

void TrsEncryptor::DecryptText(std::string_view text, std::string& plain)
{
    plain.clear();
    if (text.empty())
        return;
    std::string bytes = Base64DecodeNoPad(text);
    if (bytes.empty() || Decrypt(bytes) <= 0 || bytes.size() < 2)
        return;
    const unsigned kind
        = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
    if (kind <= kvPointer)
        plain = bytes.substr(2);
}

bool TrsEncryptor::MatchesEncrypted(std::string_view path, std::string_view plain)
{
    if (!storage_ || storage_->FindKey(path, false) < 0)
        return false;
    // The result is true only when encrypting plain produces exactly the text already stored in
    // the key.
    const std::string stored = storage_->KeyWrapper().AsString();
    std::string text;
    EncryptText(plain, text);
    return text == stored;
}

// ---- sections and the whole tree -----------------------------------------------

void TrsEncryptor::EncryptAll()
{
    if (!storage_)
        return;
    // The root is reset first so that both the save and the holder key refer to the top of the
    // tree.
    storage_->SetRootSection("");
    TMemoryStream stream;
    storage_->SaveSectionToStream("", stream);
    const std::string bytes = Encrypt(stream.Bytes());
    // The tree is cleared only after it has been saved and encrypted; only the holder key remains.
    storage_->Clear();
    storage_->WriteBinaryData("\\", bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TrsEncryptor::DecryptAll()
{
    if (!storage_ || !storage_->KeyExists("\\"))
        return;
    TMemoryStream stream;
    storage_->ReadStream("\\", stream);
    std::string bytes = stream.Bytes();
    // When decryption fails, an empty stream is loaded instead of the ciphertext.
    if (!bytes.empty() && Decrypt(bytes) <= 0)
        bytes.clear();
    storage_->SetRootSection("");
    TMemoryStream plain(std::move(bytes));
    storage_->LoadSectionFromStream("", plain);
}

void TrsEncryptor::EncryptSection(std::string_view path)
{
    const std::string p = NormalisedSectionPath(path);
    if (!storage_ || !storage_->SectionExists(p))
        return;
    TMemoryStream stream;
    storage_->SaveSectionToStream(p, stream);
    const std::string bytes = Encrypt(stream.Bytes());
    // The section's contents are replaced by the single holder key inside it.
    storage_->ClearSection(p);
    storage_->WriteBinaryData(p + "\\", bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TrsEncryptor::DecryptSection(std::string_view path)
{
    const std::string p = NormalisedSectionPath(path);
    // A section without its holder key is taken as plain and left alone.
    if (!storage_ || !storage_->SectionExists(p) || !storage_->KeyExists(p + "\\"))
        return;
    TMemoryStream stream;
    storage_->ReadStream(p + "\\", stream);
    std::string bytes = stream.Bytes();
    if (!bytes.empty() && Decrypt(bytes) <= 0)
        bytes.clear();
    TMemoryStream plain(std::move(bytes));
    storage_->LoadSectionFromStream(p, plain);
}

// ---- the walk -------------------------------------------------------------------

void TrsEncryptor::EncryptData()
{
    if (!storage_)
        return;
    // When EncryptAll is set, the key list is ignored.
    if (encryptAll_) {
        EncryptAll();
        return;
    }
    // Each line is tried as a key first, then as a section; a line that matches neither is
    // skipped.
    for (const std::string& line : encryptKeys_) {
        if (storage_->KeyExists(line))
            EncryptKey(line);
        else if (storage_->SectionExists(NormalisedSectionPath(line)))
            EncryptSection(line);
    }
}

void TrsEncryptor::DecryptData()
{
    if (!storage_)
        return;
    if (encryptAll_) {
        DecryptAll();
        return;
    }
    // The order matches EncryptData, so each line is decrypted the same way it was encrypted.
    for (const std::string& line : encryptKeys_) {
        if (storage_->KeyExists(line))
            DecryptKey(line);
        else if (storage_->SectionExists(NormalisedSectionPath(line)))
            DecryptSection(line);
    }
}
