#pragma once
// Encryption and compression hooks of the settings tree.
//
// TrsEncryptor keeps chosen keys, sections or the whole tree encrypted in the
// file while the tree in memory holds plain values: TrsStorage::Save runs
// EncryptData before the back end writes and DecryptData afterwards (also
// when the write fails); Merge runs DecryptData after reading. The class
// defines the procedure and the layout but no cipher: a descendant supplies
// the four buffer operations. The system itself contains no cipher and no key.
//
// Layouts: a key's plain record is its kind (16-bit little-endian) followed
// by its bytes (string, binary) or its 8 payload bytes, zero-padded to
// EncryptBufferSize, encrypted in place and stored as Base64 without padding
// (a string value, or binary for binary keys). A section (or the whole tree)
// is its binary section stream, encrypted the same way and stored as the
// binary value of the key with the empty name inside it (at the top level
// for the whole tree).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TrsStorage;

class TrsEncryptor {
public:
    TrsEncryptor() = default;
    // Unlinks from its storage.
    virtual ~TrsEncryptor();
    TrsEncryptor(const TrsEncryptor&) = delete;
    TrsEncryptor& operator=(const TrsEncryptor&) = delete;

    bool Active() const { return active_; }
    void SetActive(bool value) { active_ = value; }
    // The EncryptAll property: the whole tree instead of EncryptKeys.
    bool GetEncryptAll() const { return encryptAll_; }
    void SetEncryptAll(bool value) { encryptAll_ = value; }
    // Key or section paths; a line is tried as a key path (relative to the
    // RootSection unless absolute), then as a section path from the top.
    const std::vector<std::string>& EncryptKeys() const { return encryptKeys_; }
    void SetEncryptKeys(std::vector<std::string> lines) { encryptKeys_ = std::move(lines); }
    std::vector<std::string>& EncryptKeys() { return encryptKeys_; }

    // The storage served; set by TrsStorage::SetEncryptor.
    TrsStorage* Storage() const { return storage_; }
    // The kind met by the last key-value encryption or decryption.
    std::uint16_t LastKind() const { return lastKind_; }

    // ---- the cipher: a descendant fills these in ----
    // Decrypt / encrypt size bytes in place; return the resulting length.
    // The buffer holds at least the size the matching BufferSize asked for.
    virtual std::int32_t DecryptBuffer(std::uint8_t* buffer, std::int32_t size) = 0;
    virtual std::int32_t EncryptBuffer(std::uint8_t* buffer, std::int32_t size) = 0;
    // The buffer size the operation needs for size bytes.
    virtual std::int32_t DecryptBufferSize(std::int32_t size) = 0;
    virtual std::int32_t EncryptBufferSize(std::int32_t size) = 0;

    // ---- the procedure ----
    virtual void DecryptData();
    virtual void DecryptAll();
    virtual void DecryptKey(std::string_view path);
    virtual void DecryptSection(std::string_view path);
    // Text: the plain bytes after the kind word; empty when the key holds
    // nothing decryptable. A tree or section without its holder key is left
    // as it is.
    virtual void DecryptKeyValue(std::string_view path, std::string& text);
    virtual void DecryptText(std::string_view text, std::string& plain);
    virtual void EncryptData();
    virtual void EncryptAll();
    virtual void EncryptKey(std::string_view path);
    virtual void EncryptSection(std::string_view path);
    virtual void EncryptKeyValue(std::string_view path, std::string& text);
    virtual void EncryptText(std::string_view plain, std::string& text);
    virtual bool MatchesEncrypted(std::string_view path, std::string_view plain);

private:
    friend class TrsStorage;
    // Pads, encrypts and cuts a buffer; raises TrsException for a length the
    // cipher reports outside the buffer.
    std::string Encrypt(std::string bytes);
    // Pads, decrypts and cuts; returns the cipher's length (bytes is cut to
    // it when above 0).
    std::int32_t Decrypt(std::string& bytes);
    std::string NormalisedSectionPath(std::string_view path) const;

    bool active_ = true;
    bool encryptAll_ = false;
    std::vector<std::string> encryptKeys_;
    TrsStorage* storage_ = nullptr;
    std::uint16_t lastKind_ = 0;
};

// An empty hook of the same family; nothing links or calls it.
class TrsCompressor {
public:
    virtual ~TrsCompressor() = default;
    bool Active() const { return active_; }
    void SetActive(bool value) { active_ = value; }
    TrsStorage* Storage() const { return nullptr; }
    virtual void Compress() { }
    virtual void Decompress() { }
    virtual std::int32_t CompressedSize() { return 0; }

private:
    bool active_ = true;
};
