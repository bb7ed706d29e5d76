#pragma once
// The class library's Variant, as far as the settings storage needs it: a
// value tagged with its Variant type code, or a one-dimensional array of
// Variants. The codes matter: the storage writes them into binary values.

#include "ClassLibText.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum TVarType : std::uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varVariant = 12,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varString = 256,
    varArray = 0x2000,
};

class Variant {
public:
    Variant() = default; // Unassigned (varEmpty)

    static Variant Null() { return Variant(varNull); }
    // Integral types: varSmallint, varInteger, varShortInt, varByte, varWord,
    // varLongWord, varInt64. The value is kept as given.
    static Variant Integral(TVarType type, std::int64_t value)
    {
        Variant v(type);
        v.int_ = value;
        return v;
    }
    static Variant Integer(std::int32_t value) { return Integral(varInteger, value); }
    static Variant Int64(std::int64_t value) { return Integral(varInt64, value); }
    static Variant Boolean(bool value) { return Integral(varBoolean, value ? 1 : 0); }
    static Variant Curr(Currency value) { return Integral(varCurrency, value.count); }
    // varSingle, varDouble or varDate.
    static Variant Real(TVarType type, double value)
    {
        Variant v(type);
        v.real_ = value;
        return v;
    }
    static Variant Double(double value) { return Real(varDouble, value); }
    static Variant Date(TDateTime value) { return Real(varDate, value); }
    // varString or varOleStr; bytes as given (UTF-8 in this system).
    static Variant String(std::string value, TVarType type = varString)
    {
        Variant v(type);
        v.text_ = std::move(value);
        return v;
    }
    // A one-dimensional array with bounds 0..size-1 (type varArray | varVariant).
    static Variant Array(std::vector<Variant> elements)
    {
        Variant v(static_cast<TVarType>(varArray | varVariant));
        v.elements_ = std::move(elements);
        return v;
    }

    TVarType VarType() const { return type_; }
    bool IsEmpty() const { return type_ == varEmpty; }
    bool IsArray() const { return (type_ & varArray) != 0; }

    // The stored value of an integral, boolean (0/1) or currency (count) Variant.
    std::int64_t IntValue() const { return int_; }
    // The stored value of a single, double or date Variant.
    double RealValue() const { return real_; }
    const std::string& StringValue() const { return text_; }
    bool BoolValue() const { return int_ != 0; }
    Currency CurrValue() const { return Currency { int_ }; }
    const std::vector<Variant>& Elements() const { return elements_; }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    explicit Variant(TVarType type)
        : type_(type)
    {
    }

    TVarType type_ = varEmpty;
    std::int64_t int_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<Variant> elements_;
};
