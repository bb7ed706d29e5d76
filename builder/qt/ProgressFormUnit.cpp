/*
 * Builds and drives the progress dialog. The constructor lays out the header, a read-only log, a
 * label and the bar, and wires the scroll bar and the two buttons to their handlers. The host
 * calls ShowForRun before a run, then SetHeader, SetTotal, SetProgress and AddLine while the run
 * goes, and ShowOkButton when it ends; Abort and Ok reach back through the host. AddLine depends
 * on two flags: empty_ says whether the log holds a paragraph yet, and scrollToEnd_, kept by
 * RichViewVScrolled, says whether to follow the newest line.
 */
#include "builder/qt/ProgressFormUnit.h"

#include "platform/core/QtText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The bar shows tenths of a percent so fractional steps still move it.
constexpr int kBarResolution = 10;

// Every log line gets 8-point Arial; style 6 also turns the text red, and any other style number
// gets the plain format.
QTextCharFormat StyleFormat(int style)
{
    QTextCharFormat format;
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    format.setFont(font);
    if (style == 6)
        format.setForeground(QColor(Qt::red));
    return format;
}

} // namespace

TProgressForm::TProgressForm(ProgressHost* host, QWidget* parent)
    : QDialog(parent)
    , host_(host)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Script Execution Progress.."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Shown with show() while the build's own wait keeps the events going.
    // Never modal: Qt drops the window system's close for a window that a
    // modal dialog blocks, and closing the main window during a run must
    // ask to abort it. The host keeps the other windows from input instead.
    setWindowModality(Qt::NonModal);
    setMinimumSize(400, 320);
    resize(520, 400);

    LabelProgressHeader = new QLabel;
    LabelProgressHeader->setObjectName(QStringLiteral("LabelProgressHeader"));
    LabelProgressHeader->setTextFormat(Qt::PlainText);
    LabelProgressHeader->setWordWrap(true);
    LabelProgressHeader->setMinimumHeight(2 * fontMetrics().lineSpacing());
    QFont headerFont = LabelProgressHeader->font();
    headerFont.setBold(true);
    LabelProgressHeader->setFont(headerFont);

    RichView = new QTextEdit;
    RichView->setObjectName(QStringLiteral("RichView"));
    RichView->setReadOnly(true);
    RichView->setAcceptRichText(false);
    RichView->setUndoRedoEnabled(false);
    QPalette palette = RichView->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
    RichView->setPalette(palette);
    // The filter lets eventFilter take Ctrl+A in the read-only log.
    RichView->installEventFilter(this);
    // Any scroll, by the user or by AddLine jumping to the end, updates whether new lines follow
    // the end.
    connect(RichView->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this] { RichViewVScrolled(); });

    LabelAboveProgress = new QLabel;
    LabelAboveProgress->setObjectName(QStringLiteral("LabelAboveProgress"));
    LabelAboveProgress->setTextFormat(Qt::PlainText);
    LabelAboveProgress->setWordWrap(true);
    LabelAboveProgress->setAlignment(Qt::AlignCenter);

    ProgressBar = new QProgressBar;
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    // The range is 0..1000, so a position of 12.34 percent shows as value 123 and fractional steps
    // still move the bar.
    ProgressBar->setRange(0, 100 * kBarResolution);
    ProgressBar->setFormat(QStringLiteral("%p%"));
    ProgressBar->setTextVisible(true);

    ButtonAbort = new QPushButton(QStringLiteral("Abort"));
    ButtonAbort->setObjectName(QStringLiteral("ButtonAbort"));
    // Neither button becomes the dialog's default, so Enter does not press one just because it has
    // focus.
    ButtonAbort->setAutoDefault(false);
    ButtonOk = new QPushButton(QStringLiteral("&Ok"));
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setAutoDefault(false);
    // Ok appears only through ShowOkButton, and closeEvent and reject read its visibility as the
    // sign that the run is over.
    ButtonOk->hide();
    connect(ButtonAbort, &QPushButton::clicked, this, [this] { ButtonAbortClick(); });
    connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonAbort);
    buttons->addWidget(ButtonOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelProgressHeader);
    layout->addWidget(RichView, 1);
    layout->addWidget(LabelAboveProgress);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
}

// Resets the buttons and end-following for a new run. With clear set, the log is emptied and
// empty_ is set, so the next AddLine starts with no blank first paragraph. A dialog that is
// already visible is neither moved nor shown again.
void TProgressForm::ShowForRun(bool clear)
{
    ButtonOk->hide();
    ButtonAbort->show();
    ButtonAbort->setEnabled(true);
    ButtonAbort->setText(QStringLiteral("Abort"));
    scrollToEnd_ = true;
    ProgressBar->setTextVisible(true);
    if (clear) {
        RichView->clear();
        empty_ = true;
    }
    if (!isVisible()) {
        // Centred on the owner form.
        if (QWidget* owner = host_ ? host_->HostWindow() : nullptr; owner && owner->isVisible())
            move(owner->frameGeometry().center() - rect().center());
        show();
    }
}

void TProgressForm::ShowOkButton()
{
    ButtonAbort->setEnabled(false);
    ButtonAbort->hide();
    ButtonOk->show();
    // isVisible is false for the button while the dialog is hidden, so focus moves only on a shown
    // dialog.
    if (isVisible() && ButtonOk->isVisible())
        ButtonOk->setFocus();
}

void TProgressForm::SetHeader(const std::string& text)
{
    LabelProgressHeader->setText(sd::ToQ(text));
    LabelAboveProgress->clear();
}

void TProgressForm::SetTotal(int total)
{
    // scale_ turns steps into percent: a total of 8 gives 12.5 per step, so SetProgress(3, ...)
    // puts the bar at 37.5; a total of 0 gives 1, so steps read as percent.
    scale_ = total == 0 ? 1.0 : 100.0 / total;
    SetBarPosition(0);
    LabelAboveProgress->clear();
}

void TProgressForm::SetProgress(int pos, const std::string& text)
{
    // The text "." leaves the label as it is, so a caller can move the bar alone.
    if (text != ".") {
        QString shown = sd::ToQ(text);
        if (shown.size() > 160)
            shown.truncate(160);
        LabelAboveProgress->setText(shown);
    }
    if (pos != -1)
        SetBarPosition(pos * scale_);
}

void TProgressForm::SetBarPosition(double position)
{
    // position_ keeps the unclamped value for BarPosition. The bar gets it clamped to 0..100 and
    // rounded to tenths: 37.5 gives 375, 120 gives 1000 and -5 gives 0.
    position_ = position;
    const double clamped = std::clamp(position, 0.0, 100.0);
    ProgressBar->setValue(static_cast<int>(clamped * kBarResolution + 0.5));
}

void TProgressForm::AddLine(const std::string& text, int style)
{
    size_t size = text.size();
    // Trailing CR and LF are cut before the split, so "a\r\n" adds one paragraph and no empty one
    // after it.
    while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n'))
        --size;
    QString block = sd::ToQ(text.substr(0, size));
    // Inner CRLF and lone CR become LF, so "a\rb" gives two paragraphs.
    block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    block.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QTextCursor cursor(RichView->document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = StyleFormat(style);
    const QStringList lines = block.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A new block comes before each line except in an empty log, whose existing first block
        // takes the first line. Empty text still adds one empty paragraph.
        if (!empty_)
            cursor.insertBlock();
        cursor.setBlockCharFormat(format);
        cursor.insertText(line, format); // plain text, never markup
        empty_ = false;
    }
    // The view jumps to the end only while the user has not scrolled away from it.
    if (scrollToEnd_) {
        QScrollBar* bar = RichView->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    RichView->viewport()->update();
}

void TProgressForm::Abort(const std::string& text)
{
    // The host stops the run first. Then the disabled Abort button shows the text and the log gets
    // it as a red line. The buttons stay this way until ShowOkButton.
    if (host_)
        host_->StopRun();
    ButtonAbort->setEnabled(false);
    ButtonAbort->setText(sd::ToQ(text));
    AddLine(text, 6);
}

void TProgressForm::ButtonAbortClick()
{
    Abort("Aborting..");
}

void TProgressForm::ButtonOkClick()
{
    // With a host, closing is left to it; without one, the dialog only hides itself.
    if (host_) {
        host_->CloseProgress();
    } else {
        hide();
        FormClose();
    }
}

void TProgressForm::RichViewVScrolled()
{
    const QScrollBar* bar = RichView->verticalScrollBar();
    // Within 4 units of the bottom counts as at the end, so new lines keep following. Scrolling
    // further up stops this until the user returns to the bottom.
    scrollToEnd_ = bar->value() >= bar->maximum() - 4;
}

void TProgressForm::FormClose()
{
    if (!host_)
        return;
    // The host's window is raised only when it is shown; without a host nothing happens.
    if (QWidget* main = host_->HostWindow(); main && main->isVisible()) {
        main->raise();
        main->activateWindow();
    }
}

std::string TProgressForm::LogText() const
{
    return sd::FromQ(RichView->toPlainText());
}

int TProgressForm::LogParagraphs() const
{
    // empty_ is checked because a cleared document still has one block: a fresh log gives 0, and
    // one added line gives 1.
    return empty_ ? 0 : RichView->document()->blockCount();
}

void TProgressForm::closeEvent(QCloseEvent* event)
{
    // The window manager's close acts as Ok once the run is over; during a
    // run the dialog stays (Abort is the way out).
    event->ignore();
    if (ButtonOk->isVisible())
        ButtonOkClick();
}

void TProgressForm::reject()
{
    // Escape while a run goes on must not hide the dialog (Abort is the
    // way out); once finished it closes as Ok does.
    if (ButtonOk->isVisible())
        ButtonOkClick();
}

bool TProgressForm::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+A in the log selects all of it and consumes the key; every other event goes on to the
    // default handling.
    if (watched == RichView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            RichView->selectAll();
            RichView->viewport()->update();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
