#pragma once
// A window of another X client (its own connection), as a screensaver
// preview host or the screensaver daemon makes one, and what the X server
// shows of it. For tests on a real X server.

#include <QRect>
#include <qwindowdefs.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <set>

namespace sd::test {

class ForeignWindow {
public:
    explicit ForeignWindow(QRect geometry)
        : c_(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const uint32_t values[] = { screen->black_pixel };
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(geometry.x()),
            int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id_);
        Sync();
    }
    ~ForeignWindow()
    {
        xcb_destroy_window(c_, id_);
        Sync();
        xcb_disconnect(c_);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    xcb_window_t id() const { return id_; }
    void Unmap()
    {
        xcb_unmap_window(c_, id_);
        Sync();
    }
    xcb_window_t ParentOf(WId w) const
    {
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, xcb_window_t(w)), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        std::free(tree);
        return parent;
    }
    int ChildCount() const
    {
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, id_), nullptr);
        const int count = tree ? xcb_query_tree_children_length(tree) : 0;
        std::free(tree);
        return count;
    }
    QRect GeometryOf(WId w) const
    {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, xcb_window_t(w)), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        std::free(g);
        return r;
    }
    // How many different colours the screen shows inside the window (its
    // children's drawing included); 0 when it cannot be read.
    int DistinctColours() const
    {
        const QRect r = GeometryOf(id_);
        auto* image = xcb_get_image_reply(c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, 0, 0, uint16_t(r.width()),
                uint16_t(r.height()), ~0u),
            nullptr);
        if (!image)
            return 0;
        std::set<std::uint32_t> colours;
        // 24-bit depth: 32 bits a pixel.
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        const int count = xcb_get_image_data_length(image) / 4;
        for (int i = 0; i < count; ++i)
            colours.insert(pixels[i] & 0xFFFFFFu);
        std::free(image);
        return static_cast<int>(colours.size());
    }

private:
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
};

} // namespace sd::test
