/*
 * Builds the debug frame: an outer layout holds a panel, and the panel's inner layout holds a
 * read-only memo that starts with "Debug Info:". Each display has one shared notice frame, found
 * by object name among the display's direct children. ShowDebugNotice creates that frame at the
 * first notice, together with a single-shot hide timer. It then appends the line, sizes and raises
 * the frame and restarts the timer. KeepDebugNoticesOnTop only raises a frame that already exists.
 */
#include "display/qt/DebugFrameUnit.h"

#include "platform/core/QtText.h"

#include <algorithm>

#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

TDebugFrame::TDebugFrame(QWidget* parent)
    : TSBaseFrame(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ContainerPanel = new QWidget(this);
    ContainerPanel->setObjectName(QStringLiteral("ContainerPanel"));
    outer->addWidget(ContainerPanel);
    auto* inner = new QVBoxLayout(ContainerPanel);
    inner->setContentsMargins(10, 10, 10, 10);
    Memo = new QPlainTextEdit(ContainerPanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setPlainText(QStringLiteral("Debug Info:"));
    inner->addWidget(Memo);
}

void TDebugFrame::AddLine(const std::string& line)
{
    // Appends a new paragraph after the existing text, so lines build up for as long as the frame
    // lives.
    Memo->appendPlainText(sd::ToQ(line));
}

namespace {

QString NoticesName()
{
    return QStringLiteral("DebugNotices");
}

TDebugFrame* NoticeFrame(QWidget* display)
{
    // Only direct children are searched, so a frame with the same name deeper in the display is
    // not found.
    return display ? display->findChild<TDebugFrame*>(NoticesName(), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

} // namespace

void KeepDebugNoticesOnTop(QWidget* display)
{
    if (TDebugFrame* frame = NoticeFrame(display))
        frame->raise();
}

TDebugFrame* ShowDebugNotice(QWidget* display, const std::string& line)
{
    auto* frame = NoticeFrame(display);
    if (!frame) {
        frame = new TDebugFrame(display);
        frame->setObjectName(NoticesName());
        // Mouse events pass through the notice to the display below.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* timer = new QTimer(frame);
        timer->setObjectName(QStringLiteral("HideTimer"));
        timer->setSingleShot(true);
        timer->setInterval(kDebugNoticeMs);
        // The timer is parented to the frame and goes with it. Its timeout hides the frame rather
        // than deleting it, so the next notice reuses the frame and keeps its earlier lines.
        QObject::connect(timer, &QTimer::timeout, frame, &QWidget::hide);
    }
    frame->AddLine(line);
    // A third of the display's width and a quarter of its height, at least
    // the designed size where the display has room for it.
    const int width
        = std::min(std::max(320, display->width() / 3), std::max(1, display->width() - 20));
    const int height
        = std::min(std::max(240, display->height() / 4), std::max(1, display->height() - 20));
    frame->setGeometry(10, 10, width, height);
    frame->show();
    frame->raise();
    // Starting a running single-shot timer restarts it, so the hide comes kDebugNoticeMs after the
    // latest line.
    frame->findChild<QTimer*>(QStringLiteral("HideTimer"))->start();
    return frame;
}
