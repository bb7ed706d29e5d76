// The result dialog on a real X server: the window's close box, which the
// window system asks for, leaves it open.
#include "update/qt/UpdateResultDialog.h"

#include "tests/support/lib/EventWait.h"

#include <QApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// What a window manager sends when the user clicks a window's close box.
void SendCloseBox(xcb_connection_t* c, WId window)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace

TEST(UpdateResultDialogOnX, TheCloseBoxLeavesItOpen)
{
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    ASSERT_NE(c, nullptr);
    QPointer<UpdateResultDialog> dialog = ShowUpdateResultDialog("", "", "", "T", "m", "n");
    // Closed by the same message after the dialog's, so once it has gone the
    // dialog's message has been handled too.
    auto* witness = new QWidget;
    witness->setAttribute(Qt::WA_DeleteOnClose);
    witness->show();
    QPointer<QWidget> witnessAlive = witness;
    ASSERT_TRUE(sd::test::WaitFor([&] { return dialog->isVisible() && witness->isVisible(); }));

    SendCloseBox(c, dialog->winId());
    SendCloseBox(c, witness->winId());
    xcb_flush(c);
    ASSERT_TRUE(sd::test::WaitFor([&] { return witnessAlive.isNull(); }));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());

    dialog->close(); // the program may close it
    EXPECT_TRUE(sd::test::WaitFor([&] { return dialog.isNull(); }));
}
