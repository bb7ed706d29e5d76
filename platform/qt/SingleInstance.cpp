#include "platform/qt/SingleInstance.h"

#include "platform/core/XDisplayName.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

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

constexpr int kConnectTimeoutMs = 1000;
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
    if (server_)
        server_->close(); // removes the socket file, while the lock is still ours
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
    const int lock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        std::fprintf(stderr, "No single-instance lock: running without single-instance check.\n");
        return role_ = Role::Alone;
    }
    // A copy that holds the lock may not listen yet, or may be ending.
    const auto until = std::chrono::steady_clock::now() + answerTimeout_;
    for (;;) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            lockFd_ = lock;
            if (Listen(path))
                return role_ = Role::First;
            ReleaseLock();
            return role_ = Role::Alone;
        }
        if (HandOver(path, arguments)) {
            ::close(lock);
            return role_ = Role::Second;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(lock);
    std::fprintf(stderr, "The running copy does not answer: running on its own.\n");
    return role_ = Role::Alone;
}

std::string SingleInstance::LockPath() const
{
    const std::string path = SocketPath();
    return path.empty() ? path : path.substr(0, path.size() - std::strlen(".socket")) + ".lock";
}

void SingleInstance::ReleaseLock()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

bool SingleInstance::HandOver(const std::string& path, const std::vector<std::string>& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(path.c_str()));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    // Somebody else's socket in our private folder would be a plain fault;
    // it is never given our arguments, and we run on our own.
    if (!PeerIsThisUser(socket.socketDescriptor()))
        return false;
    const std::string message = EncodeMessage(arguments);
    socket.write(message.data(), static_cast<qint64>(message.size()));
    const int answerMs = static_cast<int>(answerTimeout_.count());
    if (!socket.waitForBytesWritten(answerMs))
        return true; // a copy runs, even if it is slow to listen
    socket.waitForReadyRead(answerMs);
    socket.disconnectFromServer();
    return true;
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

void SingleInstance::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
            buffer->clear();
            guard->write(&kAnswer, 1);
            guard->flush();
            guard->disconnectFromServer();
            // Raised from the event loop, never inside the socket's own signal.
            QTimer::singleShot(0, this, [this, arguments] {
                if (OnInstanceStarted)
                    OnInstanceStarted(arguments);
            });
        });
    }
}

} // namespace sd::platform
