/*
 * Checks how MessageBoxParent picks a parent widget from a MessageRequest. It picks none by
 * default, and the focus widget's window for MsgParent::FocusWindow. A named owner wins, through
 * its top window, and there is none once no widget has focus.
 */
#include "platform/qt/QtMessageBoxes.h"
#include "tests/support/lib/EventWait.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

using sd::platform::MessageBoxParent;
using sd::platform::MessageRequest;
using sd::platform::MsgParent;

TEST(QtMessageBoxes, AFocusWindowBoxBelongsToTheWindowWithTheFocus)
{
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    // Focus arrives through the event loop, so the test waits for it before asking.
    ASSERT_TRUE(sd::test::WaitFor([&] { return QApplication::focusWidget() == edit; }));

    MessageRequest request;
    EXPECT_EQ(MessageBoxParent(request), nullptr);
    request.parent = MsgParent::FocusWindow;
    EXPECT_EQ(MessageBoxParent(request), &window);
    QWidget owner;
    request.ownerWindow = edit;
    EXPECT_EQ(MessageBoxParent(request), &window) << "the named window's top window";
    request.ownerWindow = &owner;
    EXPECT_EQ(MessageBoxParent(request), &owner) << "named owner wins over the focus window";
    request.ownerWindow = nullptr;

    window.hide();
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(sd::test::WaitFor([] { return QApplication::focusWidget() == nullptr; }));
    EXPECT_EQ(MessageBoxParent(request), nullptr);
}
