#include "platform/qt/SingleInstance.h"

#include "platform/core/XDisplayName.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sd::platform {

namespace {

constexpr char kGreeting = 'G';
constexpr char kAnswer = 'A';

void PutLength(std::string& out, std::uint32_t value)
{
    out += static_cast<char>((value >> 24) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

std::uint32_t GetLength(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8)
        | std::uint32_t(b[3]);
}

// True when the process at the other end of a connected local socket runs
// as this user.
bool PeerIsThisUser(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    struct ucred cred { };
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::getuid();
}

// True when the peer of a connected local socket has hung up (or sent
// more than its message, which no sound client does).
bool PeerHasGone(qintptr descriptor)
{
    char byte = 0;
    const ssize_t got = ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Milliseconds left until `until`, never below 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads one byte, waiting for it until `until`; false when none came.
bool ReadByte(QLocalSocket& socket, char& byte, std::chrono::steady_clock::time_point until)
{
    while (socket.bytesAvailable() < 1) {
        const int left = MillisecondsLeft(until);
        if (left == 0 || !socket.waitForReadyRead(left))
            return false;
    }
    return socket.getChar(&byte);
}

std::string CleanName(const std::string& name)
{
    std::string clean = name.empty() ? std::string("app") : name;
    for (char& c : clean) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '.' || c == '_' || c == '-';
        if (!ok)
            c = '_';
    }
    if (clean.front() == '.')
        clean.front() = '_';
    return clean;
}

} // namespace

bool IsPrivateFolder(const std::string& folder)
{
    struct stat st { };
    if (folder.empty() || folder.find('\0') != std::string::npos
        || ::lstat(folder.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

SingleInstance::SingleInstance(const std::string& name, QObject* parent)
    : QObject(parent)
    , name_(CleanName(name))
{
}

SingleInstance::~SingleInstance()
{
    Release();
}

void SingleInstance::Release()
{
    released_ = true;
    delete retry_;
    retry_ = nullptr;
    if (server_) {
        // Connections still being heard go too: their copies wait for the name.
        for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>())
            socket->abort();
        server_->close(); // removes the socket file, while the lock is still ours
        delete server_;
        server_ = nullptr;
    }
    ReleaseLock();
}

void SingleInstance::SetDisplay(const std::string& displayName)
{
    displayKey_ = DisplayKey(displayName);
}

std::string SingleInstance::SocketPath() const
{
    std::string folder = folder_;
    if (folder.empty()) {
        const QByteArray runtime
            = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toLocal8Bit();
        folder.assign(runtime.constData(), static_cast<size_t>(runtime.size()));
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!IsPrivateFolder(folder))
        return {};
    // "@" stands in no cleaned name, so a keyed name meets no plain one.
    return folder + "/" + name_ + (displayKey_.empty() ? "" : "@" + displayKey_) + ".socket";
}

std::string SingleInstance::EncodeMessage(const std::vector<std::string>& arguments)
{
    std::string payload;
    int count = 0;
    for (const std::string& argument : arguments) {
        if (count == kMaxArguments)
            break;
        if (static_cast<std::int64_t>(payload.size() + 4 + argument.size()) > kMaxMessageBytes)
            break;
        PutLength(payload, static_cast<std::uint32_t>(argument.size()));
        payload += argument;
        ++count;
    }
    std::string message;
    PutLength(message, static_cast<std::uint32_t>(payload.size()));
    return message + payload;
}

bool SingleInstance::DecodeMessage(const std::string& message, std::vector<std::string>& arguments)
{
    arguments.clear();
    if (message.size() < 4)
        return false;
    const std::uint32_t length = GetLength(message.data());
    if (length > kMaxMessageBytes || message.size() != 4 + static_cast<size_t>(length))
        return false;
    size_t pos = 4;
    while (pos < message.size()) {
        if (message.size() - pos < 4 || static_cast<int>(arguments.size()) == kMaxArguments) {
            arguments.clear();
            return false;
        }
        const std::uint32_t size = GetLength(message.data() + pos);
        pos += 4;
        if (size > message.size() - pos) {
            arguments.clear();
            return false;
        }
        arguments.emplace_back(message, pos, size);
        pos += size;
    }
    return true;
}

SingleInstance::Role SingleInstance::Start(const std::vector<std::string>& arguments)
{
    if (role_ != Role::NotStarted)
        return role_;
    const std::string path = SocketPath();
    if (path.empty()) {
        std::fprintf(stderr, "No private runtime folder: running without single-instance check.\n");
        return role_ = Role::Alone;
    }
    // The lock beside the socket decides who is first: the copy that holds
    // it, for as long as it runs (the lock goes with its process). Only that
    // copy ever removes a socket file, so no copy deletes the socket of
    // another one that listens on it. The file itself stays: removing it
    // would let two copies lock two different files.
    const int lock = OpenLock();
    if (lock < 0) {
        std::fprintf(stderr, "No single-instance lock: running without single-instance check.\n");
        return role_ = Role::Alone;
    }
    // A copy that holds the lock may not listen yet, or may be ending: it
    // gives the lock up soon. One that is stopped or hangs may never do:
    // after the answer timeout this copy runs on its own.
    const auto until = std::chrono::steady_clock::now() + answerTimeout_;
    for (;;) {
        switch (TryClaim(lock, path)) {
        case Claim::Taken:
            return role_ = Role::First;
        case Claim::Failed:
            return role_ = Role::Alone;
        case Claim::Held:
            break;
        }
        if (HandOver(path, arguments, until)) {
            ::close(lock);
            return role_ = Role::Second;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(lock);
    std::fprintf(stderr, "The running copy does not answer: running on its own.\n");
    role_ = Role::Alone;
    KeepTrying();
    return role_;
}

std::string SingleInstance::LockPath() const
{
    const std::string path = SocketPath();
    return path.empty() ? path : path.substr(0, path.size() - std::strlen(".socket")) + ".lock";
}

int SingleInstance::OpenLock() const
{
    return ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

SingleInstance::Claim SingleInstance::TryClaim(int lock, const std::string& path)
{
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return Claim::Held; // `lock` stays the caller's
    lockFd_ = lock;
    if (Listen(path))
        return Claim::Taken;
    ReleaseLock();
    return Claim::Failed;
}

void SingleInstance::KeepTrying()
{
    // The holder that did not answer may be gone for good (killed while
    // stopped): without this, the next start would take the free name and
    // run beside this copy. The timer lives on this object's thread, whichever
    // thread Start() ran on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (role_ != Role::Alone || released_ || retry_)
                return;
            retry_ = new QTimer(this);
            retry_->setInterval(1000);
            connect(retry_, &QTimer::timeout, this, [this] { TakeOver(); });
            retry_->start();
        },
        Qt::AutoConnection);
}

void SingleInstance::TakeOver()
{
    // Never while this copy ends: the name would outlive its work.
    if (role_ != Role::Alone || !Taking())
        return;
    const std::string path = SocketPath();
    const int lock = path.empty() ? -1 : OpenLock();
    if (lock < 0)
        return;
    switch (TryClaim(lock, path)) {
    case Claim::Taken:
        role_ = Role::First;
        retry_->deleteLater();
        retry_ = nullptr;
        std::fprintf(stderr, "The copy that held the name has gone: this copy takes it.\n");
        break;
    case Claim::Held:
        ::close(lock);
        break;
    case Claim::Failed:
        break; // tried again on the next tick
    }
}

void SingleInstance::ReleaseLock()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

bool SingleInstance::HandOver(const std::string& path, const std::vector<std::string>& arguments,
    std::chrono::steady_clock::time_point until)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(path.c_str()));
    if (!socket.waitForConnected(std::max(MillisecondsLeft(until), 1)))
        return false;
    // Somebody else's socket in our private folder would be a plain fault;
    // it is never given our arguments, and we run on our own.
    if (!PeerIsThisUser(socket.socketDescriptor()))
        return false;
    // Nothing is sent before the running copy shows it is there to take it:
    // a copy that is stopped now never finds our command when it resumes.
    char byte = 0;
    if (!ReadByte(socket, byte, until) || byte != kGreeting)
        return false;
    const std::string message = EncodeMessage(arguments);
    socket.write(message.data(), static_cast<qint64>(message.size()));
    if (!socket.waitForBytesWritten(std::max(MillisecondsLeft(until), 1)))
        return false;
    // Handed over only once the running copy says it took the arguments.
    // Without the answer the connection is dropped, which tells the running
    // copy (should it get that far) that we gave up.
    const bool taken = ReadByte(socket, byte, until) && byte == kAnswer;
    socket.abort();
    return taken;
}

bool SingleInstance::Listen(const std::string& path)
{
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromLocal8Bit(path.c_str());
    // We hold the lock: a socket file there is one a copy left behind.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    return true;
}

bool SingleInstance::Taking() const
{
    return !TakesCommands || TakesCommands();
}

void SingleInstance::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket->socketDescriptor()) || !Taking()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->write(&kGreeting, 1);
        socket->flush();
        auto buffer = std::make_shared<std::string>();
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(readTimeout_, socket, [guard] {
            if (guard)
                guard->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, guard, buffer] {
            if (!guard)
                return;
            const QByteArray bytes = guard->readAll();
            buffer->append(bytes.constData(), static_cast<size_t>(bytes.size()));
            if (buffer->size() < 4)
                return;
            const std::uint32_t length = GetLength(buffer->data());
            if (length > kMaxMessageBytes || buffer->size() > 4 + static_cast<size_t>(length)) {
                guard->abort();
                return;
            }
            if (buffer->size() < 4 + static_cast<size_t>(length))
                return;
            std::vector<std::string> arguments;
            if (!DecodeMessage(*buffer, arguments)) {
                guard->abort();
                return;
            }
            // One message per connection: anything after it is not read, and
            // drops the connection as the answer is due.
            disconnect(guard.data(), &QLocalSocket::readyRead, this, nullptr);
            // Answered and carried out together, from the event loop (never
            // inside the socket's own signal), after whatever this pass ran
            // before: an end begun there turns the command away.
            QMetaObject::invokeMethod(
                this,
                [this, guard, arguments] {
                    if (guard)
                        Deliver(*guard, arguments);
                },
                Qt::QueuedConnection);
        });
    }
}

void SingleInstance::Deliver(QLocalSocket& socket, const std::vector<std::string>& arguments)
{
    // An end begun meanwhile, or a sender that gave up waiting: the command
    // is not answered, and a sender still there tries again.
    if (!Taking() || socket.state() != QLocalSocket::ConnectedState
        || PeerHasGone(socket.socketDescriptor())) {
        socket.abort();
        return;
    }
    // The answer and the act with no event in between: a sender that reads
    // the answer ends, and its command must be carried out. One whose
    // answer could not be written (it has hung up) runs itself.
    const bool answered = socket.write(&kAnswer, 1) == 1 && socket.flush()
        && socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState;
    if (!answered) {
        socket.abort();
        return;
    }
    socket.disconnectFromServer();
    if (OnInstanceStarted)
        OnInstanceStarted(arguments);
}

} // namespace sd::platform
