/*
 * Holds the display options' controls with their kinds, defaults and ranges in kSettings, and the
 * label fonts in kFonts. Lookups, property names and FillDisplayDefaults all walk these same
 * arrays in their stored order. That order therefore fixes both the order of
 * DisplaySettingPropertyLines and the order in which defaults are written. The small constructors
 * derive each entry's range from its kind, so an Index entry's range always follows its item list.
 */
#include "display/core/DisplayDefaults.h"

#include <array>

namespace {

using K = SettingKind;
using Items = std::span<const std::string_view>;

// An Index setting stores a position in one of these lists, and FillDisplayDefaults copies the
// text at that position, so reordering an item changes which text a stored index names.
constexpr std::array<std::string_view, 3> kRescaleFilterItems
    = { "None (fastest)", "FastLinear (fast)", "B-spline (slow; better enlargement)" };
constexpr std::array<std::string_view, 2> kRescaleMemoryItems
    = { "Faster (but uses more memory)", "Slower (but minimal memory use)" };
constexpr std::array<std::string_view, 2> kCropOrStretchItems
    = { "Stretch aspect ratio to fit", "Crop and preserve aspect" };
constexpr std::array<std::string_view, 4> kCropRatioItems
    = { "Obey Limits", "Allow Square", "Allow Inverse", "No Limits" };
constexpr std::array<std::string_view, 8> kCropSizingItems
    = { "No shrinking", "Shrink maximally", "Shrink up to 75%", "Shrink up to 50%",
          "Shrink up to 25%", "Shrink up to 10%", "Shrink up to 5%", "Shrink randomly" };
constexpr std::array<std::string_view, 3> kSizeToItems
    = { "Fit small dimension", "Fit entire image", "Small images fit" };
constexpr std::array<std::string_view, 5> kImageDirItems
    = { "Use specific Quote Book images when available.",
          "Combine 1 or more Quote Book images with default images.",
          "Combine 0 or more Quote Book images with default images.",
          "Ignore Quote Book images; use default images instead.",
          "Ignore default directories, use only the directories listed below." };
constexpr std::array<std::string_view, 3> kShowQuoteItems = { "Always", "Sometimes", "Never" };

// The maximum comes before the minimum: Number("NumberEditSplitRows", 3, 20, 1) is value 3 in
// 1..20, and without a fourth argument the minimum is 0.
constexpr SettingDefault Number(std::string_view control, int value, int maximum, int minimum = 0)
{
    return { control, K::Number, value, minimum, maximum, {}, {} };
}
constexpr SettingDefault Check(std::string_view control, bool value)
{
    // A check is stored as 0 or 1 with the range 0..1.
    return { control, K::Check, value ? 1 : 0, 0, 1, {}, {} };
}
constexpr SettingDefault Index(std::string_view control, int value, Items items)
{
    // The range comes from the list: kCropSizingItems has 8 entries, giving 0..7, so
    // ComboBoxCropSizing's default 7 is "Shrink randomly".
    return { control, K::Index, value, 0, static_cast<int>(items.size()) - 1, {}, items };
}
constexpr SettingDefault Text(std::string_view control, std::string_view text)
{
    // Text and Lines carry no range; their default is the text, empty for Lines when none is
    // given.
    return { control, K::Text, 0, 0, 0, text, {} };
}
constexpr SettingDefault Lines(std::string_view control, std::string_view text = {})
{
    return { control, K::Lines, 0, 0, 0, text, {} };
}

// Cell limits: one set each for images, quotes and dates.
#define SD_CELL_LIMITS(F, spanMonitors)                                                            \
    Number("acNumberEdit" F "MinXCells", 100, 99999),                                              \
        Number("acNumberEdit" F "MaxXCells", 9999, 99999),                                         \
        Number("acNumberEdit" F "MinYCells", 100, 99999),                                          \
        Number("acNumberEdit" F "MaxYCells", 1300, 99999),                                         \
        Number("acNumberEdit" F "MinHorizVertRatioPercent", 100, 9999),                            \
        Number("acNumberEdit" F "MaxHorizVertRatioPercent", 600, 9999),                            \
        Check("Checkbox" F "SpanMonitors", spanMonitors),                                          \
        Check("Checkbox" F "SpanEvenCells", false),                                                \
        Check("Checkbox" F "SpanUnequalMonitors", false)

// Control names are matched exactly and with case, so spellings such as "acCheckBoxWakupOnKey" are
// the keys as they stand. Each SD_CELL_LIMITS expands to nine entries by literal joining:
// "acNumberEdit" "Image" "MinXCells" becomes acNumberEditImageMinXCells.
const SettingDefault kSettings[] = {
    // General Options
    Number("acNumberEditAutoAdvanceSeconds", 30, 9999),
    Check("acCheckBoxWakeupOnMouse", true),
    Check("acCheckBoxWakupOnKey", true),
    Check("acCheckBoxOnLoseForeground", true),
    Check("acCheckGroupBoxKiosLocks", false),
    Check("acCheckBoxKioskBlockTaskbar", true),
    Check("acCheckBoxKioskBlockStartMenuKeys", true),
    Check("acCheckBoxKioskBlockCAD", false),
    Check("acCheckGroupBoxPasswordProtect", false),
    Text("acEditPassword", ""),
    Check("CheckBoxDoCellFixups", true),
    Check("CheckBoxExpandIntoEmpty", true),
    Check("CheckboxWatchDirectoriesForChanges", true),
    // Quick Message Override, Transitions and Effects
    Check("acCheckGroupBoxCustomOveride", true),
    Lines("MemoCutomQuoteOveride"),
    Check("CheckBoxHideDateOnQuickMessage", false),
    Lines("MemoQuickAwayHistory"),
    Check("CheckBoxClearPreviousFirst", false),
    Check("CheckBoxPreloadPanelsFirst", false),
    // Monitor Options
    Check("GroupBoxMonitorSplitting", true),
    Number("NumberEditSplitRows", 3, 20, 1),
    Number("NumberEditSplitColumns", 3, 20, 1),
    Check("acCheckBoxHideMouse", true),
    Check("acCheckBoxDontMergeCells", false),
    Check("acCheckBoxNoMergeNotEvenFull", false),
    Check("acCheckGroupBoxMonitorMargins", false),
    Number("acNumberEditMonMarginX", 0, 400),
    Number("acNumberEditMonMarginY", 200, 400),
    Check("acCheckGroupBoxAdvancedMonitorTiling", true),
    Lines("MemoAdvancedCustomTiling"),
    // Image Cells
    Number("acNumberEditImageItemsMin", 1, 100),
    Number("acNumberEditImageItemsMax", 99, 9999),
    Check("acCheckBoxImageCellFill", true),
    Check("acCheckBoxRepeatSingleImage", false),
    Check("acCheckBoxAtLeastOneFullScreen", false),
    Index("ComboBoxImageRescaleFilter", 1, kRescaleFilterItems),
    Index("ComboBoxRescaleMemoryMode", 1, kRescaleMemoryItems),
    Index("ComboBoxCropOrStretch", 0, kCropOrStretchItems),
    Index("ComboBoxCropRatioLimits", 1, kCropRatioItems),
    Index("ComboBoxCropSizing", 7, kCropSizingItems),
    Index("ComboBoxSizeTo", 0, kSizeToItems),
    SD_CELL_LIMITS("Image", true),
    // Image Directories
    Index("ComboBoxImageCellImageDir", 0, kImageDirItems),
    Check("CheckGroupBoxAdditionalDefaultDirectories", true),
    Lines("MemoAdditionalDefaultDirectories"),
    Check("CheckGroupBoxIgnoreImagePatterns", true),
    Lines("MemoIgnoreImagePatterns"),
    // Quote Cells and Quote Fonts
    Index("RadioGroupShowQuote", 0, kShowQuoteItems),
    Number("acNumberEditMaxQuoteCells", 1, 100),
    SD_CELL_LIMITS("Quote", false),
    Check("acCheckGroupBoxFont1", true),
    Check("acCheckGroupBoxFont2", true),
    Check("acCheckGroupBoxFont3", true),
    Check("acCheckGroupBoxFont4", false),
    // Quote Books
    Text("EditBookDir", "\\Books"),
    // Custom/DateTime Cells and Details
    Number("acNumberEditDateItemsMin", 0, 100),
    Number("acNumberEditDateItemsMax", 0, 999),
    Check("acCheckGroupBoxDateMessages", true),
    SD_CELL_LIMITS("Date", false),
    // The third text is one line: "\n" there is the two characters.
    Lines("MemoCustomTexts", "%l:%M %p\n%A, %B %d, %Y\n%A, %B %d, %Y\\n%l:%M %p"),
    Check("acCheckGroupBoxFontDate", true),
    // Internal page (hidden controls)
    Check("CheckBoxFirstUse", true),
    Lines("MemoDisabledBooks"),
};

#undef SD_CELL_LIMITS

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGreen = 0x008000;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGray = 0x808080;

// Only the control name and the font member are read in this file; SetFont gets the font alone.
const FontDefault kFonts[] = {
    { "LabelFont1", { "Arial", 120, true, false, false, false, kWhite }, -160 },
    { "LabelFont2", { "Times New Roman", 112, true, true, false, false, kGreen }, -149 },
    { "LabelFont3", { "Tahoma", 120, true, false, false, false, kRed }, -160 },
    { "LabelFont4", { "Arial Black", 96, true, true, false, false, kGray }, -128 },
    { "LabelFontDate", { "Tahoma", 72, true, false, false, false, kWhite }, -96 },
};

// Each font control yields one property line per field, eight each, in this order.
constexpr std::array<std::string_view, 8> kFontFields
    = { "Charset", "Color", "Height", "Name", "Orientation", "Pitch", "Size", "Style" };

} // namespace

// Both spans view static arrays, so they stay valid for the whole program.
std::span<const SettingDefault> DisplaySettingDefaults()
{
    return kSettings;
}
std::span<const FontDefault> DisplayFontDefaults()
{
    return kFonts;
}

// Linear search returning the first match, nullptr when the control has no default.
const SettingDefault* FindSettingDefault(std::string_view control)
{
    for (const SettingDefault& s : kSettings)
        if (s.control == control)
            return &s;
    return nullptr;
}

const FontDefault* FindFontDefault(std::string_view control)
{
    for (const FontDefault& f : kFonts)
        if (f.control == control)
            return &f;
    return nullptr;
}

// Every SettingKind has a case; the empty result is reached only for a value outside the
// enumeration.
std::string_view SettingPropertyName(SettingKind kind)
{
    switch (kind) {
    case K::Number:
        return "Value";
    case K::Check:
        return "Checked";
    case K::Index:
        return "ItemIndex";
    case K::Text:
        return "Text";
    case K::Lines:
        return "Lines";
    }
    return {};
}

std::span<const std::string_view> FontFieldNames()
{
    return kFontFields;
}

// For example "acNumberEditAutoAdvanceSeconds.Value" and, after all settings,
// "LabelFont1.Font.Charset". There is one line per setting, plus 40 for the five fonts.
std::vector<std::string> DisplaySettingPropertyLines()
{
    std::vector<std::string> lines;
    for (const SettingDefault& s : kSettings) {
        lines.push_back(std::string(s.control) + "." + std::string(SettingPropertyName(s.kind)));
    }
    for (const FontDefault& f : kFonts)
        for (std::string_view field : kFontFields)
            lines.push_back(std::string(f.control) + ".Font." + std::string(field));
    return lines;
}

// Writes the defaults alone; the minimum and maximum are not applied here.
void FillDisplayDefaults(MapDisplayOptions& options)
{
    for (const SettingDefault& s : kSettings) {
        switch (s.kind) {
        case K::Number:
            options.SetInt(s.control, s.value);
            break;
        case K::Index:
            // Sets both the index and its item text, for example ComboBoxImageRescaleFilter gets 1
            // and "FastLinear (fast)". The value must lie within the items, as every Index entry
            // here does.
            options.SetInt(s.control, s.value);
            options.SetText(s.control, std::string(s.items[static_cast<size_t>(s.value)]));
            break;
        case K::Check:
            options.SetBool(s.control, s.value != 0);
            break;
        case K::Text:
        case K::Lines:
            options.SetText(s.control, std::string(s.text));
            break;
        }
    }
    // Fonts are written after all plain settings.
    for (const FontDefault& f : kFonts)
        options.SetFont(f.control, f.font);
}
