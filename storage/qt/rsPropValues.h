#pragma once
// rsPropValues: the conversion between widget properties and stored values,
// shared by the property saver and the programs' option dialogs.
//
// A property path ("Component.Property", "Form.Component.Font.Size") is
// resolved below a form by objectName (exact first, then ignoring ASCII
// case) and by Qt property names (ASCII case ignored). The class library's
// names that Qt spells otherwise are mapped here: "Lines" (plain and rich
// text edits, list widgets), "Items" (combo boxes, list widgets),
// "ItemIndex" (combo boxes, list widgets), "ActivePage" (tab and stacked
// widgets, by the page's objectName) and the fields of "Font" (Charset,
// Color, Height, Name, Orientation, Pitch, Size, Style). Other properties go
// through Qt's meta-object system: booleans, integers, Int64, floats, texts,
// byte arrays, string lists, enumerations and flag sets (by their names),
// and object references (by objectName below the form).
//
// Reading fills a key value with the property's value; writing converts a
// key value to the property's type. A value that is no value of its
// property raises EConvertError (the library's conversion error); a path
// that names nothing storable gives false. GUI thread only.

#include "storage/core/TrsKeyWrapper.h"

#include <QRect>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

// What a path resolves to: a property of an object, a field of a widget's
// font, or the property of each item of a collection.
struct TrsPropertyTarget {
    QObject* object = nullptr;
    std::string name; // the property; empty for the object itself
    bool font = false;
    bool collection = false; // object holds the collection, name is the items' property
};

// Resolves path below owner; a bare name that is no property of the owner
// may name a component (name then empty). Nothing without an owner.
std::optional<TrsPropertyTarget> ResolvePropertyPath(QObject* owner, const std::string& path);

// The target's value into value; false when the target has no value that
// can be stored. form: the window whose components references name.
bool ReadPropertyValue(const TrsPropertyTarget& target, const QWidget* form, TrsKeyWrapper& value);
// value into the target; false when the target cannot take a stored value.
bool WritePropertyValue(const TrsPropertyTarget& target, QWidget* form, const TrsKeyWrapper& value);

namespace sd {
// Dynamic properties that keep the font fields Qt has no place for; the
// quote frames read them from the font labels.
inline constexpr char kFontCharsetProperty[] = "sdFontCharset"; // int, 1 when unset
inline constexpr char kFontOrientationProperty[]
    = "sdFontOrientation"; // tenths of degrees, 0 when unset
inline constexpr char kFontPitchProperty[] = "sdFontPitch"; // 0 default, 1 variable, 2 fixed
// A system colour (negative) given as the font colour; the palette keeps its colour.
inline constexpr char kFontSystemColorProperty[] = "sdFontSystemColor";
} // namespace sd

// ---- collections -------------------------------------------------------------
// The collections here are the columns of a QTableWidget or a QTreeWidget
// ("Grid.Columns.Width"); their items' properties are "Width" (pixels) and
// "Caption" (the header text).
class QHeaderView;
// The column header of a widget that holds columns; nullptr for others.
QHeaderView* ColumnHeader(QObject* object);
int CollectionCount(QObject& collection);
// Adds items at the end or deletes them from the end.
void SetCollectionCount(QObject& collection, int count);
// The text of the item's property; nothing for an unknown property or item.
std::optional<std::string> ReadCollectionItem(
    QObject& collection, int index, std::string_view property);
// Sets the item's property from its text (a width that is no number raises
// EConvertError); false for an unknown property or item.
bool WriteCollectionItem(
    QObject& collection, int index, std::string_view property, const std::string& text);

// ---- window placement ------------------------------------------------------
// The window's frame rectangle in its normal state.
QRect NormalFrame(const QWidget& form);
// A rectangle that lies on no screen moved onto the nearest one (and cut to
// fit), as restoring a placement on the desktop does.
QRect KeptOnScreen(QRect rect);
// The comma-separated fields of a placement text.
std::vector<std::string> SplitPlacementFields(const std::string& text);
