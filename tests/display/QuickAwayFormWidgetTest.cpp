// The quick away dialog: the history kept in the options dialog, what OK and
// Cancel do to it, and the settings file round trip of the history.
#include "display/qt/DisplaySettings.h"
#include "display/qt/OptionsFormUnit.h"
#include "display/qt/QuickAwayFormUnit.h"
#include "platform/core/QtText.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using sd::test::FakeMachine;
using sd::test::TempDir;

namespace {

using History = std::vector<std::string>;

// Each row gives the history before, the text the user chose, the history ApplyAwayChoice must
// leave behind, and whether it must report a change.
struct ChoiceCase {
    const char* name;
    History before;
    std::string text;
    History after;
    // This flag is what ApplyAwayChoice returns. Rows whose text matches the newest entry ignoring
    // case, and rows with empty text, expect false and an untouched history.
    bool changed;
};

// Example from the table: choosing "b" in {a,b,c} takes it out of second place and puts it first,
// giving {b,a,c}. Choosing "B" in {a,b} drops the old spelling for the typed one, giving {B,a}.
const ChoiceCase kChoices[] = {
    { "second moves to the top", { "a", "b", "c" }, "b", { "b", "a", "c" }, true },
    { "last moves to the top", { "a", "b", "c" }, "c", { "c", "a", "b" }, true },
    { "first changes nothing", { "a", "b", "c" }, "a", { "a", "b", "c" }, false },
    { "first in other case changes nothing", { "a", "b" }, "A", { "a", "b" }, false },
    { "other case moves up, new spelling", { "a", "b" }, "B", { "B", "a" }, true },
    { "non-ASCII case counts too", { "x", "\xc3\x89t\xc3\xa9" }, "\xc3\xa9t\xc3\xa9",
        { "\xc3\xa9t\xc3\xa9", "x" }, true },
    { "new text goes first", { "a", "b" }, "new", { "new", "a", "b" }, true },
    { "first entry of an empty history", {}, "hello", { "hello" }, true },
    { "empty text is not recorded", { "a" }, "", { "a" }, false },
    { "only the first equal line moves", { "a", "b", "c", "b" }, "b", { "b", "a", "c", "b" },
        true },
};

TEST(QuickAwayForm, ApplyAwayChoiceTable)
{
    for (const ChoiceCase& c : kChoices) {
        // Each row works on its own copy of the before history, so one row cannot affect the next.
        History history = c.before;
        // Streaming the row name into the failure message shows which row failed.
        EXPECT_EQ(ApplyAwayChoice(history, c.text), c.changed) << c.name;
        EXPECT_EQ(history, c.after) << c.name;
    }
}

// The dialog linked to an options dialog, as the entry links them.
struct Linked {
    // Declared first, so it is built before the two forms and destroyed after them.
    FakeMachine machine;
    TOptionsForm options;
    TQuickAwayForm dialog;
    // Counts OnHistoryChanged calls, so a test can tell whether an OK saved anything.
    int dirtied = 0;
    // Filled by the queued lambda in Choose before the typed text is set, so it holds what the
    // dialog loaded from the history.
    QStringList offered; // the combo box items while the dialog showed

    Linked()
    {
        // The dialog reads and writes its history through this pointer, which is why the tests
        // check the options memo after each choice.
        dialog.Options = &options;
        dialog.OnHistoryChanged = [this] { ++dirtied; };
    }
    // The history memo holds one entry per line, newest first.
    QPlainTextEdit* Memo() { return options.ControlAs<QPlainTextEdit>("MemoQuickAwayHistory"); }

    // ChooseMessage with the user typing `text` and pressing `button`.
    int Choose(const QString& text, QPushButton* button)
    {
        // ChooseMessage returns only when a button closes it, so the typing and the click are
        // queued with a zero timer to run inside its modal loop. Tying the timer to the dialog
        // drops the call if the dialog is gone.
        QTimer::singleShot(0, &dialog, [this, text, button] {
            for (int i = 0; i < dialog.ComboBoxRecentAways->count(); ++i)
                offered << dialog.ComboBoxRecentAways->itemText(i);
            dialog.ComboBoxRecentAways->setEditText(text);
            button->click();
        });
        // Cleared before the modal call, so after it returns the list holds only this call's
        // items.
        offered.clear();
        return dialog.ChooseMessage();
    }
};

TEST(QuickAwayForm, OkRecordsTheMessageAndCancelChangesNothing)
{
    Linked l;
    l.Memo()->setPlainText(QStringLiteral("Back at 3\nOut for lunch"));

    EXPECT_EQ(
        l.Choose(QStringLiteral("Out for lunch"), l.dialog.ButtonOk), TQuickAwayForm::kModalOk);
    EXPECT_EQ(
        l.offered, (QStringList { QStringLiteral("Back at 3"), QStringLiteral("Out for lunch") }));
    EXPECT_EQ(l.dialog.GetAwayComboText(), "Out for lunch");
    // OK on the second entry moves it to the top and fires the callback once.
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("Out for lunch\nBack at 3"));
    EXPECT_EQ(l.dirtied, 1);

    // The newest again: nothing to save.
    EXPECT_EQ(
        l.Choose(QStringLiteral("out FOR lunch"), l.dialog.ButtonOk), TQuickAwayForm::kModalOk);
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("Out for lunch\nBack at 3"));
    EXPECT_EQ(l.dirtied, 1);

    EXPECT_EQ(
        l.Choose(QStringLiteral("Gone home"), l.dialog.BitBtn1), TQuickAwayForm::kModalCancel);
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("Out for lunch\nBack at 3"));
    EXPECT_EQ(l.dirtied, 1);

    // OK with nothing typed: the caller sees "", the history keeps no empty line.
    EXPECT_EQ(l.Choose(QString(), l.dialog.ButtonOk), TQuickAwayForm::kModalOk);
    // The caller still gets the empty text, even though nothing is recorded.
    EXPECT_EQ(l.dialog.GetAwayComboText(), "");
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("Out for lunch\nBack at 3"));
    EXPECT_EQ(l.dirtied, 1);

    EXPECT_EQ(l.Choose(QStringLiteral("Gone home"), l.dialog.ButtonOk), TQuickAwayForm::kModalOk);
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("Gone home\nOut for lunch\nBack at 3"));
    EXPECT_EQ(l.dirtied, 2);
}

TEST(QuickAwayForm, EmptyHistoryOffersNothing)
{
    Linked l;
    EXPECT_EQ(l.Choose(QStringLiteral("First"), l.dialog.ButtonOk), TQuickAwayForm::kModalOk);
    // With an empty memo the combo box has no items, yet OK still records the typed text as the
    // only line.
    EXPECT_TRUE(l.offered.isEmpty());
    EXPECT_EQ(l.Memo()->toPlainText(), QStringLiteral("First"));
}

TEST(QuickAwayForm, ChooseAwayMessageOnAWidget)
{
    Linked l;
    std::string text = "kept";
    // On cancel, ChooseAwayMessage leaves the caller's string at its old value.
    QTimer::singleShot(0, &l.dialog, [&] { l.dialog.BitBtn1->click(); });
    EXPECT_EQ(ChooseAwayMessage(&l.dialog, text), TQuickAwayForm::kModalCancel);
    EXPECT_EQ(text, "kept");

    QTimer::singleShot(0, &l.dialog, [&] {
        l.dialog.ComboBoxRecentAways->setEditText(QStringLiteral("Away"));
        l.dialog.ButtonOk->click();
    });
    EXPECT_EQ(ChooseAwayMessage(&l.dialog, text), TQuickAwayForm::kModalOk);
    EXPECT_EQ(text, "Away");

    QWidget other;
    // A widget that is not the quick away dialog, or nullptr, gives kModalCancel without running a
    // dialog or touching the text.
    EXPECT_EQ(ChooseAwayMessage(&other, text), TQuickAwayForm::kModalCancel);
    EXPECT_EQ(ChooseAwayMessage(nullptr, text), TQuickAwayForm::kModalCancel);
    EXPECT_EQ(text, "Away");
}

// The history is a setting of the options dialog: saved with it and read
// back into the next run's dialog, newest first.
TEST(QuickAwayForm, HistorySurvivesTheSettingsFile)
{
    TempDir dir;
    const std::string file = dir / "Sundrift.ini";
    {
        Linked l;
        DisplaySettings settings;
        settings.SetOptionsSaver(&l.options.rsPropSaver);
        settings.SetIniFileLocation(file);
        // Replaces the counting callback so that each history change marks the settings as dirty
        // and needing a save.
        l.dialog.OnHistoryChanged = [&] { settings.SettingsDirty = true; };
        l.Choose(QStringLiteral("one"), l.dialog.ButtonOk);
        // The comma and quotes check that a line survives the file's quoting unchanged.
        l.Choose(QStringLiteral("two, \"quoted\""), l.dialog.ButtonOk);
        EXPECT_TRUE(settings.SettingsDirty);
        ASSERT_TRUE(settings.SaveSettings(false, false));
    }
    Linked next;
    DisplaySettings settings;
    settings.SetOptionsSaver(&next.options.rsPropSaver);
    settings.SetIniFileLocation(file);
    // Loading fills the new options memo through its rsPropSaver, and the new dialog then offers
    // those lines in the saved order.
    settings.LoadSettings(false, false, false);
    EXPECT_EQ(next.options.Lines("MemoQuickAwayHistory"),
        (std::vector<std::string> { "two, \"quoted\"", "one" }));
    next.Choose(QStringLiteral("one"), next.dialog.ButtonOk);
    EXPECT_EQ(
        next.offered, (QStringList { QStringLiteral("two, \"quoted\""), QStringLiteral("one") }));
}

} // namespace
