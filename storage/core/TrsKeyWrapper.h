#pragma once
// Typed key values of the settings tree and TrsKeyWrapper, which reads a
// key's value as any requested type (converting where the conversion table
// allows, raising the get-value error otherwise) and writes values of every
// supported type.

#include "platform/core/ClassLibText.h"
#include "platform/core/Variant.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TStream;
class TMemoryStream;
class TrsStorage;

// The kind of a key's value.
enum TrsKeyValueType : std::uint16_t {
    kvNone = 0,
    kvString = 1,
    kvBinary = 2,
    kvInteger = 3,
    kvFloat = 4,
    kvCurrency = 5,
    kvDateTime = 6,
    kvBoolean = 7,
    kvPoint = 8,
    kvInt64 = 9,
    kvPointer = 10,
};

// Key flags: hints of the XML back end and the change mark of SaveChanges.
enum : std::uint16_t {
    kfXmlAttribute = 0x0001,
    kfXmlValueAttribute = 0x0002,
    kfXmlHint4 = 0x0004,
    kfChanged = 0x0080,
};

struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(TPoint, TPoint) = default;
};

// A key's value record: Flags, Kind and the payload. Scalar kinds keep their
// 8 payload bytes little-endian in Payload (4-byte kinds in the first four);
// string and binary kinds keep their bytes in Data. Kinds above 10 may come
// from a binary section stream; they carry no payload.
//
// SourceText: the text a back end guessed the kind from (XML), kept when the
// value's own text form would differ ("1.0" read as the float 1, "Cafe" as
// the bytes CA FE), so the value still reads back as exactly that text.
// Empty otherwise; every write through TrsKeyWrapper clears it.
struct TrsKeyValue {
    std::uint16_t Flags = 0;
    std::uint16_t Kind = kvNone;
    std::array<std::uint8_t, 8> Payload {};
    std::string Data;
    std::string SourceText;

    std::int32_t Int32At(int offset) const;
    std::int64_t Int64() const;
    double Double() const;
    void SetInt32At(int offset, std::int32_t v);
    void SetInt64(std::int64_t v);
    void SetDouble(double v);
    // Whether Kind keeps its value in Data.
    bool HoldsBytes() const { return Kind == kvString || Kind == kvBinary; }
};

// One key of the tree: its name (may be empty), owning section Id (0 at the
// top level) and value.
struct TrsKeyItem {
    std::string Name;
    std::int32_t SectionId = 0;
    TrsKeyValue Value;
};

// Works on one key's value: the current key of its storage (set by every
// successful key lookup) or, when made without a storage, a value record of
// its own or one bound with Bind.
//
// Readers follow the conversion table; an impossible conversion raises
// TrsException "TrsStorage get key value error: Can't read value of key
// "<KeyPath>" as <type> type.", a text that does not convert raises
// EConvertError. Writers replace kind and payload and never touch Flags.
class TrsKeyWrapper {
public:
    // Free-standing: works on its own value record.
    TrsKeyWrapper();
    // Bound to a storage; the storage points it at keys.
    explicit TrsKeyWrapper(TrsStorage* storage);
    ~TrsKeyWrapper();
    TrsKeyWrapper(const TrsKeyWrapper&) = delete;
    TrsKeyWrapper& operator=(const TrsKeyWrapper&) = delete;

    TrsStorage* Storage() const { return storage_; }
    // Storage-bound: the key array index of the current key (-1 for none).
    std::int32_t KeyIndex() const { return keyIndex_; }
    void SetKeyIndex(std::int32_t index) { keyIndex_ = index; }
    // Free-standing: work on value (nullptr: on the own record again); name
    // is the key name used in error texts.
    void Bind(TrsKeyValue* value, std::string_view name = {});
    // The value record worked on; nullptr for a storage-bound wrapper with no
    // current key.
    TrsKeyValue* Current();
    const TrsKeyValue* Current() const;

    // ---- readers
    // The value's SourceText when it has one.
    std::string AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    Currency AsCurrency() const;
    bool AsBoolean() const;
    TPoint AsPoint() const;
    // Integer and pointer kinds: the 32-bit value; string and binary kinds:
    // the address of the bytes, valid until the value changes.
    std::uintptr_t AsPointer() const;
    Variant AsVariant() const;
    // String or binary: size <= 0 returns the length; otherwise copies
    // min(size, length) bytes and returns that. Other kinds: 0.
    std::int32_t GetBinary(void* buffer, std::int32_t size) const;
    // Writes a string or binary value's bytes at the stream's position.
    std::int64_t WriteToStream(TStream& stream) const;
    // Reads a Variant array written by SetVariantArray from a string or binary
    // value; returns the element count (0 and value untouched for an empty or
    // other value). Damaged data raises the get-value error ("array").
    std::int32_t AsVariantArray(Variant& value) const;

    // ---- writers
    void SetString(std::string_view value);
    void SetInteger(std::int32_t value);
    void SetFloat(double value);
    void SetCurrency(Currency value);
    void SetDateTime(TDateTime value);
    // True is stored with all bits set.
    void SetBoolean(bool value);
    void SetPoint(TPoint value);
    void SetInt64(std::int64_t value);
    void SetPointer(std::uint32_t value);
    void SetBinary(const void* buffer, std::int32_t size);
    // The whole stream, from position 0.
    void SetFromStream(TStream& stream);
    // By the Variant's type; a type the table does not hold (Word, LongWord,
    // ShortInt, arrays) leaves the value unchanged.
    void SetVariant(const Variant& value);
    // A one-dimensional Variant array as a binary value. An element type the
    // format cannot hold raises the set-value error ("array") and leaves the
    // value unchanged.
    void SetVariantArray(const Variant& value);

    // ---- other
    // Empties a string or binary value; zeroes the first 32 payload bits of
    // any other kind. Kind stays.
    void FreeValue();
    std::uint16_t ValueKind() const;
    void SetValueKind(std::uint16_t kind);
    std::uint16_t Flags() const;
    void SetFlags(std::uint16_t flags);

    std::string KeyName() const;
    // The current key's section: name, path (no leading delimiter), level
    // (1 for a top-level section) and index; "", "", 0 and -1 at the top level
    // or without a storage.
    std::string SectionName() const;
    std::string SectionPath() const;
    std::int32_t SectionLevel() const;
    std::int32_t SectionIndex() const;
    // "\Section\Path\Name", or "\Name" at the top level or without a storage;
    // resolves back to the same key.
    std::string KeyPath() const;

    void CopyValueTo(TrsKeyValue& target) const;
    void CopyValueFrom(const TrsKeyValue& source);
    // Same kind and equal value (strings compare case-sensitively, date-times
    // within a millisecond).
    bool ValueEquals(const TrsKeyValue& other) const;

    // The scratch stream, created on first use and emptied before each use.
    TMemoryStream& ScratchStream();
    // Frees the scratch stream (the storage does so when deactivated).
    void FreeScratchStream();

private:
    [[noreturn]] void RaiseRead(const char* typeWord) const;
    // The value read: the current one, or an empty value without one.
    const TrsKeyValue& Read() const;
    // Releases the payload and sets the kind; nullptr without a current value.
    TrsKeyValue* Reset(std::uint16_t kind);

    TrsStorage* storage_ = nullptr;
    std::int32_t keyIndex_ = -1;
    mutable std::int32_t sectionIndex_ = -1;
    TrsKeyValue own_;
    TrsKeyValue* bound_ = nullptr;
    std::string boundName_;
    std::unique_ptr<TMemoryStream> scratch_;
};
