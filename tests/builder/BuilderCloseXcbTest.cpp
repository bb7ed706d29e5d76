// The builder's main window on a real X server: its close box during a
// build, as the window manager sends it, asks whether to abort the build,
// and the window closes once the run has returned.
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"

#include "tests/builder/BuildButtonFixture.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/XcbCloseBox.h"

#include <QApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

using sd::platform::MsgResult;

TEST_F(BuildButtonTest, TheCloseBoxDuringABuildAsksToAbortAndClosesAfterTheRun)
{
    xcb_connection_t* c
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    ASSERT_NE(c, nullptr);
    Compiler("echo started; sleep 30; echo finished");
    form->SetModified(false); // no save question at the close
    machine.messages.shown.clear();
    machine.messages.answers = { MsgResult::Yes };
    bool asked = false;
    QTimer::singleShot(0, progress.get(), [&] {
        sd::test::WaitFor([this] { return View().find("started") != std::string::npos; });
        sd::test::SendCloseBox(c, form->winId());
        xcb_flush(c);
        asked = sd::test::WaitFor([this] { return !machine.messages.shown.empty(); });
        if (!asked)
            progress->ButtonAbortClick(); // the close went nowhere: end the run
    });
    EXPECT_FALSE(form->BuildScreenSaver());
    ASSERT_TRUE(asked) << "the close box went unheard";
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "A screensaver is being built.\r\n\r\nAbort the build and close?");
    EXPECT_EQ(View().find("finished"), std::string::npos);
    EXPECT_TRUE(sd::test::WaitFor([this] { return !form->isVisible(); }));
}
