#pragma once
// Counts how often a window is blocked by a modal window. Qt drops the
// window system's close request for a blocked window before any handler of
// the program sees it, so a window that must answer its close box during a
// run must never be blocked.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWindow>

class BlockedWatch : public QObject {
public:
    explicit BlockedWatch(QWindow* window)
        : window_(window)
    {
        if (window_)
            window_->installEventFilter(this);
    }
    ~BlockedWatch() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::WindowBlocked)
            ++count;
        return false;
    }

private:
    QPointer<QWindow> window_;
};
