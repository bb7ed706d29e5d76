#pragma once
// TQuickAwayForm: asks for the quick away message, the text that replaces
// the quotes of every scene. It offers the history of recent messages kept
// in the options dialog's MemoQuickAwayHistory (newest first) and takes a
// new one.
//
// Created once at start-up after the options dialog; the entry links it to
// that dialog (Options) and to the main form (OnHistoryChanged). GUI thread
// only; ChooseMessage runs a modal loop.
//
// For the "/away" command and second-start command (no text given):
//
//     auto* dialog = qobject_cast<TQuickAwayForm*>(QuickAwayForm.data());
//     if (dialog && dialog->ChooseMessage() == TQuickAwayForm::kModalOk)
//         text = dialog->GetAwayComboText(); // may be "": the caller decides
//
// or, in one step, ChooseAwayMessage(QuickAwayForm.data(), text) below.

#include "storage/qt/rsPropSaver.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class TOptionsForm;

class TQuickAwayForm : public QDialog {
    Q_OBJECT
public:
    // Modal results as callers compare them.
    static constexpr int kModalOk = 1;
    static constexpr int kModalCancel = 2;

    explicit TQuickAwayForm(QWidget* parent = nullptr);
    ~TQuickAwayForm() override;

    // The dialog that holds MemoQuickAwayHistory; not owned. Without it the
    // history is empty and nothing is recorded.
    TOptionsForm* Options = nullptr;
    // Called when ChooseMessage changed the history (the main form marks its
    // settings dirty, so the history is saved at close).
    std::function<void()> OnHistoryChanged;

    // Fills the combo box from the history, shows the dialog modally and
    // returns kModalOk or kModalCancel. With OK and a non-empty text, that
    // text becomes the newest history line: a line equal to it without
    // regard to case is moved up (and takes the new spelling), a new text is
    // inserted; the history changes, and OnHistoryChanged is called, only
    // when the text was not the newest line already. An empty text is never
    // recorded. Cancel changes nothing.
    int ChooseMessage();
    // The combo box's text: the message chosen by the last ChooseMessage.
    std::string GetAwayComboText() const;

    QComboBox* ComboBoxRecentAways = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* BitBtn1 = nullptr; // Cancel
    // Declared with the single property "ComboBoxRecentAways.Items" under
    // "QuickAwayForm.rsPropSaver"; never loaded or saved: the history lives
    // in the options dialog.
    TrsPropSaver rsPropSaver;
};

// The history after choosing `text` (lines newest first): unchanged when the
// text is empty or equals the first line without regard to case; otherwise
// an equal line is removed and the text inserted first. True when the
// history changed.
bool ApplyAwayChoice(std::vector<std::string>& history, const std::string& text);

// ChooseMessage on a TQuickAwayForm held as a widget; `text` gets the combo
// box's text after OK and is left alone otherwise. kModalCancel when the
// widget is null or no TQuickAwayForm.
int ChooseAwayMessage(QWidget* quickAwayForm, std::string& text);
