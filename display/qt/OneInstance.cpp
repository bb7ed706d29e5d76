/*
 * Keeps one running copy per user and passes a second start's arguments to the first. Init
 * connects to a local socket whose name comes from the executable's file name and the user id. If
 * a copy answers, Init sends its arguments and returns Second; otherwise it listens itself and
 * returns First, or Failed when it cannot. Arguments travel as a length-prefixed UTF-16 frame
 * written by EncodeArguments and checked by DecodeArguments, both capped by kMaxArguments and
 * kMaxArgumentChars. Each incoming connection is buffered until the sender disconnects, then
 * decoded and given to OnInstanceStarted.
 */
#include "display/qt/OneInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr int kConnectMs = 1000;
// Count, then each argument as length and UTF-16 text.
constexpr qint64 kMaxMessageBytes
    = 4 + TOneInstance::kMaxArguments * (4 + 2 * TOneInstance::kMaxArgumentChars);

} // namespace

TOneInstance::TOneInstance(QObject* parent)
    : QObject(parent)
    , Name(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
{
}

TOneInstance::~TOneInstance() = default;

QString TOneInstance::ServerName(const QString& name)
{
    // Hashed: a file name may hold characters a socket name must not.
    const QByteArray hash
        = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex();
    // The user id keeps different users' copies apart, and only the first 16 hex characters of the
    // hash are used.
    return QStringLiteral("sundrift-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(16)));
}

QByteArray TOneInstance::EncodeArguments(const QStringList& arguments)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // Surplus arguments are dropped and long ones cut, so a message never exceeds
    // kMaxMessageBytes; for example "ab" and "c" take 4 + (4 + 4) + (4 + 2) = 18 bytes.
    const int count = std::min<int>(static_cast<int>(arguments.size()), kMaxArguments);
    out << static_cast<quint32>(count);
    for (int i = 0; i < count; ++i) {
        const QString arg = arguments[i].left(kMaxArgumentChars);
        out << static_cast<quint32>(arg.size());
        for (QChar c : arg)
            out << static_cast<quint16>(c.unicode());
    }
    return message;
}

QStringList TOneInstance::DecodeArguments(const QByteArray& message, bool& ok)
{
    ok = false;
    QStringList arguments;
    // The size, the count and each length are checked against the same caps before reading, and
    // any failed read returns an empty list with ok false.
    if (message.size() > kMaxMessageBytes)
        return {};
    QDataStream in(message);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > static_cast<quint32>(kMaxArguments))
        return {};
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        in >> length;
        if (in.status() != QDataStream::Ok || length > static_cast<quint32>(kMaxArgumentChars))
            return {};
        QString arg;
        arg.reserve(static_cast<qsizetype>(length));
        for (quint32 k = 0; k < length; ++k) {
            quint16 c = 0;
            in >> c;
            arg.append(QChar(c));
        }
        if (in.status() != QDataStream::Ok)
            return {};
        arguments << arg;
    }
    // Trailing bytes after the last argument reject the whole message.
    ok = in.atEnd();
    return ok ? arguments : QStringList();
}

TOneInstance::InitResult TOneInstance::Init(const QStringList& arguments)
{
    const QString name = ServerName(Name);
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(kConnectMs)) {
            socket.write(EncodeArguments(arguments));
            socket.waitForBytesWritten(kConnectMs);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(kConnectMs);
            return InitResult::Second;
        }
    }
    // Nobody answered: a socket file left by a copy that crashed is stale.
    QLocalServer::removeServer(name);
    auto* server = new QLocalServer(this);
    // Only the same user may connect to the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return InitResult::Failed;
    }
    server_ = server;
    connect(server, &QLocalServer::newConnection, this, [this] { AcceptConnections(); });
    return InitResult::First;
}

bool TOneInstance::HasMessageWindow() const
{
    return server_ && server_->isListening();
}

void TOneInstance::AcceptConnections()
{
    // server_ is null unless Init returned First, so no connection is taken then.
    while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        // The buffer is shared by both handlers and freed only in finish; an oversized buffer
        // aborts the socket and then fails the size check when decoded.
        auto* buffer = new QByteArray;
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes)
                socket->abort();
        });
        auto finish = [this, socket, buffer] {
            buffer->append(socket->readAll());
            bool ok = false;
            const QStringList arguments = DecodeArguments(*buffer, ok);
            delete buffer;
            socket->deleteLater();
            if (ok && OnInstanceStarted)
                OnInstanceStarted(this, arguments);
        };
        // A sender that has already closed gets finish queued to the event loop; otherwise finish
        // runs once, on disconnect.
        if (socket->state() == QLocalSocket::UnconnectedState)
            QMetaObject::invokeMethod(this, finish, Qt::QueuedConnection); // gone already
        else
            connect(socket, &QLocalSocket::disconnected, this, finish, Qt::SingleShotConnection);
    }
}
