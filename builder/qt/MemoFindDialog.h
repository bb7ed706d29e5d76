#pragma once
// The quotes editor's find dialog: a text, "Match case", and Find Next, which
// searches forward from the cursor and selects what it finds. At the end of
// the document it says so ("Finished searching the document. The search item
// was not found.") and leaves the cursor where it was. Not modal: the editor
// stays usable. GUI thread only.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TMemoFindDialog : public QDialog {
public:
    TMemoFindDialog(QPlainTextEdit* memo, QWidget* parent = nullptr);

    // Shows the dialog with the editor's selection (when one line) as the text.
    void Execute();
    // False, after the message, when nothing more is found.
    bool FindNext();

    QLineEdit* EditFind = nullptr;
    QCheckBox* CheckMatchCase = nullptr;
    QPushButton* ButtonFindNext = nullptr;

private:
    QPlainTextEdit* memo_;
};
