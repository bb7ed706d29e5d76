/*
 * Appends log lines to the view as plain text. While BeginUpdate/EndUpdate calls nest, lines are
 * collected and appended as one block when the outermost update ends.
 */
#include "builder/qt/LogViewWindow.h"

#include "platform/core/QtText.h"

#include <QPlainTextEdit>

namespace {

// Control characters other than TAB would show as boxes or break the line.
QString DisplayLine(const std::string& line)
{
    QString text = sd::ToQ(line);
    for (QChar& c : text)
        if (c.unicode() < 0x20 && c != u'\t')
            c = u' ';
    return text;
}

} // namespace

void LogViewWindow::BeginUpdate()
{
    ++depth_;
}

void LogViewWindow::AddLine(const std::string& line)
{
    if (depth_ > 0) {
        pending_.append(DisplayLine(line));
        return;
    }
    if (view_)
        view_->appendPlainText(DisplayLine(line));
}

void LogViewWindow::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored, which keeps depth_ at zero or above.
    if (depth_ == 0)
        return;
    if (--depth_ > 0)
        return;
    if (view_ && !pending_.isEmpty())
        view_->appendPlainText(pending_.join(u'\n'));
    pending_.clear();
}

void LogViewWindow::Clear()
{
    pending_.clear();
    if (view_)
        view_->clear();
}
