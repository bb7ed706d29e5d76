// The application object: exceptions thrown inside event handlers are shown
// and go no further.
#include "display/qt/SundriftApplication.h"
#include "platform/core/Exception.h"
#include "tests/support/lib/FakeServices.h"

#include <QEvent>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace sd::test;

namespace {

// Throws what it is told from its event handler.
class Thrower : public QObject {
public:
    // 0 throws the program's Exception, 1 throws std::runtime_error, and any other value throws an
    // int.
    int kind = 0;
    bool event(QEvent* e) override
    {
        // Only User events throw; other events go to QObject so that Qt's own events still work.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        switch (kind) {
        case 0:
            throw Exception("Stream read error");
        case 1:
            throw std::runtime_error("plain failure");
        default:
            throw 42;
        }
    }
};

// Qt's application object keeps references to argc and argv, so they live at namespace scope.
int argc = 1;
char arg0[] = "Sundrift";
char* argv[] = { arg0, nullptr };

} // namespace

TEST(SundriftApplication, ExceptionsInEventHandlersAreShownAndStopThere)
{
    TSundriftApplication app(argc, argv);
    FakeMachine machine;
    Thrower thrower;
    // A thrown int has no text, so its message is empty.
    const char* expected[] = { "Stream read error", "plain failure", "" };
    for (int kind = 0; kind < 3; ++kind) {
        thrower.kind = kind;
        QEvent sent(QEvent::User);
        // sendEvent delivers the event directly and returns false once the throw is caught. The
        // posted copy goes through the event loop. Each path shows one message, so after kind k
        // there are 2k+2 messages.
        EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &sent));
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        ASSERT_EQ(machine.messages.shown.size(), static_cast<size_t>(2 * kind + 2));
        EXPECT_EQ(machine.messages.shown[2 * kind].text, expected[kind]);
        EXPECT_EQ(machine.messages.shown[2 * kind + 1].text, expected[kind]);
        EXPECT_EQ(machine.messages.shown[2 * kind].icon, sd::platform::MsgIcon::Error);
    }
}
