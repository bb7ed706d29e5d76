#include "UpdateResultDialog.h"

#include "platform/core/QtText.h"
#include "platform/qt/BoundedText.h"
#include "platform/qt/Shell.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

using sd::ToQ;

namespace {

// One line break for each of LF, CR LF, CR CR LF (a soft break of the
// Windows edit control, which the CR LF conversion of a CR LF text yields)
// and a lone CR, as plain-text widgets expect.
QString DisplayLines(const std::string& text)
{
    QString q = ToQ(text);
    while (q.contains(QLatin1String("\r\n")))
        q.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return q;
}

} // namespace

UpdateResultDialog::UpdateResultDialog(std::string webPage, std::string updaterPage,
    std::string altWebPage, std::string title, std::string message, std::string whatsNew)
    : webPage_(std::move(webPage))
    , updaterPage_(std::move(updaterPage))
    , altWebPage_(std::move(altWebPage))
{
    setObjectName(QStringLiteral("IDD_UPDATERESULT"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowModality(Qt::NonModal);
    setWindowTitle(ToQ(title));

    // Read-only text rather than a label: a label cannot break an address
    // that has no blank, and would grow wider than the screen.
    message_ = new QTextEdit(this);
    message_->setObjectName(QStringLiteral("IDC_UPDRES_MESSAGE"));
    message_->setReadOnly(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setAcceptRichText(false);
    message_->setFrameShape(QFrame::NoFrame);
    message_->viewport()->setAutoFillBackground(false);
    message_->setLineWrapMode(QTextEdit::WidgetWidth);
    message_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setPlainText(DisplayLines(message));
    connect(message_->document()->documentLayout(),
        &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { FitMessageHeight(); });

    auto* whatsNewLabel = new QLabel(this);
    whatsNewLabel->setObjectName(QStringLiteral("IDC_UPDRES_WHATSNEWLABEL"));
    whatsNewLabel->setTextFormat(Qt::PlainText);
    whatsNewLabel->setText(QStringLiteral("WHAT'S NEW:"));

    whatsNew_ = new QPlainTextEdit(this);
    whatsNew_->setObjectName(QStringLiteral("IDC_UPDRES_WHATSNEW"));
    whatsNew_->setReadOnly(true);
    whatsNew_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A downloaded text may be one line of a megabyte.
    sd::platform::SetBoundedPlainText(whatsNew_, DisplayLines(whatsNew));

    updaterButton_ = new QPushButton(QStringLiteral("Updater Web Page"), this);
    updaterButton_->setObjectName(QStringLiteral("IDC_UPDRES_UPDATERPAGE"));
    webButton_ = new QPushButton(QStringLiteral("Visit Web Page"), this);
    webButton_->setObjectName(QStringLiteral("IDC_UPDRES_WEBPAGE"));
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    closeButton_->setObjectName(QStringLiteral("IDC_UPDRES_CLOSE"));
    // Enter ends the dialog as OK, whichever button has the focus.
    for (QPushButton* b : { updaterButton_, webButton_, closeButton_ }) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(updaterButton_, &QPushButton::clicked, this, [this] { OpenPage(updaterPage_); });
    connect(webButton_, &QPushButton::clicked, this, [this] { OpenPage(WebPageToOpen()); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { done(kUpdateResultClose); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(webButton_);
    buttons->addWidget(updaterButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addWidget(whatsNewLabel);
    layout->addWidget(whatsNew_, 1);
    layout->addLayout(buttons);

    closeButton_->setVisible(true);
    webButton_->setVisible(!webPage_.empty());
    updaterButton_->setVisible(!updaterPage_.empty());
    webButton_->setToolTip(ToQ(WebPageToOpen()));
    updaterButton_->setToolTip(ToQ(updaterPage_));

    const QSize room = Room();
    setMaximumSize(room);
    resize(std::min(520, room.width()), std::min(380, room.height()));
    FitMessageHeight();
}

QSize UpdateResultDialog::Room() const
{
    const QScreen* where = screen();
    return where ? where->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void UpdateResultDialog::FitMessageHeight()
{
    // As tall as the wrapped message, up to a third of the screen; it
    // scrolls beyond that.
    const int limit = std::max(Room().height() / 3, 40);
    const int wanted = static_cast<int>(message_->document()->size().height())
        + 2 * message_->frameWidth() + 2;
    message_->setFixedHeight(std::clamp(wanted, fontMetrics().height() + 2, limit));
}

const std::string& UpdateResultDialog::WebPageToOpen() const
{
    return altWebPage_.empty() ? webPage_ : altWebPage_;
}

void UpdateResultDialog::OpenPage(const std::string& page)
{
    // Pages may come from a downloaded file: hand only web addresses to the
    // desktop, never a local file or another scheme.
    if (sd::platform::IsWebAddress(page))
        sd::platform::OpenDocumentOrTell(page);
}

void UpdateResultDialog::reject()
{
}

void UpdateResultDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        done(kUpdateResultOk);
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateResultDialog::closeEvent(QCloseEvent* event)
{
    // The close box does nothing; a close that the program asks for (its
    // windows closing, the application quitting) must never be refused, or
    // the program could not end.
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

UpdateResultDialog* ShowUpdateResultDialog(std::string webPage, std::string updaterPage,
    std::string altWebPage, std::string title, std::string message, std::string whatsNew)
{
    auto* dialog = new UpdateResultDialog(std::move(webPage), std::move(updaterPage),
        std::move(altWebPage), std::move(title), std::move(message), std::move(whatsNew));
    dialog->show();
    return dialog;
}
