/*
 * Fills a MapDisplayOptions with the designed starting value of each scene option, keyed by
 * control name, so that code running without the options dialog reads the same settings. The
 * function only writes to the options; it reads nothing and checks nothing. It sets plain flags,
 * integers, texts and fonts directly, and uses a loop for the size and span settings shared by the
 * image, quote and date cell families.
 */
#include "display/core/SceneOptionDefaults.h"

#include "display/core/DisplayOptions.h"

#include <string>

void FillSceneOptionDefaults(MapDisplayOptions& o)
{
    o.SetBool("CheckBoxDoCellFixups", true);
    o.SetBool("CheckBoxExpandIntoEmpty", true);
    o.SetBool("CheckboxWatchDirectoriesForChanges", true);
    o.SetBool("acCheckGroupBoxCustomOveride", true);
    o.SetText("MemoCutomQuoteOveride", "");
    o.SetBool("CheckBoxHideDateOnQuickMessage", false);
    o.SetBool("CheckBoxClearPreviousFirst", false);
    o.SetBool("CheckBoxPreloadPanelsFirst", false);

    // Each family is copied into a std::string so that "acNumberEdit" + family joins a literal to
    // a string; two bare literals cannot be added. With family "Quote", the first key is
    // "acNumberEditQuoteMinXCells".
    for (const std::string family : { "Image", "Quote", "Date" }) {
        o.SetInt("acNumberEdit" + family + "MinXCells", 100);
        o.SetInt("acNumberEdit" + family + "MaxXCells", 9999);
        o.SetInt("acNumberEdit" + family + "MinYCells", 100);
        o.SetInt("acNumberEdit" + family + "MaxYCells", 1300);
        o.SetInt("acNumberEdit" + family + "MinHorizVertRatioPercent", 100);
        o.SetInt("acNumberEdit" + family + "MaxHorizVertRatioPercent", 600);
        // Only the Image family spans monitors by default; for Quote and Date the comparison is
        // false.
        o.SetBool("Checkbox" + family + "SpanMonitors", family == "Image");
        o.SetBool("Checkbox" + family + "SpanEvenCells", false);
        o.SetBool("Checkbox" + family + "SpanUnequalMonitors", false);
    }

    o.SetInt("acNumberEditImageItemsMin", 1);
    o.SetInt("acNumberEditImageItemsMax", 99);
    o.SetBool("acCheckBoxImageCellFill", true);
    o.SetBool("acCheckBoxRepeatSingleImage", false);
    o.SetBool("acCheckBoxAtLeastOneFullScreen", false);
    o.SetInt("ComboBoxImageRescaleFilter", 1);
    o.SetInt("ComboBoxRescaleMemoryMode", 1);
    o.SetInt("ComboBoxCropOrStretch", 0);
    o.SetInt("ComboBoxCropRatioLimits", 1);
    o.SetInt("ComboBoxCropSizing", 7);
    o.SetInt("ComboBoxSizeTo", 0);

    o.SetInt("ComboBoxImageCellImageDir", 0);
    o.SetBool("CheckGroupBoxAdditionalDefaultDirectories", true);
    o.SetText("MemoAdditionalDefaultDirectories", "");
    o.SetBool("CheckGroupBoxIgnoreImagePatterns", true);
    o.SetText("MemoIgnoreImagePatterns", "");

    o.SetInt("RadioGroupShowQuote", 0);
    o.SetInt("acNumberEditMaxQuoteCells", 1);
    o.SetBool("acCheckGroupBoxFont1", true);
    o.SetBool("acCheckGroupBoxFont2", true);
    o.SetBool("acCheckGroupBoxFont3", true);
    o.SetBool("acCheckGroupBoxFont4", false);
    o.SetFont("LabelFont1", { "Arial", 120, true, false, false, false, 0xFFFFFF });
    o.SetFont("LabelFont2", { "Times New Roman", 112, true, true, false, false, 0x008000 });
    o.SetFont("LabelFont3", { "Tahoma", 120, true, false, false, false, 0xFF0000 });
    o.SetFont("LabelFont4", { "Arial Black", 96, true, true, false, false, 0x808080 });

    o.SetInt("acNumberEditDateItemsMin", 0);
    o.SetInt("acNumberEditDateItemsMax", 0);
    o.SetBool("acCheckGroupBoxDateMessages", true);
    // The real line breaks separate three texts. The third holds a backslash followed by n rather
    // than a line break. BuildCustomTexts expands that escape, so the third text shows the date
    // and the time on two lines.
    o.SetText("MemoCustomTexts", "%l:%M %p\n%A, %B %d, %Y\n%A, %B %d, %Y\\n%l:%M %p");
    o.SetBool("acCheckGroupBoxFontDate", true);
    o.SetFont("LabelFontDate", { "Tahoma", 72, true, false, false, false, 0xFFFFFF });
}
