#pragma once
// Every stored display setting with its designed default: the one table the
// options dialog builds its controls from, the property saver's list is made
// from, and code without the dialog fills a MapDisplayOptions with.
//
// Control names are the settings file's keys (misspellings included); do not
// correct them, existing settings files rely on them.

#include "display/core/DisplayOptions.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class SettingKind {
    Number, // spin box, "Value"
    Check, // check box or checkable group, "Checked"
    Index, // combo box or radio group, "ItemIndex"
    Text, // one-line edit, "Text"
    Lines, // multi-line memo, "Lines"
};

struct SettingDefault {
    std::string_view control; // objectName of the control
    SettingKind kind;
    int value = 0; // Number, Check (0/1) and Index defaults
    int minimum = 0; // Number range
    int maximum = 0;
    std::string_view text = {}; // Text and Lines defaults (lines joined with "\n")
    std::span<const std::string_view> items = {}; // Index: the choices in order
};

struct FontDefault {
    std::string_view control; // a font label: LabelFont1..4, LabelFontDate
    DisplayFont font;
    int height = 0; // the stored font height (negative: points at 96 dpi)
};

// In the order the dialog's pages list them.
std::span<const SettingDefault> DisplaySettingDefaults();
std::span<const FontDefault> DisplayFontDefaults();
// nullptr when the control is not a stored setting.
const SettingDefault* FindSettingDefault(std::string_view control);
const FontDefault* FindFontDefault(std::string_view control);

// The property a setting of this kind is stored by ("Value", "Checked", ...).
std::string_view SettingPropertyName(SettingKind kind);
// The font fields a font label stores, height before size so a loaded size wins.
std::span<const std::string_view> FontFieldNames();

// The options dialog's property saver lines, one per stored key.
std::vector<std::string> DisplaySettingPropertyLines();

// Fills every setting and font with its default; a choice (Index) also gets
// its text, as a combo box answers Text.
void FillDisplayDefaults(MapDisplayOptions& options);
