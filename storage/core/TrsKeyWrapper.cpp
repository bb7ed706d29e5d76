/*
 * Reads and writes one settings value, converting between the value kinds. A TrsKeyValue holds a
 * kind, bytes for string and binary kinds, an 8-byte little-endian payload for the numeric kinds,
 * and a source text. The wrapper finds its current value in one of three places: the storage's key
 * list through keyIndex_, a value bound with Bind, or its own member. Readers switch on the kind
 * and raise rsGetValueError when no conversion exists. Writers call Reset to clear the value and
 * set the new kind, then fill it, so they do nothing when there is no current value. Variant
 * arrays are packed into a binary value and unpacked again.
 */
#include "TrsKeyWrapper.h"

#include "rsStorage.h"
#include "rsUtils.h"

#include "platform/core/Stream.h"

#include <cmath>
#include <cstring>
#include <limits>

// ---- TrsKeyValue ----------------------------------------------------------------

std::int32_t TrsKeyValue::Int32At(int offset) const
{
    // The payload is read little-endian, assembling from the top byte down: bytes 01 00 00 00 give
    // 1. Offset 4 reads the second integer, a point's y.
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = u << 8 | Payload[static_cast<size_t>(offset + i)];
    return static_cast<std::int32_t>(u);
}

std::int64_t TrsKeyValue::Int64() const
{
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = u << 8 | Payload[static_cast<size_t>(i)];
    return static_cast<std::int64_t>(u);
}

double TrsKeyValue::Double() const
{
    // The 64-bit pattern is copied into the double, not converted numerically.
    const auto bits = static_cast<std::uint64_t>(Int64());
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void TrsKeyValue::SetInt32At(int offset, std::int32_t v)
{
    // This is the inverse of Int32At, low byte first: -1 writes FF FF FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        Payload[static_cast<size_t>(offset + i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

void TrsKeyValue::SetInt64(std::int64_t v)
{
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        Payload[static_cast<size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

void TrsKeyValue::SetDouble(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The double's exact bit pattern is stored, so Double reads back the same value.
    SetInt64(static_cast<std::int64_t>(bits));
}

// ---- helpers --------------------------------------------------------------------

namespace {

// Readers fall back to this default-constructed value when the wrapper has no current value.
const TrsKeyValue kNoValue;

// Nearest integer, ties to even, as a double.
double RoundHalfEven(double x)
{
    // 2.7 gives 3. 2.5 gives 2 and 3.5 gives 4. -2.5 has floor -3 and a remainder of 0.5; -3 is
    // odd, so the result is -2.
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return f + 1;
    if (diff < 0.5)
        return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// The rounded value when it fits 64 bits.
bool RoundToInt64(double x, std::int64_t& out)
{
    // NaN and infinities have no integer value.
    if (!std::isfinite(x))
        return false;
    const double r = RoundHalfEven(x);
    // 2^63 is exact as a double; every double below it converts safely.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return false;
    // The range is inclusive of -2^63, the smallest int64, and exclusive of 2^63, which does not
    // fit.
    out = static_cast<std::int64_t>(r);
    return true;
}

// value / 10000 rounded to nearest, ties to even.
std::int64_t CurrencyToInt(std::int64_t count)
{
    // C++ division truncates toward zero and the remainder takes the sign of count. 25000 gives 2
    // (q even). 35000 gives 4 (q odd). -35000 gives q=-3, r=-5000, so -4. 12345 gives 1.
    std::int64_t q = count / 10000;
    const std::int64_t r = count % 10000;
    const std::int64_t sign = count < 0 ? -1 : 1;
    const std::int64_t ar = r < 0 ? -r : r;
    if (ar > 5000 || (ar == 5000 && (q & 1) != 0))
        q += sign;
    return q;
}

std::int32_t Low32(std::int64_t v)
{
    // Only the low 32 bits are kept, through unsigned so the wrap is defined: 2^32+5 gives 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::int32_t LeInt32(const char* p)
{
    // Each char is cast to unsigned char so that bytes of 0x80 and above do not sign-extend into
    // the result.
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = u << 8 | static_cast<unsigned char>(p[i]);
    return static_cast<std::int32_t>(u);
}

std::int64_t LeInt64(const char* p)
{
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = u << 8 | static_cast<unsigned char>(p[i]);
    return static_cast<std::int64_t>(u);
}

double LeDouble(const char* p)
{
    const auto bits = static_cast<std::uint64_t>(LeInt64(p));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void PutLe(std::string& out, std::uint64_t v, int bytes)
{
    // Low byte first: PutLe(out, 0x0102, 2) appends 02 01.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool ArrayElementSupported(TVarType t)
{
    // This set must match the element types SetVariantArray encodes; the check runs before
    // anything is written.
    switch (t) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varBoolean:
    case varByte:
    case varString:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- construction ---------------------------------------------------------------

TrsKeyWrapper::TrsKeyWrapper() = default;

TrsKeyWrapper::TrsKeyWrapper(TrsStorage* storage)
    : storage_(storage)
{
}

TrsKeyWrapper::~TrsKeyWrapper() = default;

void TrsKeyWrapper::Bind(TrsKeyValue* value, std::string_view name)
{
    // Only used when there is no storage; Current then returns this value, and KeyName returns
    // this name.
    bound_ = value;
    boundName_.assign(name);
}

TrsKeyValue* TrsKeyWrapper::Current()
{
    // With a storage, the value is found through keyIndex_ on every call and points into the
    // storage's key list; an index out of range gives null.
    if (storage_) {
        if (keyIndex_ < 0 || keyIndex_ >= storage_->KeyItemCount())
            return nullptr;
        return &storage_->keys_[static_cast<size_t>(keyIndex_)].Value;
    }
    return bound_ ? bound_ : &own_;
}

const TrsKeyValue* TrsKeyWrapper::Current() const
{
    // The const overload forwards to the non-const one so both resolve the value the same way.
    return const_cast<TrsKeyWrapper*>(this)->Current();
}

TrsKeyValue* TrsKeyWrapper::Reset(std::uint16_t kind)
{
    TrsKeyValue* v = Current();
    if (!v)
        return nullptr;
    // Data, source text and payload are all cleared, while Flags are kept. A null result makes the
    // calling writer a no-op.
    v->Data.clear();
    v->SourceText.clear();
    v->Payload.fill(0);
    v->Kind = kind;
    return v;
}

const TrsKeyValue& TrsKeyWrapper::Read() const
{
    const TrsKeyValue* v = Current();
    return v ? *v : kNoValue;
}

void TrsKeyWrapper::RaiseRead(const char* typeWord) const
{
    // The message names the key's full path and the requested type.
    RaiseStorageError(
        rsGetValueError, "Can't read value of key \"" + KeyPath() + "\" as " + typeWord + " type.");
}

// ---- readers --------------------------------------------------------------------

std::string TrsKeyWrapper::AsString() const
{
    const TrsKeyValue& v = Read();
    // Source text, when present, wins over the stored kind.
    if (!v.SourceText.empty())
        return v.SourceText;
    switch (v.Kind) {
    case kvNone:
        return {};
    case kvString:
        return v.Data;
    case kvBinary:
        // Binary values are shown as hexadecimal text.
        return BytesToHexText(v.Data);
    case kvInteger:
    case kvPointer:
        return sd::IntToStr(v.Int32At(0));
    case kvFloat:
        return sd::FloatToStr(v.Double());
    case kvCurrency:
        return sd::CurrToStr(Currency { v.Int64() });
    case kvDateTime:
        return sd::DateTimeToStr(v.Double());
    case kvBoolean:
        return sd::BoolToStr(v.Int32At(0) != 0);
    case kvPoint:
        // A point reads as "(3,-4)": x from offset 0, y from offset 4.
        return "(" + sd::IntToStr(v.Int32At(0)) + "," + sd::IntToStr(v.Int32At(4)) + ")";
    case kvInt64:
        return sd::IntToStr(v.Int64());
    default:
        RaiseRead("string");
    }
}

std::int32_t TrsKeyWrapper::AsInteger() const
{
    const TrsKeyValue& v = Read();
    // Kinds not handled here, and failed conversions, break out of the switch and raise.
    std::int64_t r = 0;
    switch (v.Kind) {
    case kvNone:
        return 0;
    case kvString:
        return sd::StrToInt(v.Data);
    case kvBinary:
        // Only exactly 4 bytes can be read as an integer.
        if (v.Data.size() == 4)
            return LeInt32(v.Data.data());
        break;
    case kvInteger:
        return v.Int32At(0);
    case kvFloat:
    case kvDateTime:
        // The value is rounded half-to-even and then cut to its low 32 bits, so 4294967297.0 gives
        // 1.
        if (RoundToInt64(v.Double(), r))
            return Low32(r);
        break;
    case kvCurrency:
        // A currency of 12.5 is stored as count 125000; it gives 12, since q=12 is even.
        return Low32(CurrencyToInt(v.Int64()));
    case kvBoolean:
        // Always 1 or 0, even though SetBoolean stores -1.
        return v.Int32At(0) != 0 ? 1 : 0;
    case kvInt64:
        return Low32(v.Int64());
    default:
        break;
    }
    RaiseRead("integer");
}

std::int64_t TrsKeyWrapper::AsInt64() const
{
    const TrsKeyValue& v = Read();
    // Date-time, boolean and pointer kinds are not converted here; they raise.
    std::int64_t r = 0;
    switch (v.Kind) {
    case kvNone:
        return 0;
    case kvString:
        return sd::StrToInt64(v.Data);
    case kvBinary:
        // Only exactly 8 bytes are read as an Int64.
        if (v.Data.size() == 8)
            return LeInt64(v.Data.data());
        break;
    case kvInteger:
        return v.Int32At(0);
    case kvFloat:
        if (RoundToInt64(v.Double(), r))
            return r;
        break;
    case kvCurrency:
        return CurrencyToInt(v.Int64());
    case kvInt64:
        return v.Int64();
    default:
        break;
    }
    RaiseRead("Int64");
}

double TrsKeyWrapper::AsFloat() const
{
    const TrsKeyValue& v = Read();
    switch (v.Kind) {
    case kvNone:
        return 0;
    case kvString:
        return sd::StrToFloat(v.Data);
    case kvBinary:
        // Eight binary bytes are taken as the bit pattern of a double.
        if (v.Data.size() == 8)
            return LeDouble(v.Data.data());
        break;
    case kvInteger:
        return v.Int32At(0);
    case kvFloat:
        return v.Double();
    case kvCurrency:
        return Currency { v.Int64() }.ToDouble();
    case kvInt64:
        return static_cast<double>(v.Int64());
    default:
        break;
    }
    RaiseRead("float");
}

TDateTime TrsKeyWrapper::AsDateTime() const
{
    const TrsKeyValue& v = Read();
    switch (v.Kind) {
    case kvNone:
        return 0;
    case kvString:
        return sd::StrToDateTime(v.Data);
    case kvBinary:
        if (v.Data.size() == 8)
            return LeDouble(v.Data.data());
        break;
    case kvInteger:
        return v.Int32At(0);
    case kvFloat:
    case kvDateTime:
        return v.Double();
    case kvInt64:
        return static_cast<double>(v.Int64());
    default:
        break;
    }
    RaiseRead("DateTime");
}

Currency TrsKeyWrapper::AsCurrency() const
{
    const TrsKeyValue& v = Read();
    // Float values are scaled by kScale, then rounded half-to-even into the count.
    std::int64_t r = 0;
    switch (v.Kind) {
    case kvNone:
        return {};
    case kvString:
        return sd::StrToCurr(v.Data);
    case kvBinary:
        if (v.Data.size() == 8)
            return Currency { LeInt64(v.Data.data()) };
        break;
    case kvInteger:
        return Currency { static_cast<std::int64_t>(v.Int32At(0)) * Currency::kScale };
    case kvFloat:
        if (RoundToInt64(v.Double() * Currency::kScale, r))
            return Currency { r };
        break;
    case kvCurrency:
        return Currency { v.Int64() };
    case kvInt64:
        // An Int64 whose scaled count would overflow raises instead of wrapping.
        if (!__builtin_mul_overflow(v.Int64(), Currency::kScale, &r))
            return Currency { r };
        break;
    default:
        break;
    }
    RaiseRead("currency");
}

bool TrsKeyWrapper::AsBoolean() const
{
    const TrsKeyValue& v = Read();
    bool b = false;
    switch (v.Kind) {
    case kvNone:
        return false;
    case kvString:
        // Text that TryStrToBool rejects raises.
        if (sd::TryStrToBool(v.Data, b))
            return b;
        break;
    case kvInteger:
    case kvBoolean:
        return v.Int32At(0) != 0;
    case kvFloat:
        return v.Double() != 0;
    case kvCurrency:
    case kvInt64:
        return v.Int64() != 0;
    default:
        break;
    }
    RaiseRead("boolean");
}

TPoint TrsKeyWrapper::AsPoint() const
{
    const TrsKeyValue& v = Read();
    // Only the point kind converts; an empty value gives the default point.
    if (v.Kind == kvNone)
        return {};
    if (v.Kind == kvPoint)
        return TPoint { v.Int32At(0), v.Int32At(4) };
    RaiseRead("point");
}

std::uintptr_t TrsKeyWrapper::AsPointer() const
{
    const TrsKeyValue& v = Read();
    switch (v.Kind) {
    case kvString:
    case kvBinary:
        // This is the address of the stored bytes, valid only while the value's Data is unchanged.
        return reinterpret_cast<std::uintptr_t>(v.Data.data());
    case kvInteger:
    case kvPointer:
        // The 32-bit value is zero-extended.
        return static_cast<std::uint32_t>(v.Int32At(0));
    default:
        RaiseRead("pointer");
    }
}

Variant TrsKeyWrapper::AsVariant() const
{
    const TrsKeyValue& v = Read();
    switch (v.Kind) {
    case kvString:
    case kvBinary:
        return Variant::String(v.Data);
    case kvInteger:
    case kvPointer:
        return Variant::Integer(v.Int32At(0));
    case kvFloat:
        return Variant::Double(v.Double());
    case kvCurrency:
        return Variant::Curr(Currency { v.Int64() });
    case kvDateTime:
        return Variant::Date(v.Double());
    case kvBoolean:
        return Variant::Boolean(v.Int32At(0) != 0);
    case kvInt64:
        return Variant::Int64(v.Int64());
    default:
        // Kinds without a variant counterpart give an empty Variant instead of raising.
        return Variant();
    }
}

std::int32_t TrsKeyWrapper::GetBinary(void* buffer, std::int32_t size) const
{
    const TrsKeyValue* v = Current();
    if (!v || !v->HoldsBytes())
        return 0;
    const auto length = static_cast<std::int32_t>(v->Data.size());
    // A size of 0 or below only queries the length.
    if (size <= 0)
        return length;
    // With 10 stored bytes and a size of 4, 4 bytes are copied and 4 is returned.
    const std::int32_t n = std::min(size, length);
    std::memcpy(buffer, v->Data.data(), static_cast<size_t>(n));
    return n;
}

std::int64_t TrsKeyWrapper::WriteToStream(TStream& stream) const
{
    const TrsKeyValue* v = Current();
    // Non-byte kinds and empty data write nothing and return 0.
    if (!v || !v->HoldsBytes() || v->Data.empty())
        return 0;
    stream.WriteBuffer(v->Data);
    return static_cast<std::int64_t>(v->Data.size());
}

std::int32_t TrsKeyWrapper::AsVariantArray(Variant& value) const
{
    const TrsKeyValue* v = Current();
    if (!v || !v->HoldsBytes() || v->Data.empty())
        return 0;
    const std::string& d = v->Data;
    size_t pos = 0;
    // need checks that n bytes remain before returning a pointer to them and advancing, so short
    // data raises instead of reading past the end.
    auto need = [&](size_t n) {
        if (d.size() - pos < n)
            RaiseRead("array");
        const char* p = d.data() + pos;
        pos += n;
        return p;
    };
    // The layout is a 4-byte count, then for each element a 4-byte type code and its data.
    const std::int32_t count = LeInt32(need(4));
    // Every element takes at least its 4-byte type code.
    if (count < 0 || static_cast<size_t>(count) > (d.size() - pos) / 4)
        RaiseRead("array");
    std::vector<Variant> elements;
    // The reserve is bounded by the check above: 20 bytes after the count allow at most 5
    // elements.
    elements.reserve(static_cast<size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t type = LeInt32(need(4));
        switch (type) {
        case varSmallint: {
            const char* p = need(2);
            // The int16 cast restores the sign: FF FF gives -1.
            const auto s = static_cast<std::int16_t>(
                static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
            elements.push_back(Variant::Integral(varSmallint, s));
            break;
        }
        case varInteger:
            elements.push_back(Variant::Integer(LeInt32(need(4))));
            break;
        case varSingle: {
            const auto bits = static_cast<std::uint32_t>(LeInt32(need(4)));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            elements.push_back(Variant::Double(f));
            break;
        }
        case varDouble:
            elements.push_back(Variant::Double(LeDouble(need(8))));
            break;
        case varCurrency:
            elements.push_back(Variant::Curr(Currency { LeInt64(need(8)) }));
            break;
        case varDate:
            elements.push_back(Variant::Date(LeDouble(need(8))));
            break;
        case varOleStr:
        case varString: {
            const std::int32_t n = LeInt32(need(4));
            // A string is its 4-byte length followed by that many bytes; a length of 0 or below
            // gives "" and consumes nothing.
            elements.push_back(Variant::String(n <= 0
                    ? std::string()
                    : std::string(need(static_cast<size_t>(n)), static_cast<size_t>(n))));
            break;
        }
        case varBoolean:
            elements.push_back(Variant::Boolean(*need(1) != 0));
            break;
        case varByte:
            elements.push_back(Variant::Integral(varByte, static_cast<unsigned char>(*need(1))));
            break;
        default:
            // An unlisted type code adds an empty Variant and consumes no further bytes.
            elements.emplace_back();
            break;
        }
    }
    value = Variant::Array(std::move(elements));
    return count;
}

// ---- writers --------------------------------------------------------------------

void TrsKeyWrapper::SetString(std::string_view value)
{
    if (TrsKeyValue* v = Reset(kvString))
        v->Data.assign(value);
}

void TrsKeyWrapper::SetInteger(std::int32_t value)
{
    if (TrsKeyValue* v = Reset(kvInteger))
        v->SetInt32At(0, value);
}

void TrsKeyWrapper::SetFloat(double value)
{
    if (TrsKeyValue* v = Reset(kvFloat))
        v->SetDouble(value);
}

void TrsKeyWrapper::SetCurrency(Currency value)
{
    if (TrsKeyValue* v = Reset(kvCurrency))
        v->SetInt64(value.count);
}

void TrsKeyWrapper::SetDateTime(TDateTime value)
{
    if (TrsKeyValue* v = Reset(kvDateTime))
        v->SetDouble(value);
}

void TrsKeyWrapper::SetBoolean(bool value)
{
    // True is stored as -1; any non-zero value reads as true.
    if (TrsKeyValue* v = Reset(kvBoolean))
        v->SetInt32At(0, value ? -1 : 0);
}

void TrsKeyWrapper::SetPoint(TPoint value)
{
    if (TrsKeyValue* v = Reset(kvPoint)) {
        v->SetInt32At(0, value.x);
        v->SetInt32At(4, value.y);
    }
}

void TrsKeyWrapper::SetInt64(std::int64_t value)
{
    if (TrsKeyValue* v = Reset(kvInt64))
        v->SetInt64(value);
}

void TrsKeyWrapper::SetPointer(std::uint32_t value)
{
    if (TrsKeyValue* v = Reset(kvPointer))
        v->SetInt32At(0, static_cast<std::int32_t>(value));
}

void TrsKeyWrapper::SetBinary(const void* buffer, std::int32_t size)
{
    // A size of 0 or below leaves an empty binary value.
    if (TrsKeyValue* v = Reset(kvBinary); v && size > 0)
        v->Data.assign(static_cast<const char*>(buffer), static_cast<size_t>(size));
}

void TrsKeyWrapper::SetFromStream(TStream& stream)
{
    // The stream is read from its start, whatever its position was, and cut to the count Read
    // returns.
    stream.SetPosition(0);
    std::string bytes(static_cast<size_t>(std::max<std::int64_t>(0, stream.Size())), '\0');
    bytes.resize(
        static_cast<size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
    if (TrsKeyValue* v = Reset(kvBinary))
        v->Data = std::move(bytes);
}

void TrsKeyWrapper::SetVariant(const Variant& value)
{
    switch (value.VarType()) {
    case varEmpty:
    case varNull:
        Reset(kvNone);
        break;
    case varSmallint:
    case varInteger:
    case varByte:
        // Small integer types all become the 32-bit integer kind.
        SetInteger(static_cast<std::int32_t>(value.IntValue()));
        break;
    case varSingle:
    case varDouble:
        SetFloat(value.RealValue());
        break;
    case varCurrency:
        SetCurrency(value.CurrValue());
        break;
    case varDate:
        SetDateTime(value.RealValue());
        break;
    case varOleStr:
    case varString:
        SetString(value.StringValue());
        break;
    case varBoolean:
        if (TrsKeyValue* v = Reset(kvBoolean))
            v->SetInt32At(0, value.BoolValue() ? 1 : 0);
        break;
    case varInt64:
        SetInt64(value.IntValue());
        break;
    default:
        // No kind holds this type; an existing value is kept rather than wiped.
        break;
    }
}

void TrsKeyWrapper::SetVariantArray(const Variant& value)
{
    auto fail = [this] {
        RaiseStorageError(
            rsSetValueError, "Can't write value of key \"" + KeyPath() + "\" as array type.");
    };
    // Validation runs before Reset, so a failure leaves the current value unchanged.
    if (!value.IsArray())
        fail();
    // Check every element before anything is replaced.
    for (const Variant& e : value.Elements())
        if (!ArrayElementSupported(e.VarType()))
            fail();
    std::string out;
    // The same layout that AsVariantArray reads: count, then type code and data for each element.
    PutLe(out, static_cast<std::uint32_t>(value.Elements().size()), 4);
    for (const Variant& e : value.Elements()) {
        PutLe(out, e.VarType(), 4);
        switch (e.VarType()) {
        case varSmallint:
            PutLe(out, static_cast<std::uint16_t>(e.IntValue()), 2);
            break;
        case varInteger:
            PutLe(out, static_cast<std::uint32_t>(e.IntValue()), 4);
            break;
        case varSingle: {
            const auto f = static_cast<float>(e.RealValue());
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            PutLe(out, bits, 4);
            break;
        }
        case varDouble:
        case varDate: {
            const double d = e.RealValue();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            PutLe(out, bits, 8);
            break;
        }
        case varCurrency:
            PutLe(out, static_cast<std::uint64_t>(e.IntValue()), 8);
            break;
        case varOleStr:
        case varString:
            PutLe(out, static_cast<std::uint32_t>(e.StringValue().size()), 4);
            out += e.StringValue();
            break;
        case varBoolean:
            out.push_back(e.BoolValue() ? 1 : 0);
            break;
        case varByte:
            out.push_back(static_cast<char>(e.IntValue()));
            break;
        default:
            break;
        }
    }
    // The value is replaced only once the whole buffer is built.
    if (TrsKeyValue* v = Reset(kvBinary))
        v->Data = std::move(out);
}

// ---- other ----------------------------------------------------------------------

void TrsKeyWrapper::FreeValue()
{
    TrsKeyValue* v = Current();
    if (!v)
        return;
    // The kind is kept. Source text is cleared so AsString does not return the old text.
    v->SourceText.clear();
    if (v->HoldsBytes())
        v->Data.clear();
    else
        v->SetInt32At(0, 0);
}

std::uint16_t TrsKeyWrapper::ValueKind() const
{
    const TrsKeyValue* v = Current();
    // A missing value reads as kind 0, and Flags below likewise read as 0.
    return v ? v->Kind : 0;
}

void TrsKeyWrapper::SetValueKind(std::uint16_t kind)
{
    if (TrsKeyValue* v = Current())
        v->Kind = kind;
}

std::uint16_t TrsKeyWrapper::Flags() const
{
    const TrsKeyValue* v = Current();
    return v ? v->Flags : 0;
}

void TrsKeyWrapper::SetFlags(std::uint16_t flags)
{
    if (TrsKeyValue* v = Current())
        v->Flags = flags;
}

std::string TrsKeyWrapper::KeyName() const
{
    // Without a storage, the name given to Bind is returned.
    if (!storage_)
        return boundName_;
    if (keyIndex_ < 0 || keyIndex_ >= storage_->KeyItemCount())
        return {};
    return storage_->GetKeyItem(keyIndex_).Name;
}

std::int32_t TrsKeyWrapper::SectionIndex() const
{
    if (!storage_ || keyIndex_ < 0 || keyIndex_ >= storage_->KeyItemCount())
        return -1;
    const std::int32_t id = storage_->GetKeyItem(keyIndex_).SectionId;
    // A SectionId of 0 means the key sits at the top level, which has no section index.
    if (id == 0)
        return -1;
    const TrsSectionItem* s = storage_->GetSectionItem(sectionIndex_);
    // The cached index is reused while its section still has the same Id; otherwise it is looked
    // up by Id and cached again.
    if (!s || s->Id != id)
        sectionIndex_ = storage_->SectionIndexOfId(id);
    return sectionIndex_;
}

std::string TrsKeyWrapper::SectionName() const
{
    const TrsSectionItem* s = storage_ ? storage_->GetSectionItem(SectionIndex()) : nullptr;
    return s ? s->Name : std::string();
}

std::string TrsKeyWrapper::SectionPath() const
{
    return storage_ ? storage_->SectionPath(SectionIndex()) : std::string();
}

std::int32_t TrsKeyWrapper::SectionLevel() const
{
    return storage_ ? storage_->SectionLevel(SectionIndex()) : 0;
}

std::string TrsKeyWrapper::KeyPath() const
{
    const std::string section = SectionPath();
    // Section "A\B" with key "K" gives "\A\B\K"; a top-level key gives "\K".
    return section.empty() ? "\\" + KeyName() : "\\" + section + "\\" + KeyName();
}

void TrsKeyWrapper::CopyValueTo(TrsKeyValue& target) const
{
    const TrsKeyValue* v = Current();
    // With no current value, the target receives a copy of the default value.
    target = v ? *v : kNoValue;
}

void TrsKeyWrapper::CopyValueFrom(const TrsKeyValue& source)
{
    if (TrsKeyValue* v = Current())
        *v = source;
}

bool TrsKeyWrapper::ValueEquals(const TrsKeyValue& other) const
{
    const TrsKeyValue& v = Read();
    // Values of different kinds are never equal, even when their contents would convert to the
    // same value.
    if (v.Kind != other.Kind)
        return false;
    switch (v.Kind) {
    case kvString:
    case kvBinary:
        return v.Data == other.Data;
    case kvInteger:
    case kvPointer:
        return v.Int32At(0) == other.Int32At(0);
    case kvFloat:
        return v.Double() == other.Double();
    case kvCurrency:
    case kvInt64:
        return v.Int64() == other.Int64();
    case kvDateTime:
        return SameDateTimeValue(v.Double(), other.Double());
    case kvBoolean:
        // Booleans compare by truth, so -1 equals 1.
        return (v.Int32At(0) != 0) == (other.Int32At(0) != 0);
    case kvPoint:
        return v.Int32At(0) == other.Int32At(0) && v.Int32At(4) == other.Int32At(4);
    default:
        // Kinds with nothing to compare count as equal.
        return true;
    }
}

TMemoryStream& TrsKeyWrapper::ScratchStream()
{
    // The stream is created on first use and kept until FreeScratchStream releases it.
    if (!scratch_)
        scratch_ = std::make_unique<TMemoryStream>();
    return *scratch_;
}

void TrsKeyWrapper::FreeScratchStream()
{
    scratch_.reset();
}
