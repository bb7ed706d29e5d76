// Small display rules without widgets: the defaults table and the display
// modes of the command line.
#include "display/core/CommandLineModes.h"
#include "display/core/DisplayDefaults.h"

#include <gtest/gtest.h>

#include <set>

// Every control name is checked for uniqueness across setting and font defaults. Number and index
// values must lie within their [minimum, maximum]. An index setting must have exactly one item per
// index from 0 to maximum.
TEST(DisplayDefaults, EveryControlOnceAndEveryValueInItsRange)
{
    // A single set serves both loops, so a font control that reuses a setting's name also fails
    // the uniqueness check.
    std::set<std::string_view> names;
    for (const SettingDefault& s : DisplaySettingDefaults()) {
        // insert reports false in .second when the name is already present, which flags a
        // duplicate control.
        EXPECT_TRUE(names.insert(s.control).second) << s.control;
        if (s.kind == SettingKind::Number || s.kind == SettingKind::Index) {
            EXPECT_LE(s.minimum, s.value) << s.control;
            EXPECT_LE(s.value, s.maximum) << s.control;
        }
        if (s.kind == SettingKind::Index) {
            // Indexes run from 0 to maximum inclusive, so maximum 7 needs 8 items.
            EXPECT_EQ(static_cast<size_t>(s.maximum + 1), s.items.size()) << s.control;
        }
    }
    for (const FontDefault& f : DisplayFontDefaults())
        EXPECT_TRUE(names.insert(f.control).second) << f.control;
    EXPECT_EQ(FindSettingDefault("NumberEditSplitRows")->minimum, 1);
    // An unknown control name gives a null pointer, not an empty default.
    EXPECT_EQ(FindSettingDefault("nosuch"), nullptr);
    EXPECT_EQ(FindFontDefault("LabelFont4")->font.Name, "Arial Black");
}

// The defaults table is written into an options map, then read back through the typed accessors
// the dialog code uses.
TEST(DisplayDefaults, FilledMapAnswersAsTheDialogWould)
{
    MapDisplayOptions options;
    FillDisplayDefaults(options);
    EXPECT_EQ(options.Int("acNumberEditAutoAdvanceSeconds"), 30);
    EXPECT_TRUE(options.Bool("acCheckBoxWakupOnKey"));
    EXPECT_FALSE(options.Bool("acCheckGroupBoxFont4"));
    EXPECT_EQ(options.Int("ComboBoxCropSizing"), 7);
    // An index control answers both its number (7 above) and the text of the item at that index.
    EXPECT_EQ(options.Text("ComboBoxCropSizing"), "Shrink randomly");
    EXPECT_EQ(options.Text("RadioGroupShowQuote"), "Always");
    EXPECT_EQ(options.Text("EditBookDir"), "\\Books");
    EXPECT_EQ(options.Lines("MemoCustomTexts").size(), 3u);
    // A memo with no default lines reads as an empty list, not a list with one empty line.
    EXPECT_TRUE(options.Lines("MemoAdvancedCustomTiling").empty());
    EXPECT_EQ(options.Font("LabelFontDate"),
        (DisplayFont { "Tahoma", 72, true, false, false, false, 0xFFFFFF }));
}

TEST(CommandLineModes, ModesOfTheFirstPass)
{
    struct Case {
        std::vector<std::string> args;
        const char* program;
        bool window, preview, screensaver, config, wake;
    };
    // Each case is arguments, program path, then expected window, preview, screensaver, config and
    // wake flags. With no arguments, a program file ending in .scr in any case opens its options.
    // "/window" turns off wake on input. "/c:1234" takes the following "/s" as its value. An
    // unknown switch such as "/a" sets no mode.
    const Case cases[] = {
        { {}, "/x/Sundrift", false, false, false, false, true },
        { {}, "/x/ssFoo.SCR", true, false, false, true,
            true }, // a screensaver file opens its options
        { { "/window" }, "/x/ssFoo.scr", true, false, false, false, false },
        { { "/S" }, "/x/Sundrift", false, false, true, false, true },
        { { "-c" }, "/x/Sundrift", true, false, false, true, true },
        { { "/c:1234", "/s" }, "/x/Sundrift", true, false, false, true,
            true }, // "/s" is the value's
        { { "/c", "77", "/window" }, "/x/Sundrift", true, false, false, true, false },
        { { "/p", "0x1a" }, "/x/Sundrift", false, true, false, false, false },
        { { "/p" }, "/x/Sundrift", false, true, false, false, true },
        { { "/update" }, "/x/Sundrift", true, false, false, true, true },
        { { "/a", "whatever" }, "/x/Sundrift", false, false, false, false, true },
    };
    for (const Case& c : cases) {
        // Each parse starts from default-constructed modes, so cases cannot leak flags into one
        // another.
        const DisplayModes m = ParseDisplayModes(c.args, c.program, DisplayModes {});
        // Failures are labelled with the first argument, or with the program path when there are
        // none.
        const std::string what = c.args.empty() ? std::string(c.program) : c.args[0];
        EXPECT_EQ(m.WindowMode, c.window) << what;
        EXPECT_EQ(m.PreviewMode, c.preview) << what;
        EXPECT_EQ(m.ScreensaverMode, c.screensaver) << what;
        EXPECT_EQ(m.ConfigMode, c.config) << what;
        EXPECT_EQ(m.WakeOnInput, c.wake) << what;
    }
}
