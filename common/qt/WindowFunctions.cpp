#include "WindowFunctions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Qt's own X connection; null on any other platform.
xcb_connection_t* XConnection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

// Replies and errors of checked requests come back here rather than to Qt's
// event handler, so a stale or bogus window id is not an X error.
template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

ReplyPtr<xcb_get_geometry_reply_t> QueryGeometry(xcb_connection_t* c, WId window)
{
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_geometry_reply(
        c, xcb_get_geometry(c, static_cast<xcb_drawable_t>(window)), &error);
    std::free(error);
    return { reply, &std::free };
}

// The foreign-window wrappers, one per host id. An embedded widget's window
// is a child of its wrapper, and deleting the wrapper would delete that
// child with it: a wrapper goes once no window is embedded in it any more
// (looked at from the event loop, when a window that went is gone for
// good), and the rest when the application ends, after it has destroyed the
// widgets' windows and before the platform goes.
std::map<WId, QWindow*>& Wrappers()
{
    static std::map<WId, QWindow*> wrappers;
    return wrappers;
}

void DeleteWrappers(bool onlyEmpty)
{
    auto& wrappers = Wrappers();
    for (auto it = wrappers.begin(); it != wrappers.end();) {
        if (!onlyEmpty || it->second->findChildren<QWindow*>(Qt::FindDirectChildrenOnly).isEmpty()) {
            delete it->second;
            it = wrappers.erase(it);
        } else {
            ++it;
        }
    }
}

QWindow* ForeignWindow(WId id)
{
    auto& wrappers = Wrappers();
    const auto found = wrappers.find(id);
    if (found != wrappers.end())
        return found->second;
    QWindow* w = QWindow::fromWinId(id);
    if (!w)
        return nullptr;
    if (wrappers.empty())
        qAddPostRoutine([] { DeleteWrappers(false); });
    wrappers.emplace(id, w);
    return w;
}

} // namespace

QRect GetDesktopRect()
{
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    return desktop;
}

bool EmbedWindowInParent(QWidget* window, WId parent)
{
    if (!window || !sd::NativeWindowClientSize(parent))
        return false;
    window->hide();
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->winId(); // creates the native window
    QWindow* host = ForeignWindow(parent);
    if (!host || !window->windowHandle())
        return false;
    window->windowHandle()->setParent(host);
    QObject::connect(window->windowHandle(), &QObject::destroyed, qApp,
        [] { DeleteWrappers(true); }, Qt::QueuedConnection);
    FitWindowToParentClient(window, parent);
    window->show();
    return true;
}

void FitWindowToParentClient(QWidget* window, WId parent)
{
    const auto size = sd::NativeWindowClientSize(parent);
    if (!window || !size)
        return;
    window->setGeometry(QRect(QPoint(0, 0), *size));
    window->update();
}

void RestoreAppTopMosts(bool restore)
{
    if (!restore)
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            w->raise();
}

void BringToForeground(QWidget* control, bool force)
{
    if (!control)
        return;
    QWidget* window = control->window();
    if (force || QApplication::activeWindow() != window) {
        window->raise();
        window->activateWindow();
    }
}

namespace sd {

std::optional<QSize> NativeWindowClientSize(WId window)
{
    xcb_connection_t* c = XConnection();
    if (!c || window == 0)
        return std::nullopt;
    const auto geometry = QueryGeometry(c, window);
    if (!geometry)
        return std::nullopt;
    return QSize(geometry->width, geometry->height);
}

bool IsNativeWindowVisible(WId window)
{
    xcb_connection_t* c = XConnection();
    if (!c || window == 0)
        return false;
    xcb_generic_error_t* error = nullptr;
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), &error),
        &std::free);
    std::free(error);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace sd
