// The property conversion between widgets and stored values.
#include "rsPropValues.h"

#include "storage/core/StringListText.h"
#include "storage/core/rsUtils.h"

#include "platform/core/ClassLibText.h"
#include "platform/core/Exception.h"
#include "platform/core/QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace {

// ---- names --------------------------------------------------------------------

bool SameText(std::string_view a, const char* b)
{
    // Adapts the case-blind SameName to the C-string tables and literal names below, so
    // "itemindex" matches as well as "ItemIndex".
    return SameName(a, b);
}

// The object named `name` among the descendants of `root`: an exact match
// first, then one that differs only in ASCII letter case.
QObject* FindComponent(QObject* root, std::string_view name)
{
    // A null root or an empty name finds nothing; otherwise the empty part of a path such as
    // "A..B" would match the first child whose objectName was never set, since Qt leaves it empty.
    if (!root || name.empty())
        return nullptr;
    // findChildren walks the whole subtree, so a part reaches a widget at any depth below root.
    // Both passes scan the same list, so an exact match wins even when a case-only match comes
    // earlier.
    const QList<QObject*> all = root->findChildren<QObject*>();
    const QString exact = sd::ToQ(name);
    for (QObject* o : all)
        if (o->objectName() == exact)
            return o;
    // When two names differ from the wanted one only in case, the one earlier in findChildren
    // order is taken.
    for (QObject* o : all)
        if (SameName(sd::FromQ(o->objectName()), name))
            return o;
    return nullptr;
}

// The property of that name, exact first, then without regard to case.
QMetaProperty FindProperty(const QObject* object, std::string_view name)
{
    const QMetaObject* meta = object->metaObject();
    // indexOfProperty also sees inherited properties, and the loop below covers the same inherited
    // range when the case differs.
    const int exact = meta->indexOfProperty(std::string(name).c_str());
    if (exact >= 0)
        return meta->property(exact);
    for (int i = 0; i < meta->propertyCount(); ++i)
        if (SameName(meta->property(i).name(), name))
            return meta->property(i);
    return {};
}

bool HoldsObject(const QMetaProperty& p)
{
    // Properties of this kind are stored as object references, and inside a path they are entered
    // as the next object.
    return p.metaType().flags() & QMetaType::PointerToQObject;
}

// ---- sets and enumerations ------------------------------------------------------

// "[a,b]": the names of the members whose bits are set, in member order.
template <class NameOf> std::string SetToText(std::uint32_t bits, int count, NameOf nameOf)
{
    // The text starts as "[", so size() > 1 means a name is already written and a comma is due.
    // For names a, b, c and bits 5 the result is "[a,c]"; bits 0 gives "[]".
    std::string text = "[";
    // Only bits 0 to 30 are named, which matches the ordinal range that SetFromValue accepts.
    for (int i = 0; i < count && i < 31; ++i) {
        if (!(bits & (1u << i)))
            continue;
        if (text.size() > 1)
            text += ',';
        text += nameOf(i);
    }
    return text + "]";
}

// The member bits of a set value: an integer key is the bits themselves;
// a text holds member names, with or without the brackets. Nothing when a
// name is no member.
template <class OrdinalOf>
std::optional<std::uint32_t> SetFromValue(const TrsKeyWrapper& value, OrdinalOf ordinalOf)
{
    // An integer key is the bit mask itself: for font styles a stored 3 means fsBold and fsItalic.
    if (value.ValueKind() == kvInteger)
        return static_cast<std::uint32_t>(value.AsInteger());
    std::string text = value.AsString();
    std::string_view rest = text;
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    };
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '[')
        rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == ']')
        rest.remove_suffix(1);
    std::uint32_t bits = 0;
    // Only the loop test and each name are trimmed. Example: " fsBold , fsItalic " gives ordinal
    // 0, then 1, so bits is 3. "[]" gives 0, which clears every member.
    while (!trim(rest).empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = trim(rest.substr(0, comma));
        const int ordinal = ordinalOf(name);
        // An unknown name, or an empty field as in ",a", rejects the whole text, and the caller
        // leaves the property unchanged. Ordinals above 30 are refused so the shift stays below 32
        // bits.
        if (ordinal < 0 || ordinal > 30)
            return std::nullopt;
        bits |= 1u << ordinal;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return bits;
}

// A boolean from its name; other kinds convert as the wrapper does.
std::optional<bool> BoolFromValue(const TrsKeyWrapper& value)
{
    if (value.ValueKind() != kvString)
        return value.AsBoolean();
    bool b = false;
    // When TryStrToBool rejects the text, nothing is returned, so the property keeps its value
    // rather than becoming false.
    if (sd::TryStrToBool(value.AsString(), b))
        return b;
    return std::nullopt;
}

// ---- string lists ----------------------------------------------------------------

std::vector<std::string> ToLines(const QStringList& list)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(list.size()));
    for (const QString& s : list)
        lines.push_back(sd::FromQ(s));
    return lines;
}

QStringList ToQLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& s : lines)
        list.push_back(sd::ToQ(s));
    return list;
}

// A memo's lines: none for an empty text, else its text split at line ends.
QStringList MemoLines(const QString& text)
{
    // An empty memo gives no lines rather than one empty line. split keeps empty parts, so "a\n"
    // gives two lines: "a" and "".
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList ItemTexts(const QComboBox& combo)
{
    QStringList list;
    for (int i = 0; i < combo.count(); ++i)
        list.push_back(combo.itemText(i));
    return list;
}

QStringList ItemTexts(const QListWidget& listWidget)
{
    QStringList list;
    for (int i = 0; i < listWidget.count(); ++i)
        list.push_back(listWidget.item(i)->text());
    return list;
}

QStringList LinesFromValue(const TrsKeyWrapper& value)
{
    return ToQLines(sd::SplitStringListText(value.AsString()));
}

void SetLinesValue(TrsKeyWrapper& value, const QStringList& lines)
{
    value.SetString(sd::JoinStringListText(ToLines(lines)));
}

// ---- object references ---------------------------------------------------------

// Its objectName; "Window.Name" for an object of another window than `form`.
std::string ReferenceText(const QObject* object, const QWidget* form)
{
    // A null reference saves as the empty text. FindComponent rejects an empty name, so a load of
    // that text leaves the property unchanged.
    if (!object)
        return {};
    // window starts as the object itself, so an object with no window among its ancestors also
    // gets its bare name.
    const QObject* window = object;
    for (const QObject* o = object; o; o = o->parent())
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) {
            window = o;
            break;
        }
    const std::string name = sd::FromQ(object->objectName());
    if (window == form || window == object)
        return name;
    // A button "ok" in a top-level window named "Dialog", seen from another form, gives
    // "Dialog.ok".
    return sd::FromQ(window->objectName()) + "." + name;
}

// The object a reference names: a plain name among the form's objects;
// "Window.Name" in the top-level window of that exact name.
QObject* FindReference(QWidget* form, const std::string& text)
{
    const size_t dot = text.find('.');
    // Only the first dot splits, so "Dialog.Panel.ok" looks in Dialog for a component literally
    // named "Panel.ok".
    if (dot == std::string::npos)
        return FindComponent(form, text);
    const QString windowName = sd::ToQ(std::string_view(text).substr(0, dot));
    // The window name must match exactly, unlike the component name after it. Only the first
    // top-level widget with that name is searched.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == windowName)
            return FindComponent(w, std::string_view(text).substr(dot + 1));
    return nullptr;
}

// ---- fonts --------------------------------------------------------------------

enum class FontField { Charset, Color, Height, Name, Orientation, Pitch, Size, Style };

// The order must follow FontField, because FontFieldNamed casts the table index straight to the
// enumerator.
constexpr std::array<const char*, 8> kFontFieldNames
    = { "Charset", "Color", "Height", "Name", "Orientation", "Pitch", "Size", "Style" };
constexpr std::array<const char*, 3> kPitchNames = { "fpDefault", "fpVariable", "fpFixed" };
// Index i is style bit 1 << i: bold 1, italic 2, underline 4, strikeout 8.
constexpr std::array<const char*, 4> kStyleNames
    = { "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut" };
// The system's default character set.
constexpr int kDefaultCharset = 1;

std::optional<FontField> FontFieldNamed(std::string_view name)
{
    for (size_t i = 0; i < kFontFieldNames.size(); ++i)
        if (SameText(name, kFontFieldNames[i]))
            return static_cast<FontField>(i);
    return std::nullopt;
}

template <size_t N> int IndexOfName(const std::array<const char*, N>& names, std::string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (SameText(name, names[i]))
            return static_cast<int>(i);
    return -1;
}

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    // Half of c is added or subtracted before the truncating division. MulDiv(10, 72, 96) = 768 /
    // 96 = 8, with 7.5 rounded up. MulDiv(-12, 96, 72) = -1188 / 72 = -16.
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// Font heights and sizes relate at a fixed 96 pixels per inch, so a file
// reads the same on every machine.
constexpr int kFontDpi = 96;
// The largest font size or height taken from a stored value.
constexpr int kLargestFont = 4096;

int FontPointSize(const QFont& font)
{
    // A font sized in pixels reports pointSize() -1, so its pixel size is converted: 16 px gives
    // 12 pt. A font with neither size gives 0.
    if (font.pointSize() > 0)
        return font.pointSize();
    return font.pixelSize() > 0 ? MulDiv(font.pixelSize(), 72, kFontDpi) : 0;
}

int IntProperty(const QObject& o, const char* name, int fallback)
{
    // A dynamic property that was never set reads as an invalid QVariant, so the fallback is used.
    const QVariant v = o.property(name);
    return v.isValid() ? v.toInt() : fallback;
}

std::int32_t ToTColor(const QColor& c)
{
    // Red goes in the low byte, green in the next and blue in the third: pure red is 255 and pure
    // blue is 16711680.
    return static_cast<std::int32_t>(c.red() | c.green() << 8 | c.blue() << 16);
}

void ReadFontField(const QWidget& w, FontField field, TrsKeyWrapper& value)
{
    const QFont font = w.font();
    switch (field) {
    case FontField::Charset:
        // Charset, orientation, pitch and a system colour have no field in QFont or the palette,
        // so they are kept as dynamic properties on the widget.
        value.SetInteger(IntProperty(w, sd::kFontCharsetProperty, kDefaultCharset));
        break;
    case FontField::Color: {
        // A set system-colour property takes precedence over the palette. WriteFontField puts only
        // negative colours there and clears it for other colours.
        const QVariant system = w.property(sd::kFontSystemColorProperty);
        value.SetInteger(
            system.isValid() ? system.toInt() : ToTColor(w.palette().color(w.foregroundRole())));
        break;
    }
    case FontField::Height:
        // Height is the pixel height at 96 dpi, negated: 9 pt gives -12, and a font with no size
        // gives 0.
        value.SetInteger(-MulDiv(FontPointSize(font), kFontDpi, 72));
        break;
    case FontField::Name:
        value.SetString(sd::FromQ(font.family()));
        break;
    case FontField::Orientation:
        value.SetInteger(IntProperty(w, sd::kFontOrientationProperty, 0));
        break;
    case FontField::Pitch: {
        const int pitch = IntProperty(w, sd::kFontPitchProperty, 0);
        value.SetString(kPitchNames[static_cast<size_t>(std::clamp(pitch, 0, 2))]);
        break;
    }
    case FontField::Size:
        value.SetInteger(FontPointSize(font));
        break;
    case FontField::Style: {
        // The bits follow kStyleNames: a bold, underlined font gives 5, which is stored as
        // "[fsBold,fsUnderline]".
        const std::uint32_t bits = (font.bold() ? 1u : 0u) | (font.italic() ? 2u : 0u)
            | (font.underline() ? 4u : 0u) | (font.strikeOut() ? 8u : 0u);
        value.SetString(
            SetToText(bits, 4, [](int i) { return kStyleNames[static_cast<size_t>(i)]; }));
        break;
    }
    }
}

void WriteFontField(QWidget& w, FontField field, const TrsKeyWrapper& value)
{
    // The font is edited as a copy and set back once at the end. The cases that return early never
    // reach setFont, so the widget's font stays as it was.
    QFont font = w.font();
    switch (field) {
    case FontField::Charset:
        w.setProperty(sd::kFontCharsetProperty, value.AsInteger());
        return;
    case FontField::Orientation:
        w.setProperty(sd::kFontOrientationProperty, value.AsInteger());
        return;
    case FontField::Color: {
        const std::int32_t color = value.AsInteger();
        // A negative value is kept as given in the system-colour property, and the palette is left
        // alone.
        if (color < 0) {
            w.setProperty(sd::kFontSystemColorProperty, color);
            return;
        }
        // Setting an invalid QVariant removes the dynamic property, so later reads use the palette
        // colour again.
        w.setProperty(sd::kFontSystemColorProperty, QVariant());
        QPalette palette = w.palette();
        palette.setColor(
            w.foregroundRole(), QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
        w.setPalette(palette);
        return;
    }
    case FontField::Height: {
        // A stored number: held to what a font can be before any sum.
        const std::int64_t height = value.AsInteger();
        const int magnitude
            = static_cast<int>(std::min<std::int64_t>(height < 0 ? -height : height, kLargestFont));
        // A negative height becomes points from pixels, so -12 gives 9 pt, with at least 1. A
        // positive height is a pixel size. Zero leaves the size alone.
        if (height < 0)
            font.setPointSize(std::max(MulDiv(magnitude, 72, kFontDpi), 1));
        else if (height > 0)
            font.setPixelSize(magnitude);
        break;
    }
    case FontField::Name:
        font.setFamily(sd::ToQ(value.AsString()));
        break;
    case FontField::Pitch: {
        const int pitch = IndexOfName(kPitchNames, value.AsString());
        if (pitch < 0)
            return;
        w.setProperty(sd::kFontPitchProperty, pitch);
        // Only fpFixed turns fixed pitch on; fpDefault and fpVariable turn it off.
        font.setFixedPitch(pitch == 2);
        break;
    }
    case FontField::Size: {
        // Values above 4096 are cut to 4096. Zero or a negative value leaves the font's size
        // unchanged.
        const int size = std::min(value.AsInteger(), kLargestFont);
        if (size > 0)
            font.setPointSize(size);
        break;
    }
    case FontField::Style: {
        const auto bits
            = SetFromValue(value, [](std::string_view n) { return IndexOfName(kStyleNames, n); });
        // An unknown style name leaves the font unchanged, while "[]" clears all four styles.
        if (!bits)
            return;
        font.setBold(*bits & 1u);
        font.setItalic(*bits & 2u);
        font.setUnderline(*bits & 4u);
        font.setStrikeOut(*bits & 8u);
        break;
    }
    }
    w.setFont(font);
}

// ---- Qt properties ----------------------------------------------------------------

// The flag enumerators in declaration order, each standing for one member.
std::uint32_t FlagBitsOf(const QMetaEnum& e, int value)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < e.keyCount() && i < 31; ++i) {
        const int v = e.value(i);
        // An enumerator is listed only when all of its bits are set, and zero-valued enumerators
        // never are. With keys A=1, B=2 and AB=3, the value 3 marks all three, and the write ORs
        // them back to 3.
        if (v != 0 && (value & v) == v)
            bits |= 1u << i;
    }
    return bits;
}

// How a property of a plain Qt type is stored.
enum class Stored { None, Boolean, Integer, Int64, Float, Text, Bytes, Lines };

Stored StoredAs(const QMetaProperty& p)
{
    // Enumerations and object-valued properties are handled before this switch is consulted.
    switch (p.metaType().id()) {
    case QMetaType::Bool:
        return Stored::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
        return Stored::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Stored::Int64;
    case QMetaType::Double:
    case QMetaType::Float:
        return Stored::Float;
    case QMetaType::QString:
        return Stored::Text;
    case QMetaType::QByteArray:
        return Stored::Bytes;
    case QMetaType::QStringList:
        return Stored::Lines;
    default:
        return Stored::None;
    }
}

// The index of the enumerator of that name (any letter case), or -1.
int EnumeratorNamed(const QMetaEnum& e, std::string_view name)
{
    for (int i = 0; i < e.keyCount(); ++i)
        if (SameName(e.key(i), name))
            return i;
    return -1;
}

bool ReadMetaProperty(
    const QObject& object, const QMetaProperty& p, const QWidget* form, TrsKeyWrapper& value)
{
    // An invalid property means FindProperty found none. Returning false makes the path count as
    // resolving to nothing.
    if (!p.isValid() || !p.isReadable())
        return false;
    const QVariant v = p.read(&object);
    // Enumerations are tested first, so they are stored by name rather than as integers.
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        const int n = v.toInt();
        if (e.isFlag()) {
            value.SetString(
                SetToText(FlagBitsOf(e, n), e.keyCount(), [&e](int i) { return e.key(i); }));
        } else {
            // valueToKey gives null for a value that has no enumerator, and that value is stored
            // as the empty text.
            const char* key = e.valueToKey(n);
            value.SetString(key ? key : "");
        }
        return true;
    }
    if (HoldsObject(p)) {
        value.SetString(ReferenceText(v.value<QObject*>(), form));
        return true;
    }
    switch (StoredAs(p)) {
    case Stored::Boolean:
        value.SetString(sd::BoolToStr(v.toBool()));
        return true;
    case Stored::Integer:
        value.SetInteger(v.toInt());
        return true;
    case Stored::Int64:
        value.SetInt64(v.toLongLong());
        return true;
    case Stored::Float:
        value.SetFloat(v.toDouble());
        return true;
    case Stored::Text:
        value.SetString(sd::FromQ(v.toString()));
        return true;
    case Stored::Bytes: {
        const QByteArray bytes = v.toByteArray();
        // The size is passed explicitly, so bytes after an embedded zero are kept.
        value.SetString(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        return true;
    }
    case Stored::Lines:
        SetLinesValue(value, v.toStringList());
        return true;
    case Stored::None:
        break;
    }
    return false;
}

bool WriteMetaProperty(
    QObject& object, const QMetaProperty& p, QWidget* form, const TrsKeyWrapper& value)
{
    // A read-only property reports false, so a load treats the path like one that resolves to
    // nothing.
    if (!p.isValid() || !p.isWritable())
        return false;
    QVariant v;
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        if (e.isFlag()) {
            const auto bits = SetFromValue(
                value, [&e](std::string_view name) { return EnumeratorNamed(e, name); });
            // An unknown member name returns true without writing: the line counts as handled, and
            // the property keeps its value.
            if (!bits)
                return true;
            int flags = 0;
            for (int i = 0; i < e.keyCount() && i < 31; ++i)
                if (*bits & (1u << i))
                    flags |= e.value(i);
            v = flags;
        } else {
            const int index = EnumeratorNamed(e, value.AsString());
            if (index < 0)
                return true;
            v = e.value(index);
        }
        p.write(&object, v);
        return true;
    }
    if (HoldsObject(p)) {
        // A reference that finds nothing writes nothing but still reports success.
        if (QObject* target = FindReference(form, value.AsString()))
            p.write(&object, QVariant::fromValue(target));
        return true;
    }
    switch (StoredAs(p)) {
    case Stored::Boolean: {
        const std::optional<bool> b = BoolFromValue(value);
        if (!b)
            return true;
        v = *b;
        break;
    }
    case Stored::Integer:
        v = value.AsInteger();
        break;
    case Stored::Int64:
        v = static_cast<qlonglong>(value.AsInt64());
        break;
    case Stored::Float:
        v = value.AsFloat();
        break;
    case Stored::Text:
        v = sd::ToQ(value.AsString());
        break;
    case Stored::Bytes: {
        const std::string s = value.AsString();
        v = QByteArray(s.data(), static_cast<qsizetype>(s.size()));
        break;
    }
    case Stored::Lines:
        v = LinesFromValue(value);
        break;
    case Stored::None:
        return false;
    }
    p.write(&object, v);
    return true;
}

// The class library's names Qt spells otherwise. Each returns nothing when
// the name or the object is not one of its own.
std::optional<bool> ReadMapped(
    QObject& object, std::string_view name, const QWidget* form, TrsKeyWrapper& value)
{
    // "Lines" applies to plain-text and rich-text edits and "Items" to combo boxes; a list widget
    // answers to either name.
    if (SameText(name, "Lines") || SameText(name, "Items")) {
        const bool lines = SameText(name, "Lines");
        if (auto* memo = qobject_cast<QPlainTextEdit*>(&object); memo && lines)
            SetLinesValue(value, MemoLines(memo->toPlainText()));
        else if (auto* rich = qobject_cast<QTextEdit*>(&object); rich && lines)
            SetLinesValue(value, MemoLines(rich->toPlainText()));
        else if (auto* combo = qobject_cast<QComboBox*>(&object); combo && !lines)
            SetLinesValue(value, ItemTexts(*combo));
        else if (auto* list = qobject_cast<QListWidget*>(&object))
            SetLinesValue(value, ItemTexts(*list));
        else
            return std::nullopt;
        return true;
    }
    if (SameText(name, "ItemIndex")) {
        if (auto* combo = qobject_cast<QComboBox*>(&object))
            value.SetInteger(combo->currentIndex());
        else if (auto* list = qobject_cast<QListWidget*>(&object))
            value.SetInteger(list->currentRow());
        else
            return std::nullopt;
        return true;
    }
    if (SameText(name, "ActivePage")) {
        if (auto* tabs = qobject_cast<QTabWidget*>(&object))
            value.SetString(ReferenceText(tabs->currentWidget(), form));
        else if (auto* stack = qobject_cast<QStackedWidget*>(&object))
            value.SetString(ReferenceText(stack->currentWidget(), form));
        else
            return std::nullopt;
        return true;
    }
    return std::nullopt;
}

std::optional<bool> WriteMapped(
    QObject& object, std::string_view name, QWidget* form, const TrsKeyWrapper& value)
{
    if (SameText(name, "Lines") || SameText(name, "Items")) {
        const bool lines = SameText(name, "Lines");
        if (auto* memo = qobject_cast<QPlainTextEdit*>(&object); memo && lines) {
            // The lines are joined with "\n", the separator MemoLines splits at. A rich-text edit
            // receives plain text.
            memo->setPlainText(LinesFromValue(value).join(QLatin1Char('\n')));
        } else if (auto* rich = qobject_cast<QTextEdit*>(&object); rich && lines) {
            rich->setPlainText(LinesFromValue(value).join(QLatin1Char('\n')));
        } else if (auto* combo = qobject_cast<QComboBox*>(&object); combo && !lines) {
            // The selection stays where it was while that item still exists.
            const int index = combo->currentIndex();
            combo->clear();
            combo->addItems(LinesFromValue(value));
            combo->setCurrentIndex(index < combo->count() ? index : -1);
        } else if (auto* list = qobject_cast<QListWidget*>(&object)) {
            const int row = list->currentRow();
            list->clear();
            list->addItems(LinesFromValue(value));
            list->setCurrentRow(row < list->count() ? row : -1);
        } else {
            return std::nullopt;
        }
        return true;
    }
    if (SameText(name, "ItemIndex")) {
        if (auto* combo = qobject_cast<QComboBox*>(&object))
            combo->setCurrentIndex(value.AsInteger());
        else if (auto* list = qobject_cast<QListWidget*>(&object))
            list->setCurrentRow(value.AsInteger());
        else
            return std::nullopt;
        return true;
    }
    if (SameText(name, "ActivePage")) {
        auto* tabs = qobject_cast<QTabWidget*>(&object);
        auto* stack = qobject_cast<QStackedWidget*>(&object);
        if (!tabs && !stack)
            return std::nullopt;
        auto* page = qobject_cast<QWidget*>(FindReference(form, value.AsString()));
        // The page must belong to this widget. A page found elsewhere, or not found at all, leaves
        // the current page unchanged, and the result is still true.
        if (page && tabs && tabs->indexOf(page) >= 0)
            tabs->setCurrentWidget(page);
        else if (page && stack && stack->indexOf(page) >= 0)
            stack->setCurrentWidget(page);
        return true;
    }
    return std::nullopt;
}

} // namespace

// ---- window placement ------------------------------------------------------------

// The window's frame rectangle in its normal state.
QRect NormalFrame(const QWidget& form)
{
    const QRect frame = form.frameGeometry();
    const QRect client = form.geometry();
    // While the window is minimized, maximized or full screen, Qt's normal geometry is used if it
    // is valid; otherwise the current client area is used.
    const QRect normal
        = form.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)
            && form.normalGeometry().isValid()
        ? form.normalGeometry()
        : client;
    // Example: frame (0,0)-(809,629) around client (4,30)-(805,625) gives margins -4, -30, +4, +4,
    // so a client rectangle starting at (100,100) becomes a frame starting at (96,70).
    return normal.adjusted(frame.left() - client.left(), frame.top() - client.top(),
        frame.right() - client.right(), frame.bottom() - client.bottom());
}

// A rectangle that lies on no screen is moved onto the nearest one (and cut
// to fit), as restoring a placement on the desktop does.
QRect KeptOnScreen(QRect rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return rect;
    QScreen* nearest = nullptr;
    long long best = 0;
    for (QScreen* s : screens) {
        const QRect area = s->availableGeometry();
        // A rectangle that touches any screen's available area, even partly, is kept unchanged.
        if (area.intersects(rect))
            return rect;
        const QPoint d = area.center() - rect.center();
        const long long distance
            = static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y();
        if (!nearest || distance < best) {
            nearest = s;
            best = distance;
        }
    }
    const QRect area = nearest->availableGeometry();
    rect.setSize(rect.size().boundedTo(area.size()));
    // QRect's right edge is left + width - 1, hence the +1. On an area spanning 0..1919, a window
    // 800 wide at left 3000 moves to 1120. Shrinking the size first keeps the clamp bounds
    // ordered.
    rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() - rect.width() + 1));
    rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() - rect.height() + 1));
    return rect;
}

std::vector<std::string> SplitPlacementFields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // Every comma starts a field, and empty fields are kept: "" gives one field and "1,2,"
        // gives three.
        fields.push_back(
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return fields;
        from = comma + 1;
    }
}

// ---- collections -------------------------------------------------------------------

QHeaderView* ColumnHeader(QObject* object)
{
    // Only table and tree widgets have a column header; ResolvePropertyPath relies on this to
    // accept a "Columns" part.
    if (auto* table = qobject_cast<QTableWidget*>(object))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeWidget*>(object))
        return tree->header();
    return nullptr;
}

int CollectionCount(QObject& collection)
{
    if (auto* table = qobject_cast<QTableWidget*>(&collection))
        return table->columnCount();
    if (auto* tree = qobject_cast<QTreeWidget*>(&collection))
        return tree->columnCount();
    return 0;
}

void SetCollectionCount(QObject& collection, int count)
{
    if (auto* table = qobject_cast<QTableWidget*>(&collection))
        table->setColumnCount(count);
    else if (auto* tree = qobject_cast<QTreeWidget*>(&collection))
        tree->setColumnCount(count);
}

std::optional<std::string> ReadCollectionItem(
    QObject& collection, int index, std::string_view property)
{
    auto* table = qobject_cast<QTableWidget*>(&collection);
    auto* tree = qobject_cast<QTreeWidget*>(&collection);
    // Objects that are neither a table nor a tree, and out-of-range indexes, read as nothing.
    if ((!table && !tree) || index < 0 || index >= CollectionCount(collection))
        return std::nullopt;
    if (SameText(property, "Width"))
        return sd::IntToStr(table ? table->columnWidth(index) : tree->columnWidth(index));
    if (SameText(property, "Caption")) {
        if (table) {
            const QTableWidgetItem* item = table->horizontalHeaderItem(index);
            // A table column without a header item reads as the empty caption.
            return item ? sd::FromQ(item->text()) : std::string();
        }
        return sd::FromQ(tree->headerItem()->text(index));
    }
    return std::nullopt;
}

bool WriteCollectionItem(
    QObject& collection, int index, std::string_view property, const std::string& text)
{
    auto* table = qobject_cast<QTableWidget*>(&collection);
    auto* tree = qobject_cast<QTreeWidget*>(&collection);
    if ((!table && !tree) || index < 0 || index >= CollectionCount(collection))
        return false;
    if (SameText(property, "Width")) {
        // A negative width becomes 0, and larger values are held to QWIDGETSIZE_MAX.
        const int width = std::clamp(sd::StrToInt(text), 0, QWIDGETSIZE_MAX);
        table ? table->setColumnWidth(index, width) : tree->setColumnWidth(index, width);
        return true;
    }
    if (SameText(property, "Caption")) {
        if (table)
            table->setHorizontalHeaderItem(index, new QTableWidgetItem(sd::ToQ(text)));
        else
            tree->headerItem()->setText(index, sd::ToQ(text));
        return true;
    }
    return false;
}

std::optional<TrsPropertyTarget> ResolvePropertyPath(QObject* owner, const std::string& path)
{
    if (!owner)
        return std::nullopt;
    TrsPropertyTarget target { owner, path, false };
    std::string_view rest = path;
    // Parts are consumed only until a Font or Columns part is reached; everything after it, dots
    // included, becomes the property name.
    for (size_t dot = rest.find('.');
         dot != std::string_view::npos && !target.font && !target.collection;
         dot = rest.find('.')) {
        const std::string_view part = rest.substr(0, dot);
        const QMetaProperty held = FindProperty(target.object, part);
        // An object-valued property is tried before a child of the same name. A null reference
        // does not count, so the later cases are still tried.
        if (held.isValid() && HoldsObject(held) && held.read(target.object).value<QObject*>()) {
            target.object = held.read(target.object).value<QObject*>();
        } else if (SameText(part, "Columns") && ColumnHeader(target.object)) {
            target.collection = true;
        } else if (SameText(part, "Font") && target.object->isWidgetType()) {
            target.font = true;
        } else if (QObject* child = FindComponent(target.object, part)) {
            target.object = child;
        } else {
            // An unknown part stops the walk and stays in the name, so the name keeps a dot and
            // matches no property later.
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    // "Grid.Columns.Width" ends as a collection target named "Width"; "Edit1.Font.Size" ends as a
    // font target named "Size".
    target.name.assign(rest);
    // A bare name that is no property of the owner may name a component.
    if (target.object == owner && !target.font && !target.collection && rest == path
        && rest.find('.') == std::string_view::npos && !FindProperty(owner, rest).isValid()) {
        if (QObject* component = FindComponent(owner, rest)) {
            target.object = component;
            // The component becomes the target with no property name; ReadPropertyValue and
            // WritePropertyValue return false for such a target.
            target.name.clear();
        }
    }
    return target;
}

bool ReadPropertyValue(const TrsPropertyTarget& target, const QWidget* form, TrsKeyWrapper& value)
{
    if (!target.object || target.name.empty())
        return false;
    QObject& object = *target.object;
    if (target.font) {
        const std::optional<FontField> field = FontFieldNamed(target.name);
        if (!field)
            return false;
        // The cast is sound because ResolvePropertyPath enters Font only on widgets.
        ReadFontField(static_cast<const QWidget&>(object), *field, value);
        return true;
    }
    // Mapped names come first; only a name or class that ReadMapped does not recognise falls
    // through to the Qt property.
    if (const std::optional<bool> mapped = ReadMapped(object, target.name, form, value))
        return *mapped;
    return ReadMetaProperty(object, FindProperty(&object, target.name), form, value);
}

bool WritePropertyValue(const TrsPropertyTarget& target, QWidget* form, const TrsKeyWrapper& value)
{
    if (!target.object || target.name.empty())
        return false;
    QObject& object = *target.object;
    if (target.font) {
        const std::optional<FontField> field = FontFieldNamed(target.name);
        if (!field)
            return false;
        WriteFontField(static_cast<QWidget&>(object), *field, value);
        return true;
    }
    // The same order as in reading, so a value is written back to the place it was read from.
    if (const std::optional<bool> mapped = WriteMapped(object, target.name, form, value))
        return *mapped;
    return WriteMetaProperty(object, FindProperty(&object, target.name), form, value);
}
