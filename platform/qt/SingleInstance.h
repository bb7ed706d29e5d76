#pragma once
// One running copy of a program per user, or per user and X display: the
// first copy listens on a local socket, a later copy hands its arguments
// over and learns that it is the second one. Which copy is first is decided
// by a lock file beside the socket, held by the first copy until it ends or
// releases it: of copies started at the same moment exactly one is first,
// and a copy never removes a socket that a live copy listens on.
//
// The socket lies in the user's runtime folder (XDG_RUNTIME_DIR, which must
// be a folder of the user's own that nobody else may enter, mode 0700), is
// made accessible to the user only, and each side checks that the peer runs
// as the same user. A message is at most kMaxMessageBytes and
// kMaxArguments arguments; a client that sends more, sends nothing
// recognisable, or takes longer than the read timeout is dropped unheard.
//
// Exchange: the running copy greets each connection with one byte; only
// then does the later copy send its message (a 4-byte big-endian payload
// length, then per argument a 4-byte big-endian length and its bytes). The
// running copy answers one byte at the moment it carries the command out,
// in the same call on the GUI thread, and only while it still takes
// commands and the later copy is still connected: a copy whose end began
// meanwhile answers nothing and hangs up, and a later copy that gave up
// waiting (the running copy was stopped, say) has sent nothing, or has hung
// up, and its command is never carried out. A later copy is second only
// once it has read that answer, so a start it hands over is acted on.
//
// GUI thread: the running copy handles connections in the event loop and
// raises OnInstanceStarted there; a copy running on its own tries for the
// name from there too (the loop of this object's thread). Start() blocks
// briefly (at most about the answer timeout) and needs no event loop, so a
// second copy can call it before its own loop runs.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace sd::platform {

class SingleInstance : public QObject {
public:
    static constexpr std::int64_t kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxArguments = 256;

    enum class Role {
        NotStarted,
        First, // this copy listens
        Second, // another copy runs and was handed the arguments
        Alone, // no private socket could be had, or the name's holder did not
               // answer: this copy runs on its own
    };

    // name: letters, digits, ".", "_" and "-" (others become "_").
    explicit SingleInstance(const std::string& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands the arguments to the copy that holds it.
    // Arguments beyond the message limits are left out. While the copy that
    // holds the name takes no command (it is ending, or not listening yet)
    // this keeps trying, and is first as soon as the name is free. Alone
    // when there is no private folder, or the name is still held after the
    // answer timeout (a copy that is stopped or hangs): then this copy runs
    // on its own and says so on stderr. In the latter case it goes on
    // trying to take the name about once a second, from its event loop, and
    // is First once it has it (the holder was killed, say): then later
    // copies hand over to it.
    Role Start(const std::vector<std::string>& arguments);
    Role role() const { return role_; }
    bool IsSecondInstance() const { return role_ == Role::Second; }

    // Keys the name, socket and lock file by the X display this copy shows
    // on (the display, not its screen: see DisplayKey), so each display has
    // a first copy of its own. "" (the default) keys it by the user alone.
    // Call before Start().
    void SetDisplay(const std::string& displayName);

    // The socket's path ("" when there is no private folder for it).
    std::string SocketPath() const;
    // The lock file beside it ("" likewise).
    std::string LockPath() const;
    // Tests place the socket in a folder of their own (it must be private
    // too); "" goes back to the runtime folder.
    void SetSocketFolder(const std::string& folder) { folder_ = folder; }
    // How long the running copy waits for a whole message, and how long a
    // later copy waits for the running one to answer.
    void SetReadTimeout(std::chrono::milliseconds limit) { readTimeout_ = limit; }
    void SetAnswerTimeout(std::chrono::milliseconds limit) { answerTimeout_ = limit; }

    // Raised in the running copy, on the GUI thread, with a later copy's
    // arguments.
    std::function<void(const std::vector<std::string>& arguments)> OnInstanceStarted;
    // Asked as a later copy connects and again just before its arguments
    // are answered and acted on: false once this copy will not act on them
    // any more (its end has begun), and the later copy is turned away to
    // wait for the name. A copy running on its own does not take the name
    // while it is false. Unset: always taken.
    std::function<bool()> TakesCommands;

    // Gives the name up at once: no more connections, the socket removed,
    // the lock released, so that a later copy is first from now on; a copy
    // running on its own stops trying to take the name. For a copy that has
    // ended its work but not yet its process.
    void Release();

    // Message coding, public for tests and fuzzing. Decode is false for any
    // malformed or over-limit message.
    static std::string EncodeMessage(const std::vector<std::string>& arguments);
    static bool DecodeMessage(const std::string& message, std::vector<std::string>& arguments);

private:
    enum class Claim { Taken, Held, Failed };

    int OpenLock() const;
    Claim TryClaim(int lock, const std::string& path);
    void KeepTrying();
    void TakeOver();
    bool Listen(const std::string& path);
    bool HandOver(const std::string& path, const std::vector<std::string>& arguments,
        std::chrono::steady_clock::time_point until);
    void Accept();
    void Deliver(QLocalSocket& socket, const std::vector<std::string>& arguments);
    bool Taking() const;
    void ReleaseLock();

    std::string name_;
    std::string displayKey_;
    std::string folder_;
    std::chrono::milliseconds readTimeout_ { 3000 };
    std::chrono::milliseconds answerTimeout_ { 3000 };
    Role role_ = Role::NotStarted;
    QLocalServer* server_ = nullptr;
    int lockFd_ = -1; // held while this copy is the first
    QTimer* retry_ = nullptr; // while this copy runs on its own
    bool released_ = false;
};

// True when the folder exists, belongs to this user and nobody else may
// enter it (no group or other permissions); symbolic links are refused.
bool IsPrivateFolder(const std::string& folder);

} // namespace sd::platform
