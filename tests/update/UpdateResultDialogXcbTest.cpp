// The result dialog on a real X server: the window's close box, which the
// window system asks for, leaves it open.
#include "update/qt/UpdateResultDialog.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/XcbCloseBox.h"

#include <QApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

using sd::test::SendCloseBox;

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
