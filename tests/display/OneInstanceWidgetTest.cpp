// One running copy per program name: a second copy hands over its arguments.
#include "display/qt/OneInstance.h"
#include "tests/support/lib/EventWait.h"

#include <QLocalSocket>
#include <QUuid>
#include <gtest/gtest.h>

using sd::test::WaitFor;

namespace {

// Each call gives a fresh random name, so a server left by another test or by an earlier run never
// answers for this one.
QString UniqueName()
{
    return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

TEST(OneInstance, MessagesAreCappedAndMalformedOnesRefused)
{
    QStringList many;
    // Fourteen arguments of 400 characters, the i-th made only of the letter 'a' + i, so index 9
    // is all 'j' and any cut shows in both the count and the length.
    for (int i = 0; i < 14; ++i)
        many << QString(400, QChar(u'a' + i));
    bool ok = false;
    const QStringList back = TOneInstance::DecodeArguments(TOneInstance::EncodeArguments(many), ok);
    EXPECT_TRUE(ok);
    // Decoding keeps only the leading kMaxArguments entries, in order, and cuts each to
    // kMaxArgumentChars; back[9], the tenth argument cut short, shows both limits at once.
    ASSERT_EQ(back.size(), TOneInstance::kMaxArguments);
    EXPECT_EQ(back[9], QString(TOneInstance::kMaxArgumentChars, QChar(u'j')));

    const QByteArray good
        = TOneInstance::EncodeArguments({ QStringLiteral("/away"), QStringLiteral("Out \u00e9") });
    EXPECT_EQ(TOneInstance::DecodeArguments(good, ok),
        (QStringList { QStringLiteral("/away"), QStringLiteral("Out \u00e9") }));
    const QByteArray bad[]
        = { good.left(good.size() - 1), good + "x", QByteArray("\xff\xff\xff\xff"), QByteArray() };
    for (const QByteArray& message : bad) {
        EXPECT_TRUE(TOneInstance::DecodeArguments(message, ok).isEmpty());
        EXPECT_FALSE(ok);
    }
}

TEST(OneInstance, SecondCopyHandsItsArgumentsToTheFirst)
{
    const QString name = UniqueName();
    TOneInstance first;
    first.Name = name;
    std::vector<QStringList> received;
    first.OnInstanceStarted = [&](QObject* sender, const QStringList& args) {
        EXPECT_EQ(sender, &first);
        received.push_back(args);
    };
    ASSERT_EQ(first.Init({}), TOneInstance::InitResult::First);
    EXPECT_TRUE(first.HasMessageWindow());

    // Garbage on the socket is dropped.
    QLocalSocket raw;
    // A raw client writes bytes that are no encoded message; since received[0] below must be the
    // real arguments, this write must produce no callback.
    raw.connectToServer(TOneInstance::ServerName(name));
    ASSERT_TRUE(raw.waitForConnected(2000));
    raw.write("not a message");
    raw.waitForBytesWritten(2000);
    raw.disconnectFromServer();

    TOneInstance second;
    second.Name = name;
    EXPECT_EQ(second.Init({ QStringLiteral("/refresh"), QStringLiteral("/away"),
                  QStringLiteral("Back at 3") }),
        TOneInstance::InitResult::Second);
    EXPECT_FALSE(second.HasMessageWindow());
    // The first instance only reads its socket while the event loop runs, so the callback fires
    // inside WaitFor, not during second.Init.
    ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received[0],
        (QStringList {
            QStringLiteral("/refresh"), QStringLiteral("/away"), QStringLiteral("Back at 3") }));
}

TEST(OneInstance, DifferentNamesRunSideBySide)
{
    TOneInstance a;
    a.Name = UniqueName();
    TOneInstance b;
    b.Name = UniqueName();
    // The name alone decides which instance is first, so two distinct names both get First.
    EXPECT_EQ(a.Init({}), TOneInstance::InitResult::First);
    EXPECT_EQ(b.Init({}), TOneInstance::InitResult::First);
}
