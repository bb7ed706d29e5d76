// Window functions on a real X server (xvfb-run, no window manager): a host
// window made by another X client, as the screensaver preview's is.
#include "common/qt/WindowFunctions.h"
#include "tests/support/lib/EventWait.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Holds a malloc'd xcb reply and frees it at scope end. A failed request gives nullptr, and
// freeing that does nothing.
template <class T> struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

xcb_connection_t* QtConnection()
{
    // Qt's own X connection, so that a round trip on it also covers the requests Qt has made.
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// A round trip: every request made before it has been carried out.
void Sync(xcb_connection_t* c)
{
    // A reply to any request means the server has handled every earlier request on this
    // connection. The focus query serves for that, and its reply is freed unread.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Lets Qt send what it has queued, and waits until the server has done it.
void SettleQt()
{
    // Qt first sends what it has queued, and the round trip then waits until the server has
    // carried it out.
    QApplication::processEvents();
    Sync(QtConnection());
}

bool WaitFor(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + sd::test::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Each pass lets Qt send its requests and take in the server's notifications before the
        // condition is checked again.
        SettleQt();
        QThread::msleep(5);
    }
    return true;
}

// A top-level window of another X client.
class HostWindow {
public:
    // A connection of its own, so that to Qt the window belongs to another client.
    HostWindow(int x, int y, int width, int height)
        : c_(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const uint32_t values[] = { screen->black_pixel };
        // A black background and no border, directly under the root.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y),
            uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id_);
        // The sync makes sure the window exists and is mapped before any test uses its id.
        Sync(c_);
    }
    ~HostWindow()
    {
        Destroy();
        xcb_disconnect(c_);
    }

    WId id() const { return id_; }
    xcb_connection_t* connection() const { return c_; }

    void Resize(int width, int height)
    {
        const uint32_t values[] = { uint32_t(width), uint32_t(height) };
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        Sync(c_);
    }
    void Map(bool mapped)
    {
        mapped ? xcb_map_window(c_, id_) : xcb_unmap_window(c_, id_);
        Sync(c_);
    }
    void Destroy()
    {
        // Destroy can run twice, once from a test and again from the destructor. The flag makes
        // sure the window is destroyed only once.
        if (alive_)
            xcb_destroy_window(c_, id_);
        alive_ = false;
        Sync(c_);
    }

    xcb_window_t ParentOf(WId w) const
    {
        Freed<xcb_query_tree_reply_t> tree { xcb_query_tree_reply(
            c_, xcb_query_tree(c_, xcb_window_t(w)), nullptr) };
        // Returns 0 when the query fails, for example for a window that no longer exists.
        return tree ? tree->parent : 0;
    }
    QRect GeometryOf(WId w) const
    {
        Freed<xcb_get_geometry_reply_t> g { xcb_get_geometry_reply(
            c_, xcb_get_geometry(c_, xcb_window_t(w)), nullptr) };
        // Returns an empty rectangle when the query fails.
        return g ? QRect(g->x, g->y, g->width, g->height) : QRect();
    }
    // The pixel at (x, y) of the host as shown, children included, as 0xRRGGBB.
    uint32_t PixelAt(int x, int y) const
    {
        // A 1 x 1 image of all planes. Failure gives 0xFFFFFFFF, which no 0xRRGGBB value can
        // equal.
        Freed<xcb_get_image_reply_t> image { xcb_get_image_reply(c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr) };
        if (!image || xcb_get_image_data_length(image.p) < 4)
            return 0xFFFFFFFF;
        const uint8_t* p = xcb_get_image_data(image.p);
        // The first three bytes are read as blue, green and red.
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

private:
    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
    bool alive_ = true;
};

// The embedded window's geometry as the server and Qt see it. Qt takes the
// server's word from notifications that may still be under way, so wait.
void ExpectGeometry(const HostWindow& host, QWidget& w, const QRect& expected)
{
    EXPECT_TRUE(WaitFor([&] {
        // Both must match: the server's geometry and the one Qt has taken in from notifications.
        return host.GeometryOf(w.winId()) == expected && w.geometry() == expected;
    })) << "server "
        << host.GeometryOf(w.winId()).width() << "x" << host.GeometryOf(w.winId()).height()
        << ", Qt " << w.width() << "x" << w.height();
}

TEST(EmbedWindowInParent, ChildFillsTheHostsClientAreaAndDrawsThere)
{
    HostWindow host(50, 60, 320, 240);
    QWidget preview;
    preview.setAutoFillBackground(true);
    QPalette palette = preview.palette();
    palette.setColor(QPalette::Window, QColor(0xCC, 0x22, 0x11));
    preview.setPalette(palette);
    // The preview starts at 90 × 70 away from the host. After embedding it must take the host's
    // whole 320 × 240.
    preview.setGeometry(400, 400, 90, 70);
    preview.show();

    ASSERT_TRUE(EmbedWindowInParent(&preview, host.id()));
    SettleQt();

    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(host.ParentOf(preview.winId()), host.id());
    ExpectGeometry(host, preview, QRect(0, 0, 320, 240));
    // (300, 200) lies outside the preview's first 90 × 70 size. It shows the preview's colour only
    // if the preview was really resized to fill the host.
    EXPECT_TRUE(WaitFor([&] { return host.PixelAt(300, 200) == 0xCC2211; }))
        << "the preview draws inside the host";
    EXPECT_TRUE(sd::IsNativeWindowVisible(preview.winId()));

    // The host is resized; fitting follows it.
    host.Resize(200, 150);
    // The host's client size comes from the server at once, because Resize syncs.
    EXPECT_EQ(sd::NativeWindowClientSize(host.id()), QSize(200, 150));
    // Fitting is done on request: the preview follows the host only when this is called.
    FitWindowToParentClient(&preview, host.id());
    ExpectGeometry(host, preview, QRect(0, 0, 200, 150));

    // Hiding the host hides what it holds.
    host.Map(false);
    EXPECT_FALSE(sd::IsNativeWindowVisible(host.id()));
    // An embedded window counts as hidden when its host is unmapped, even though it was never
    // unmapped itself.
    EXPECT_FALSE(sd::IsNativeWindowVisible(preview.winId()));
    host.Map(true);
    EXPECT_TRUE(sd::IsNativeWindowVisible(host.id()));
}

TEST(EmbedWindowInParent, HostWrapperGoesWithTheLastWindowEmbeddedInIt)
{
    HostWindow host(10, 10, 120, 90);
    auto* first = new QWidget;
    auto* second = new QWidget;
    ASSERT_TRUE(EmbedWindowInParent(first, host.id()));
    ASSERT_TRUE(EmbedWindowInParent(second, host.id()));
    SettleQt();
    // A QPointer, so the test can tell when Qt deletes the wrapper.
    const QPointer<QWindow> wrapper = first->windowHandle()->parent();
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(second->windowHandle()->parent(), wrapper.data()) << "one wrapper per host";

    delete first;
    SettleQt();
    // Deleting the first window must not take the wrapper away from the second.
    ASSERT_TRUE(wrapper) << "still holds the second window";
    EXPECT_EQ(second->windowHandle()->parent(), wrapper.data());
    delete second;
    EXPECT_TRUE(WaitFor([&] { return wrapper.isNull(); }))
        << "released with the last window embedded in it";

    // A later embedding into the same host gets a wrapper of its own.
    QWidget again;
    ASSERT_TRUE(EmbedWindowInParent(&again, host.id()));
    SettleQt();
    EXPECT_EQ(host.ParentOf(again.winId()), host.id());
}

TEST(EmbedWindowInParent, HostThatIsGoneIsRefused)
{
    // The id is kept after the window is destroyed, to try a host that is gone.
    HostWindow host(0, 0, 100, 100);
    const WId gone = host.id();
    host.Destroy();
    EXPECT_EQ(sd::NativeWindowClientSize(gone), std::nullopt);
    EXPECT_FALSE(sd::IsNativeWindowVisible(gone));

    QWidget w;
    w.setGeometry(10, 10, 50, 40);
    w.show();
    SettleQt();
    // A gone host, a zero id and a null window are each refused. The widget keeps its visibility
    // and size.
    EXPECT_FALSE(EmbedWindowInParent(&w, gone));
    EXPECT_FALSE(EmbedWindowInParent(&w, 0));
    EXPECT_FALSE(EmbedWindowInParent(nullptr, gone));
    EXPECT_TRUE(w.isVisible());
    FitWindowToParentClient(&w, gone);
    EXPECT_EQ(w.size(), QSize(50, 40));
}

// Stacking of top-level windows, bottom to top, as the server keeps it.
int StackIndex(WId w)
{
    xcb_connection_t* c = QtConnection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The root's children, which the server lists from bottom to top.
    Freed<xcb_query_tree_reply_t> tree { xcb_query_tree_reply(
        c, xcb_query_tree(c, screen->root), nullptr) };
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i)
        if (children[i] == w)
            return i;
    // -1 when the window is not a direct child of the root.
    return -1;
}

bool Above(QWidget& a, QWidget& b)
{
    // Settling first makes pending raises count before the stacking is read.
    SettleQt();
    return StackIndex(a.winId()) > StackIndex(b.winId());
}

class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is set before show, so the window is created with it.
        onTop.setWindowFlag(Qt::WindowStaysOnTopHint);
        for (QWidget* w : { &onTop, &plain }) {
            w->resize(200, 150);
            w->show();
            // Waiting for exposure means both windows are mapped before any stacking is compared.
            ASSERT_TRUE(WaitFor([w] { return w->windowHandle()->isExposed(); }));
        }
    }
    QWidget onTop;
    QWidget plain;
};

TEST_F(TwoWindows, RestoreAppTopMostsRaisesStayOnTopWindows)
{
    plain.raise(); // no window manager keeps the other one above
    ASSERT_TRUE(Above(plain, onTop));
    // With false the stay-on-top window is not raised. With true it comes above the plain one.
    RestoreAppTopMosts(false);
    EXPECT_TRUE(Above(plain, onTop));
    RestoreAppTopMosts(true);
    EXPECT_TRUE(Above(onTop, plain));
}

TEST_F(TwoWindows, BringToForegroundActsUnlessAlreadyActive)
{
    plain.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &plain; }));

    // The child belongs to onTop. Bringing it forward acts on its top-level window.
    QWidget* child = new QWidget(&onTop);
    BringToForeground(child, false);
    EXPECT_TRUE(Above(onTop, plain));
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &onTop; }));

    // Already active: nothing happens unless forced.
    plain.raise();
    ASSERT_TRUE(Above(plain, onTop));
    // onTop is already active, so without forcing nothing moves, although it lies below.
    BringToForeground(&onTop, false);
    EXPECT_TRUE(Above(plain, onTop));
    BringToForeground(&onTop, true);
    EXPECT_TRUE(Above(onTop, plain));
    // A null window with forcing set is accepted. The test only requires that the call returns.
    BringToForeground(nullptr, true);
}

} // namespace
