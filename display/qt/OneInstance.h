#pragma once
// TOneInstance: one running copy of the program per user and program file
// name. A second copy hands its command-line arguments to the running copy
// and ends.
//
// The running copy listens on a local socket that only its user can open;
// a second copy connects, sends at most kMaxArguments arguments, each cut to
// kMaxArgumentChars characters, and goes. The running copy reads at most
// what such a message can hold and drops anything larger or malformed. GUI
// thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLocalServer;

class TOneInstance : public QObject {
public:
    static constexpr int kMaxArguments = 10;
    static constexpr int kMaxArgumentChars = 300;

    enum class InitResult {
        First, // this is the running copy now
        Second, // another copy runs; the arguments went to it
        Failed, // neither: no socket could be had
    };

    explicit TOneInstance(QObject* parent = nullptr);
    ~TOneInstance() override;

    // The instance name; the program file's name by default.
    QString Name;
    // Raised on the running copy for each second start, with its arguments.
    std::function<void(QObject* sender, const QStringList& arguments)> OnInstanceStarted;

    // Hands `arguments` to a running copy, or becomes the running copy.
    InitResult Init(const QStringList& arguments);
    // The running copy's listening socket is up.
    bool HasMessageWindow() const;

    // The socket name for an instance name: private to the user.
    static QString ServerName(const QString& name);
    // The message a second copy sends, and its reading; nullopt-like empty
    // result with ok = false for a malformed message.
    static QByteArray EncodeArguments(const QStringList& arguments);
    static QStringList DecodeArguments(const QByteArray& message, bool& ok);

private:
    void AcceptConnections();

    QPointer<QLocalServer> server_;
};
