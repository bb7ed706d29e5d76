/*
 * Builds a non-modal find dialog tied to one plain-text editor and searches that editor's document
 * forward from its cursor. The constructor lays out the search field, the case box and the
 * buttons. Execute fills the field from a one-line selection and brings the dialog up. FindNext,
 * wired to Find Next, selects the next match or reports through the platform message service that
 * none is left.
 */
#include "builder/qt/MemoFindDialog.h"

#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

TMemoFindDialog::TMemoFindDialog(QPlainTextEdit* memo, QWidget* parent)
    : QDialog(parent)
    , memo_(memo)
{
    setObjectName(QStringLiteral("AdvMemoFindDialog_Input"));
    setWindowTitle(QStringLiteral("Find"));
    EditFind = new QLineEdit;
    EditFind->setObjectName(QStringLiteral("EditFind"));
    CheckMatchCase = new QCheckBox(QStringLiteral("Match &case"));
    CheckMatchCase->setObjectName(QStringLiteral("CheckMatchCase"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    ButtonFindNext = buttons->addButton(QStringLiteral("&Find Next"), QDialogButtonBox::ActionRole);
    ButtonFindNext->setObjectName(QStringLiteral("ButtonFindNext"));
    // As the default button, Find Next is pressed by Enter typed in the search field.
    ButtonFindNext->setDefault(true);
    connect(ButtonFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
    // Close only hides the dialog, so the search text and the case setting are still there at the
    // next Execute.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Fi&nd what:"), EditFind);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(CheckMatchCase);
    layout->addWidget(buttons);
}

void TMemoFindDialog::Execute()
{
    const QString selected = memo_->textCursor().selectedText();
    // A selection across lines holds U+2029 separators: not a search text.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        EditFind->setText(selected);
    // Show, raise and activate together bring forward a dialog that is already open behind the
    // editor.
    show();
    raise();
    activateWindow();
    EditFind->setFocus();
    // Selecting all lets typing replace the text that was carried over.
    EditFind->selectAll();
}

bool TMemoFindDialog::FindNext()
{
    const QString text = EditFind->text();
    if (text.isEmpty())
        return false;
    QTextDocument::FindFlags flags;
    if (CheckMatchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    // The match comes back selected with the cursor at its end, so repeated calls move on through
    // the document; there is no wrap, and past the last match the result is null.
    const QTextCursor found = memo_->document()->find(text, memo_->textCursor(), flags);
    if (!found.isNull()) {
        memo_->setTextCursor(found);
        return true;
    }
    // The editor's cursor and selection stay where the last match left them.
    sd::platform::MessageRequest request;
    request.caption = "Find";
    request.text = "Finished searching the document. The search item was not found.";
    request.icon = sd::platform::MsgIcon::Information;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
    return false;
}
