#include "WindowFunctions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    // Plain windows first, then dialogs, then windows that belong to another
    // (a box owned by the display): the last raised ends on top.
    std::vector<std::pair<int, QWidget*>> onTop;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            onTop.emplace_back(
                (w->windowType() == Qt::Window ? 0 : 1) + (w->parentWidget() ? 2 : 0), w);
    std::stable_sort(onTop.begin(), onTop.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : onTop)
        entry.second->raise();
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
    const auto rect = NativeWindowRect(window);
    if (!rect)
        return std::nullopt;
    return rect->size();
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

std::optional<QRect> NativeWindowRect(WId window)
{
    xcb_connection_t* c = XConnection();
    if (!c || window == 0)
        return std::nullopt;
    const auto geometry = QueryGeometry(c, window);
    if (!geometry)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    ReplyPtr<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c,
            xcb_translate_coordinates(c, static_cast<xcb_window_t>(window), geometry->root, 0, 0),
            &error),
        &std::free);
    std::free(error);
    if (!origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

WId RootWindow()
{
    xcb_connection_t* c = XConnection();
    if (!c)
        return 0;
    // The screen $DISPLAY names, as Qt connected to it.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
        if (i == screen)
            return it.data->root;
    return 0;
}

} // namespace sd
