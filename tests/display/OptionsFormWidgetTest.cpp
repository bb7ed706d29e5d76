// The options dialog as the settings: every stored key with its default,
// save and reload, bad settings files, backup and restore, fonts and the
// dialog's helpers.
#include "display/core/DisplayDefaults.h"
#include "display/core/SceneSources.h"
#include "display/qt/DisplayDialogs.h"
#include "display/qt/DisplaySettings.h"
#include "display/qt/OptionsFormUnit.h"
#include "platform/qt/Dialogs.h"
#include "quotes/core/KoBookManager.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/IniText.h"
#include "tests/support/lib/TempDir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>

using namespace sd::test;
using sd::platform::ScopedOverride;

namespace {

using sd::test::SectionKeys;

// Every key of "Options.rsPropSaver" with the text the INI file holds for
// its default, page by page. This table is written from the settings list
// by hand on purpose: it catches a key that is missing or misspelt.
const char* const kStoredDefaults[][2] = {
    // General Options
    { "acNumberEditAutoAdvanceSeconds.Value", "30" },
    { "acCheckBoxWakeupOnMouse.Checked", "\"True\"" },
    { "acCheckBoxWakupOnKey.Checked", "\"True\"" },
    { "acCheckBoxOnLoseForeground.Checked", "\"True\"" },
    { "acCheckGroupBoxKiosLocks.Checked", "\"False\"" },
    { "acCheckBoxKioskBlockTaskbar.Checked", "\"True\"" },
    { "acCheckBoxKioskBlockStartMenuKeys.Checked", "\"True\"" },
    { "acCheckBoxKioskBlockCAD.Checked", "\"False\"" },
    { "acCheckGroupBoxPasswordProtect.Checked", "\"False\"" },
    { "acEditPassword.Text", "" },
    { "CheckBoxDoCellFixups.Checked", "\"True\"" },
    { "CheckBoxExpandIntoEmpty.Checked", "\"True\"" },
    { "CheckboxWatchDirectoriesForChanges.Checked", "\"True\"" },
    // Quick Message Override, Transitions and Effects
    { "acCheckGroupBoxCustomOveride.Checked", "\"True\"" },
    { "MemoCutomQuoteOveride.Lines", "" },
    { "CheckBoxHideDateOnQuickMessage.Checked", "\"False\"" },
    { "MemoQuickAwayHistory.Lines", "" },
    { "CheckBoxClearPreviousFirst.Checked", "\"False\"" },
    { "CheckBoxPreloadPanelsFirst.Checked", "\"False\"" },
    // Monitor Options
    { "GroupBoxMonitorSplitting.Checked", "\"True\"" },
    { "NumberEditSplitRows.Value", "3" },
    { "NumberEditSplitColumns.Value", "3" },
    { "acCheckBoxHideMouse.Checked", "\"True\"" },
    { "acCheckBoxDontMergeCells.Checked", "\"False\"" },
    { "acCheckBoxNoMergeNotEvenFull.Checked", "\"False\"" },
    { "acCheckGroupBoxMonitorMargins.Checked", "\"False\"" },
    { "acNumberEditMonMarginX.Value", "0" },
    { "acNumberEditMonMarginY.Value", "200" },
    { "acCheckGroupBoxAdvancedMonitorTiling.Checked", "\"True\"" },
    { "MemoAdvancedCustomTiling.Lines", "" },
    // Cell limits
    { "acNumberEditImageMinXCells.Value", "100" },
    { "acNumberEditQuoteMinXCells.Value", "100" },
    { "acNumberEditDateMinXCells.Value", "100" },
    { "acNumberEditImageMaxXCells.Value", "9999" },
    { "acNumberEditQuoteMaxXCells.Value", "9999" },
    { "acNumberEditDateMaxXCells.Value", "9999" },
    { "acNumberEditImageMinYCells.Value", "100" },
    { "acNumberEditQuoteMinYCells.Value", "100" },
    { "acNumberEditDateMinYCells.Value", "100" },
    { "acNumberEditImageMaxYCells.Value", "1300" },
    { "acNumberEditQuoteMaxYCells.Value", "1300" },
    { "acNumberEditDateMaxYCells.Value", "1300" },
    { "acNumberEditImageMinHorizVertRatioPercent.Value", "100" },
    { "acNumberEditQuoteMinHorizVertRatioPercent.Value", "100" },
    { "acNumberEditDateMinHorizVertRatioPercent.Value", "100" },
    { "acNumberEditImageMaxHorizVertRatioPercent.Value", "600" },
    { "acNumberEditQuoteMaxHorizVertRatioPercent.Value", "600" },
    { "acNumberEditDateMaxHorizVertRatioPercent.Value", "600" },
    { "CheckboxImageSpanMonitors.Checked", "\"True\"" },
    { "CheckboxQuoteSpanMonitors.Checked", "\"False\"" },
    { "CheckboxDateSpanMonitors.Checked", "\"False\"" },
    { "CheckboxImageSpanEvenCells.Checked", "\"False\"" },
    { "CheckboxQuoteSpanEvenCells.Checked", "\"False\"" },
    { "CheckboxDateSpanEvenCells.Checked", "\"False\"" },
    { "CheckboxImageSpanUnequalMonitors.Checked", "\"False\"" },
    { "CheckboxQuoteSpanUnequalMonitors.Checked", "\"False\"" },
    { "CheckboxDateSpanUnequalMonitors.Checked", "\"False\"" },
    // Image Cells
    { "acNumberEditImageItemsMin.Value", "1" },
    { "acNumberEditImageItemsMax.Value", "99" },
    { "acCheckBoxImageCellFill.Checked", "\"True\"" },
    { "acCheckBoxRepeatSingleImage.Checked", "\"False\"" },
    { "acCheckBoxAtLeastOneFullScreen.Checked", "\"False\"" },
    { "ComboBoxImageRescaleFilter.ItemIndex", "1" },
    { "ComboBoxRescaleMemoryMode.ItemIndex", "1" },
    { "ComboBoxCropOrStretch.ItemIndex", "0" },
    { "ComboBoxCropRatioLimits.ItemIndex", "1" },
    { "ComboBoxCropSizing.ItemIndex", "7" },
    { "ComboBoxSizeTo.ItemIndex", "0" },
    // Image Directories
    { "ComboBoxImageCellImageDir.ItemIndex", "0" },
    { "CheckGroupBoxAdditionalDefaultDirectories.Checked", "\"True\"" },
    { "MemoAdditionalDefaultDirectories.Lines", "" },
    { "CheckGroupBoxIgnoreImagePatterns.Checked", "\"True\"" },
    { "MemoIgnoreImagePatterns.Lines", "" },
    // Quote Cells and Quote Fonts
    { "RadioGroupShowQuote.ItemIndex", "0" },
    { "acNumberEditMaxQuoteCells.Value", "1" },
    { "acCheckGroupBoxFont1.Checked", "\"True\"" },
    { "acCheckGroupBoxFont2.Checked", "\"True\"" },
    { "acCheckGroupBoxFont3.Checked", "\"True\"" },
    { "acCheckGroupBoxFont4.Checked", "\"False\"" },
    { "LabelFont1.Font.Charset", "1" },
    { "LabelFont1.Font.Color", "16777215" }, // clWhite
    { "LabelFont1.Font.Height", "-160" },
    { "LabelFont1.Font.Name", "\"Arial\"" },
    { "LabelFont1.Font.Orientation", "0" },
    { "LabelFont1.Font.Pitch", "\"fpDefault\"" },
    { "LabelFont1.Font.Size", "120" },
    { "LabelFont1.Font.Style", "\"[fsBold]\"" },
    { "LabelFont2.Font.Charset", "1" },
    { "LabelFont2.Font.Color", "32768" }, // clGreen
    { "LabelFont2.Font.Height", "-149" },
    { "LabelFont2.Font.Name", "\"Times New Roman\"" },
    { "LabelFont2.Font.Orientation", "0" },
    { "LabelFont2.Font.Pitch", "\"fpDefault\"" },
    { "LabelFont2.Font.Size", "112" },
    { "LabelFont2.Font.Style", "\"[fsBold,fsItalic]\"" },
    { "LabelFont3.Font.Charset", "1" },
    { "LabelFont3.Font.Color", "255" }, // clRed
    { "LabelFont3.Font.Height", "-160" },
    { "LabelFont3.Font.Name", "\"Tahoma\"" },
    { "LabelFont3.Font.Orientation", "0" },
    { "LabelFont3.Font.Pitch", "\"fpDefault\"" },
    { "LabelFont3.Font.Size", "120" },
    { "LabelFont3.Font.Style", "\"[fsBold]\"" },
    { "LabelFont4.Font.Charset", "1" },
    { "LabelFont4.Font.Color", "8421504" }, // clGray
    { "LabelFont4.Font.Height", "-128" },
    { "LabelFont4.Font.Name", "\"Arial Black\"" },
    { "LabelFont4.Font.Orientation", "0" },
    { "LabelFont4.Font.Pitch", "\"fpDefault\"" },
    { "LabelFont4.Font.Size", "96" },
    { "LabelFont4.Font.Style", "\"[fsBold,fsItalic]\"" },
    // Quote Books
    { "EditBookDir.Text", "\"\\Books\"" },
    { "MemoDisabledBooks.Lines", "" },
    // Custom/DateTime Cells and Details
    { "acNumberEditDateItemsMin.Value", "0" },
    { "acNumberEditDateItemsMax.Value", "0" },
    { "acCheckGroupBoxDateMessages.Checked", "\"True\"" },
    { "MemoCustomTexts.Lines",
        "text:\"%l:%M %p$0D$0A%A, %B %d, %Y$0D$0A%A, %B %d, %Y\\n%l:%M %p$0D$0A\"" },
    { "acCheckGroupBoxFontDate.Checked", "\"True\"" },
    { "LabelFontDate.Font.Charset", "1" },
    { "LabelFontDate.Font.Color", "16777215" },
    { "LabelFontDate.Font.Height", "-96" },
    { "LabelFontDate.Font.Name", "\"Tahoma\"" },
    { "LabelFontDate.Font.Orientation", "0" },
    { "LabelFontDate.Font.Pitch", "\"fpDefault\"" },
    { "LabelFontDate.Font.Size", "72" },
    { "LabelFontDate.Font.Style", "\"[fsBold]\"" },
    // Internal: the first load clears it and saves
    { "CheckBoxFirstUse.Checked", "\"False\"" },
};

// Writes the bytes as given, CRLF included, replacing any old content; returning the path lets one
// call both create and name a file, as the restore test does.
std::string WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// The dialog linked to a settings file in a temporary folder.
struct Fixture {
    TempDir dir;
    FakeMachine machine;
    TOptionsForm form;
    DisplaySettings settings;
    // The file is not created here; each test decides whether it exists and what it holds.
    std::string file = dir / "Sundrift.ini";

    Fixture()
    {
        // Settings are read and written through the form's property saver; the first-use box lets
        // a load tell a first start apart.
        settings.SetOptionsSaver(&form.rsPropSaver);
        settings.SetFirstUseCheckBox(form.ControlAs<QAbstractButton>("CheckBoxFirstUse"));
        settings.SetIniFileLocation(file);
    }
    std::map<std::string, std::string> Options() const
    {
        // Only the keys of the options section, as a map from key to the raw text after "=".
        return SectionKeys(ReadAll(file), kOptionsSection);
    }
};

// A value other than the default for every stored setting.
void ChangeEverything(TOptionsForm& form)
{
    for (const SettingDefault& s : DisplaySettingDefaults()) {
        QWidget* w = form.Control(s.control);
        ASSERT_NE(w, nullptr) << s.control;
        switch (s.kind) {
        case SettingKind::Number:
            // One step inside the range: up unless the default is already the maximum, then down;
            // a default of 30 becomes 31.
            qobject_cast<QSpinBox*>(w)->setValue(s.value < s.maximum ? s.value + 1 : s.value - 1);
            break;
        case SettingKind::Check:
            // A check setting may be a button or a checkable group box; either way its state
            // flips.
            if (auto* box = qobject_cast<QAbstractButton*>(w))
                box->setChecked(!box->isChecked());
            else
                qobject_cast<QGroupBox*>(w)->setChecked(!qobject_cast<QGroupBox*>(w)->isChecked());
            break;
        case SettingKind::Index: {
            // The next index wraps round, so with two items index 1 becomes 0.
            const int next = (s.value + 1) % static_cast<int>(s.items.size());
            if (auto* combo = qobject_cast<QComboBox*>(w))
                combo->setCurrentIndex(next);
            else
                qobject_cast<TRadioGroup*>(w)->SetItemIndex(next);
            break;
        }
        case SettingKind::Text:
            // Non-ASCII text checks that the file's encoding survives the round trip.
            qobject_cast<QLineEdit*>(w)->setText(QStringLiteral("changed \u00e9"));
            break;
        case SettingKind::Lines:
            qobject_cast<QPlainTextEdit*>(w)->setPlainText(
                QStringLiteral("one\n\"two\", three\n\\n"));
            break;
        }
    }
    for (const FontDefault& f : DisplayFontDefaults()) {
        QWidget* label = form.Control(f.control);
        QFont font = label->font();
        font.setFamily(QStringLiteral("DejaVu Sans"));
        font.setPointSize(33);
        font.setBold(!font.bold());
        font.setUnderline(true);
        label->setFont(font);
        QPalette p = label->palette();
        // The colour is set on the label's palette at its foreground role, where the form reads
        // the font colour.
        p.setColor(label->foregroundRole(), QColor(0x12, 0x34, 0x56));
        label->setPalette(p);
    }
}

// Compares every setting through all three readers, whatever its kind, so a value that any one
// reader sees differently is caught.
void ExpectSameSettings(const IDisplayOptions& a, const IDisplayOptions& b)
{
    for (const SettingDefault& s : DisplaySettingDefaults()) {
        EXPECT_EQ(a.Int(s.control), b.Int(s.control)) << s.control;
        EXPECT_EQ(a.Bool(s.control), b.Bool(s.control)) << s.control;
        EXPECT_EQ(a.Text(s.control), b.Text(s.control)) << s.control;
    }
    for (const FontDefault& f : DisplayFontDefaults())
        EXPECT_EQ(a.Font(f.control), b.Font(f.control)) << f.control;
}

// File answers are used front first, with nullopt once the queue is empty; the font answer is the
// same for every request.
class ScriptedDialogs : public DisplayDialogs {
public:
    std::deque<std::optional<std::string>> files;
    std::vector<FileDialogRequest> asked;
    // nullopt acts as a cancelled font dialog.
    std::optional<FontChoice> font;

    std::optional<std::string> AskFile(QWidget*, const FileDialogRequest& request) override
    {
        asked.push_back(request);
        if (files.empty())
            return std::nullopt;
        auto answer = files.front();
        files.pop_front();
        return answer;
    }
    std::optional<FontChoice> AskFont(QWidget*, const FontChoice&) override { return font; }
};

// Counts its uses and records which windows were visible while it showed, then cancels.
class CancelledFolderPicker : public sd::platform::Dialogs {
public:
    int shown = 0;
    bool dialogVisibleMeanwhile = false;
    bool mainVisibleMeanwhile = false;
    QWidget* dialog = nullptr;
    QWidget* main = nullptr;
    std::optional<std::string> BrowseForFolder(const sd::platform::FolderRequest&) override
    {
        ++shown;
        // Captured at the moment the picker shows, when the display must be hidden and the dialog
        // kept.
        dialogVisibleMeanwhile = dialog && dialog->isVisible();
        mainVisibleMeanwhile = main && main->isVisible();
        return std::nullopt;
    }
};

// The main form's side of the dialog, over one settings file.
class FakeHost : public OptionsHost {
public:
    DisplaySettings& settings;
    std::string configFolder;
    // Counts ApplySettings calls, that is, restores that took effect.
    int applied = 0;
    // One entry per close report, true for an accepted close.
    std::vector<bool> closed;
    explicit FakeHost(DisplaySettings& s, std::string folder)
        : settings(s)
        , configFolder(std::move(folder))
    {
    }
    void OptionsClosed(bool accepted) override { closed.push_back(accepted); }
    void ApplySettings() override { ++applied; }
    // Backup and restore go straight to the settings with an explicit file, which leaves the main
    // file name as it was.
    bool BackupSettingsTo(const std::string& file) override
    {
        return settings.SaveSettingsTo(file, false, false);
    }
    bool RestoreSettingsFrom(const std::string& file) override
    {
        return settings.LoadSettingsFrom(file, false, false);
    }
    std::string ConfigFolder() const override { return configFolder; }
    QWidget* main = nullptr;
    QWidget* MainWindow() override { return main; }
    void ShowHelpFile() override { }
    void StartUpdateCheck(const std::string&) override { }
};

} // namespace

TEST(OptionsForm, EveryStoredKeyHasItsDefaultAfterLoadingAnEmptyFile)
{
    Fixture f;
    // An empty file is a valid file with no keys, so every setting keeps its default.
    WriteFile(f.file, "");
    // The true first argument allows the first-use save, which here writes every key to the file.
    EXPECT_EQ(f.settings.LoadSettings(true, false, false), SettingsLoadOutcome::Loaded);

    std::map<std::string, std::string> stored = f.Options();
    // A dialog that never showed has no placement worth keeping: restored,
    // it would open in a corner instead of the centre.
    EXPECT_FALSE(stored.count("FormPlacement"));
    // Showing the dialog once makes the next save keep its placement.
    f.form.show();
    ASSERT_TRUE(f.settings.SaveSettings(false, false));
    f.form.hide();
    stored = f.Options();
    EXPECT_TRUE(stored.count("FormPlacement")) << "the placement of a dialog that showed is kept";
    stored.erase("FormPlacement");
    std::map<std::string, std::string> expected;
    // Building the map also catches a key listed twice in the table.
    for (const auto& [key, value] : kStoredDefaults)
        EXPECT_TRUE(expected.emplace(key, value).second) << "listed twice: " << key;
    EXPECT_EQ(stored, expected);
    // The saver's property count equals the table's, so the placement is stored apart from the
    // properties.
    EXPECT_EQ(f.form.rsPropSaver.Properties().size(), expected.size());
}

TEST(OptionsForm, ReadInterfaceMatchesTheDefaultsTable)
{
    FakeMachine machine;
    TOptionsForm form;
    MapDisplayOptions defaults;
    // A fresh form that read no file must give the same values as the defaults table.
    FillDisplayDefaults(defaults);
    ExpectSameSettings(form, defaults);
    // The memo's default text splits into three lines; the "\\n" in the last stays as two
    // characters.
    EXPECT_EQ(form.Lines("MemoCustomTexts"),
        (std::vector<std::string> { "%l:%M %p", "%A, %B %d, %Y", "%A, %B %d, %Y\\n%l:%M %p" }));
    EXPECT_EQ(form.Font("LabelFont2").Color, 0x008000u);
    // An unknown control name reads as 0 and as an empty text.
    EXPECT_EQ(form.Int("NoSuchControl"), 0);
    EXPECT_EQ(form.Text("NoSuchControl"), "");
}

TEST(OptionsForm, SaveAndReloadGiveTheSameSettings)
{
    Fixture f;
    ChangeEverything(f.form);
    ASSERT_TRUE(f.settings.SaveSettings(false, false));

    // A second form and settings object read the file the first wrote, so every value comes from
    // the file.
    TOptionsForm second;
    DisplaySettings settings;
    settings.SetOptionsSaver(&second.rsPropSaver);
    settings.SetIniFileLocation(f.file);
    EXPECT_EQ(settings.LoadSettings(false, false, false), SettingsLoadOutcome::Loaded);
    ExpectSameSettings(f.form, second);
    EXPECT_EQ(second.Text("MemoCutomQuoteOveride"), "one\n\"two\", three\n\\n");
    EXPECT_EQ(second.Font("LabelFont1").Size, 33);
    EXPECT_TRUE(second.Font("LabelFont1").Underline);
}

TEST(OptionsForm, BadValuesAreClampedOrIgnoredAndTheRestLoads)
{
    Fixture f;
    // An unknown key, a text where a number belongs, values out of range at both ends,
    // out-of-range indices, one valid value and a first-use mark.
    WriteFile(f.file,
        "[Options.rsPropSaver]\r\n"
        "NoSuchControl.Value=5\r\n"
        "acNumberEditAutoAdvanceSeconds.Value=\"soon\"\r\n"
        "NumberEditSplitRows.Value=500\r\n"
        "acNumberEditMonMarginY.Value=-7\r\n"
        "ComboBoxCropSizing.ItemIndex=99\r\n"
        "RadioGroupShowQuote.ItemIndex=-3\r\n"
        "acNumberEditImageItemsMax.Value=12\r\n"
        "CheckBoxFirstUse.Checked=\"True\"\r\n");
    const std::string before = ReadAll(f.file);
    // Bad values do not stop the rest from loading.
    EXPECT_EQ(f.settings.LoadSettings(true, false, false), SettingsLoadOutcome::Loaded);

    EXPECT_EQ(f.form.Int("acNumberEditAutoAdvanceSeconds"), 30) << "a text that is no number";
    // 500 is above the range, so it becomes its top, 20.
    EXPECT_EQ(f.form.Int("NumberEditSplitRows"), 20) << "clamped to the range";
    // -7 is below the range and becomes 0.
    EXPECT_EQ(f.form.Int("acNumberEditMonMarginY"), 0);
    EXPECT_EQ(f.form.Int("ComboBoxCropSizing"), 7) << "no choice of that index: the designed one";
    // A negative index also keeps the designed default.
    EXPECT_EQ(f.form.Int("RadioGroupShowQuote"), 0);
    EXPECT_EQ(f.form.Int("acNumberEditImageItemsMax"), 12);
    // Even with first use marked in the file, it stays byte for byte because the load was not
    // clean.
    EXPECT_EQ(ReadAll(f.file), before) << "a file that did not load cleanly is not written";
}

TEST(OptionsForm, FirstStartWritesTheFileWithFirstUseUnchecked)
{
    Fixture f;
    // A missing file still counts as Loaded and starts the first-use save.
    EXPECT_EQ(f.settings.LoadSettings(true, false, false), SettingsLoadOutcome::Loaded);
    EXPECT_EQ(f.Options()["CheckBoxFirstUse.Checked"], "\"False\"");
    EXPECT_FALSE(f.form.Bool("CheckBoxFirstUse"));
    // The first start shows no message.
    EXPECT_TRUE(f.machine.messages.shown.empty());

    // The next start finds first use cleared and writes nothing.
    WriteFile(f.file, ReadAll(f.file) + "\r\n");
    const std::string marked = ReadAll(f.file);
    TOptionsForm again;
    DisplaySettings settings;
    settings.SetOptionsSaver(&again.rsPropSaver);
    settings.SetFirstUseCheckBox(again.ControlAs<QAbstractButton>("CheckBoxFirstUse"));
    settings.SetIniFileLocation(f.file);
    EXPECT_EQ(settings.LoadSettings(true, false, false), SettingsLoadOutcome::Loaded);
    EXPECT_EQ(ReadAll(f.file), marked);
}

TEST(OptionsForm, DamagedSettingsFilesAreNeverOverwritten)
{
    struct Case {
        const char* name;
        bool asFolder;
        std::string content;
        SettingsLoadOutcome outcome;
    };
    // One text with no keys and one folder where the file should be, each with its own outcome.
    const Case cases[] = {
        { "text without keys", false, "this is not\r\nan ini file\r\n\x01\x02",
            SettingsLoadOutcome::Malformed },
        { "a folder in its place", true, "", SettingsLoadOutcome::Unreadable },
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.asFolder)
            f.dir.MakeDir("Sundrift.ini");
        else
            WriteFile(f.file, c.content);
        // A value set before the load must survive a load that fails.
        f.form.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(44);
        EXPECT_EQ(f.settings.LoadSettings(true, false, false), c.outcome) << c.name;
        EXPECT_EQ(f.form.Int("acNumberEditAutoAdvanceSeconds"), 44) << c.name;
        // The first-use box stays checked, showing that no first-use save ran.
        EXPECT_TRUE(f.form.Bool("CheckBoxFirstUse")) << c.name << ": no first-use save";
        // A folder has no content to compare.
        if (!c.asFolder) {
            EXPECT_EQ(ReadAll(f.file), c.content) << c.name;
        }
    }
}

TEST(OptionsForm, FailedSaveShowsTheMessageAndKeepsTheDirtyFlag)
{
    Fixture f;
    WriteFile(f.dir / "plain", "a file, not a folder");
    // This path's folder is a regular file, so the save cannot create the settings file.
    f.settings.SetIniFileLocation(f.dir / "plain/Sundrift.ini");
    // Marked dirty so that the check after the failed save proves the flag was kept rather than
    // never set.
    f.settings.SettingsDirty = true;
    EXPECT_FALSE(f.settings.SaveSettings(false, false));
    ASSERT_EQ(f.machine.messages.shown.size(), 1u);
    EXPECT_EQ(f.machine.messages.shown[0].text, "ERROR: settings could not be saved.");
    EXPECT_TRUE(f.settings.SettingsDirty);
}

TEST(OptionsForm, BackupReportsOnlyARealSaveAndLeavesTheSettingsFileAlone)
{
    Fixture f;
    ScriptedDialogs dialogs;
    ScopedOverride<DisplayDialogs> useDialogs(dialogs);
    FakeHost host(f.settings, f.dir.path() + "/");
    f.form.Host = &host;
    ASSERT_TRUE(f.settings.SaveSettings(false, false));
    // The main file is saved once so its bytes can be compared after the backup.
    const std::string saved = ReadAll(f.file);
    f.form.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(77);
    f.settings.SettingsDirty = true;

    const std::string backup = f.dir / "backup.ini";
    // Two answers: a writable backup path, then one below a regular file that cannot be written.
    dialogs.files = { backup, f.dir / "plain/backup.ini" };
    WriteFile(f.dir / "plain", "a file, not a folder");
    f.form.MenuItem_SaveSettingsClick();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].save);
    // The suggested name is the host's config folder plus "backupsettings.ini"; the folder given
    // here already ends with "/".
    EXPECT_EQ(dialogs.asked[0].fileName, f.dir / "backupsettings.ini");
    EXPECT_EQ(dialogs.asked[0].title, "Backup settings file as..");
    EXPECT_EQ(dialogs.asked[0].filter, "Ini Settings Files (*.ini)|*.ini|All Files (*.*)|*.*");
    // The backup holds the unsaved 77 from the form, not the main file's value.
    EXPECT_EQ(SectionKeys(ReadAll(backup), kOptionsSection)["acNumberEditAutoAdvanceSeconds.Value"],
        "77");
    EXPECT_EQ(ReadAll(f.file), saved) << "the settings file itself is not written";
    EXPECT_EQ(f.settings.FileName(), f.file);
    // A backup is not the save of the main file, so the pending change stays dirty.
    EXPECT_TRUE(f.settings.SettingsDirty) << "the pending change still needs its save";
    ASSERT_EQ(f.machine.messages.shown.size(), 1u);
    EXPECT_EQ(f.machine.messages.shown[0].text, "Settings saved to file: " + backup);

    // A backup that fails shows the save error and never "saved".
    f.form.MenuItem_SaveSettingsClick();
    ASSERT_EQ(f.machine.messages.shown.size(), 2u);
    EXPECT_EQ(f.machine.messages.shown[1].text, "ERROR: settings could not be saved.");
}

TEST(OptionsForm, RestoreTakesAGoodBackupAndKeepsTheSettingsForADamagedOne)
{
    Fixture f;
    ScriptedDialogs dialogs;
    ScopedOverride<DisplayDialogs> useDialogs(dialogs);
    FakeHost host(f.settings, f.dir.path() + "/");
    f.form.Host = &host;
    // Books are linked so that a restore can hand the disabled names to the collection.
    MapDisplayOptions options;
    SceneSources sources([&]() -> const IDisplayOptions& { return options; });
    const KoBookManager& books = sources.Books();
    f.form.Books = &sources;

    f.form.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(55);
    f.form.ControlAs<QPlainTextEdit>("MemoDisabledBooks")
        ->setPlainText(QStringLiteral("Dull Book"));
    const std::string good = f.dir / "good.ini";
    // The good backup holds 55 and the name "Dull Book"; the form is then moved away from both.
    ASSERT_TRUE(f.settings.SaveSettingsTo(good, false, false));
    f.form.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(12);
    f.form.ControlAs<QPlainTextEdit>("MemoDisabledBooks")->clear();

    // The file has a section, but not the options one, so it does not restore.
    const std::string damaged = WriteFile(f.dir / "damaged.ini", "[Other]\r\nx=1\r\n");
    // One answer per restore: the damaged file, a missing one, then the good backup.
    dialogs.files = { damaged, f.dir / "missing.ini", good };
    f.form.MenuItem_RestoreSettingsClick();
    f.form.MenuItem_RestoreSettingsClick();
    // Neither failed restore changes the form or applies settings; each shows one message, the
    // first naming the damaged file.
    EXPECT_EQ(f.form.Int("acNumberEditAutoAdvanceSeconds"), 12);
    EXPECT_EQ(host.applied, 0);
    ASSERT_EQ(f.machine.messages.shown.size(), 2u);
    EXPECT_NE(f.machine.messages.shown[0].text.find(damaged), std::string::npos);

    // Cleared so that the restore below must set it again.
    f.form.ImagesChanged = false;
    f.form.MenuItem_RestoreSettingsClick();
    EXPECT_EQ(dialogs.asked.back().title, "Restore settings file from..");
    EXPECT_FALSE(dialogs.asked.back().save);
    EXPECT_EQ(f.form.Int("acNumberEditAutoAdvanceSeconds"), 55);
    // The restored memo is applied to the collection at once.
    EXPECT_EQ(books.disabledBooks, std::vector<std::string> { "Dull Book" });
    EXPECT_TRUE(f.form.ImagesChanged);
    EXPECT_EQ(host.applied, 1);
    // A restore reads the backup but keeps the main settings file as the file name.
    EXPECT_EQ(f.settings.FileName(), f.file);
}

TEST(OptionsForm, RestoreDefaultFontChangesQuoteFontOneOnly)
{
    FakeMachine machine;
    TOptionsForm form;
    ScriptedDialogs dialogs;
    ScopedOverride<DisplayDialogs> useDialogs(dialogs);
    QFont chosen(QStringLiteral("DejaVu Serif"), 40);
    chosen.setItalic(true);
    chosen.setUnderline(true);
    // The colour 1, 2, 3 reads back below as 0x010203.
    dialogs.font = FontChoice { chosen, QColor(1, 2, 3) };
    // Both labels take the same chosen font.
    form.ChooseLabelFont(form.ControlAs<QLabel>("LabelFont1"));
    form.ChooseLabelFont(form.ControlAs<QLabel>("LabelFont2"));
    EXPECT_EQ(form.Font("LabelFont1").Color, 0x010203u);

    form.ButtonRestoreDefaultFontClick();
    const DisplayFont one = form.Font("LabelFont1");
    // Only quote font one returns to its fixed default.
    EXPECT_EQ(one, (DisplayFont { "Arial", 96, true, false, false, false, 0xFFFFFF }));
    EXPECT_EQ(form.Font("LabelFont2").Name, "DejaVu Serif") << "the other fonts stay";

    dialogs.font.reset(); // a cancelled font dialog changes nothing
    form.ChooseLabelFont(form.ControlAs<QLabel>("LabelFont1"));
    EXPECT_EQ(form.Font("LabelFont1"), one);
}

TEST(OptionsForm, DateFormattingHelpListsEveryFieldWithCrLf)
{
    const std::string text = TOptionsForm::DateFormattingHelpText();
    // rfind at 0 returning 0 means the text starts with the header line.
    EXPECT_EQ(
        text.rfind(
            "Fields for use in custom date format (from strftime function in c library):\r\n", 0),
        0u);
    EXPECT_NE(
        text.find("  %d\tDay of month as decimal number (01 \u2013 31) [%e no leading 0]\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("  %z\tTime-zone name (%Z for abbreviation)\r\n"), std::string::npos);
    size_t lines = 0;
    // Counts CRLF pairs, stepping past each one found.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    // Twenty-three line endings, the last at the very end, so every line is terminated.
    EXPECT_EQ(lines, 23u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// Pickers leave the windows as they were: the display is hidden while one
// shows (it would cover the picker) and shown again only when it was
// visible, so the hidden display of configuration mode stays hidden; the
// dialog stays, and its modal run goes on to its real result.
TEST(OptionsForm, PickersLeaveTheWindowsAsTheyWere)
{
    for (const bool mainVisible : { true, false }) {
        // Runs once with the display shown and once with it hidden, as in configuration mode.
        SCOPED_TRACE(mainVisible ? "display shown" : "configuration mode");
        Fixture f;
        FakeHost host(f.settings, f.dir.path() + "/");
        QWidget main;
        host.main = &main;
        f.form.Host = &host;
        main.setVisible(mainVisible);
        ScriptedDialogs dialogs; // every file dialog cancelled
        ScopedOverride<DisplayDialogs> useDialogs(dialogs);
        CancelledFolderPicker picker;
        picker.dialog = &f.form;
        picker.main = &main;
        ScopedOverride<sd::platform::Dialogs> usePicker(picker);
        bool visibleAfterPickers = false;
        bool mainAsBefore = false;
        // The zero timer runs the lambda inside RunModal's event loop, once the dialog is up.
        QTimer::singleShot(0, &f.form, [&] {
            f.form.ImagesChanged = false;
            // This one uses the folder picker and the next two use file dialogs, hence one picker
            // use and two file requests.
            f.form.ButtonAddNewImageDirectoryClick();
            f.form.MenuItem_SaveSettingsClick();
            f.form.MenuItem_RestoreSettingsClick();
            visibleAfterPickers = f.form.isVisible();
            mainAsBefore = main.isVisible() == mainVisible;
            // Accepting ends the modal run with result 1.
            f.form.ButtonAcceptClick();
        });
        EXPECT_EQ(f.form.RunModal(), 1);
        EXPECT_TRUE(visibleAfterPickers);
        EXPECT_TRUE(mainAsBefore);
        // The picker showed once, with the dialog visible and the display hidden meanwhile.
        EXPECT_EQ(picker.shown, 1);
        EXPECT_TRUE(picker.dialogVisibleMeanwhile);
        EXPECT_FALSE(picker.mainVisibleMeanwhile);
        EXPECT_EQ(dialogs.asked.size(), 2u);
        EXPECT_EQ(main.isVisible(), mainVisible);
        // The cancelled pickers leave the image flag clear and add no directory.
        EXPECT_FALSE(f.form.ImagesChanged);
        EXPECT_TRUE(f.form.Text("MemoAdditionalDefaultDirectories").empty());
        EXPECT_EQ(host.closed, std::vector<bool> { true });
    }
}

TEST(OptionsForm, DroppedFoldersAppendLinesAndMarkImagesChanged)
{
    FakeMachine machine;
    TOptionsForm form;
    form.ImagesChanged = false;
    // Each drop adds one line; the path with a space stays a single line.
    form.FileDropperDefaultImagesDrop(nullptr, "/pictures/a");
    form.FileDropperDefaultImagesDrop(nullptr, "/pictures/b c");
    // This drop goes to the ignore patterns, not to the directories.
    form.FileDropperRejectImageDirsDrop(nullptr, "/pictures/old");
    EXPECT_EQ(form.Lines("MemoAdditionalDefaultDirectories"),
        (std::vector<std::string> { "/pictures/a", "/pictures/b c" }));
    EXPECT_EQ(form.Lines("MemoIgnoreImagePatterns"), std::vector<std::string> { "/pictures/old" });
    EXPECT_TRUE(form.ImagesChanged);
}

TEST(OptionsForm, AcceptAndCancelReportTheCloseOnce)
{
    Fixture f;
    FakeHost host(f.settings, f.dir.path() + "/");
    f.form.Host = &host;
    // Each show is paired with one close: accept, Cancel, then reject.
    f.form.ShowModeless();
    f.form.ButtonAcceptClick();
    EXPECT_FALSE(f.form.isVisible());
    f.form.ShowModeless();
    f.form.ButtonCancelClick();
    f.form.ShowModeless();
    f.form.reject(); // Escape or the window's close button
    // reject reports like Cancel, as not accepted.
    EXPECT_EQ(host.closed, (std::vector<bool> { true, false, false }));
}

TEST(OptionsForm, PagesFollowTheTree)
{
    FakeMachine machine;
    TOptionsForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Options and Preferences"));
    // Fourteen top-level nodes, and the page shown first is the build-your-own sheet.
    EXPECT_EQ(form.OptionTreeTreeView->topLevelItemCount(), 14);
    EXPECT_EQ(form.OptionTreePageControl->currentWidget()->objectName(),
        QStringLiteral("TabSheetBuildYourOwn"));
    for (int i = 0; i < form.OptionTreeTreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = form.OptionTreeTreeView->topLevelItem(i);
        form.OptionTreeTreeView->setCurrentItem(node);
        // Selecting a node turns to the page whose tab text matches the node's text.
        EXPECT_EQ(form.OptionTreePageControl->tabText(form.OptionTreePageControl->currentIndex()),
            node->text(0));
    }
    // The extent is written into its label as width x height.
    form.ShowDesktopExtent(3840, 1080);
    EXPECT_EQ(form.Text("LabelInfoDesktopExtent"), "Total Extent of Desktop Window: 3840 x 1080");
}
