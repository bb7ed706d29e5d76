#include "platform/qt/SingleInstance.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/ProcessTree.h"
#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using sd::platform::SingleInstance;
using Role = SingleInstance::Role;

namespace sd::platform {

// Roles by name in the tests' messages.
void PrintTo(SingleInstance::Role role, std::ostream* out)
{
    static const char* const names[] = { "NotStarted", "First", "Second", "Alone" };
    *out << names[static_cast<int>(role)];
}

} // namespace sd::platform

namespace {

// A thread that runs one function. Unlike QThread::create, nothing of ours
// runs after the function returns, so a test that takes the thread's results
// under its own lock (or an atomic) is ordered for a thread checker too:
// QThread::wait orders the two inside Qt, where the checker does not look.
class FunctionThread : public QThread {
public:
    explicit FunctionThread(std::function<void()> body)
        : body_(std::move(body))
    {
    }

private:
    void run() override { body_(); }

    std::function<void()> body_;
};

// A private folder for the sockets of one test.
class SocketFolder : public sd::test::TempDir {
public:
    SocketFolder() { ::chmod(path().c_str(), 0700); }
};

// Begins the running copy's end in the same pass of the event loop as its
// connection's message arrives: posted as the socket is told it can read,
// ahead of anything the copy queues as it reads (as a key or a timer in
// that pass would be). Once.
class EndAsTheMessageArrives : public QObject {
public:
    EndAsTheMessageArrives(SingleInstance& running, std::function<void()> end)
        : running_(running)
        , end_(std::move(end))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EndAsTheMessageArrives() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Posted() const { return posted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* notifier = qobject_cast<QSocketNotifier*>(watched);
        if (!posted_ && event->type() == QEvent::SockAct && notifier
            && notifier->type() == QSocketNotifier::Read && IsConnection(notifier->socket())) {
            posted_ = true;
            QTimer::singleShot(0, this, end_);
        }
        return false;
    }

private:
    // A connection the running copy accepted (its sockets are the server's
    // children).
    bool IsConnection(qintptr descriptor) const
    {
        const auto* server = running_.findChild<QLocalServer*>();
        if (!server)
            return false;
        const auto sockets = server->findChildren<QLocalSocket*>();
        return std::any_of(sockets.begin(), sockets.end(),
            [descriptor](const QLocalSocket* s) { return s->socketDescriptor() == descriptor; });
    }

    SingleInstance& running_;
    std::function<void()> end_;
    bool posted_ = false;
};

// The first copy in a process of its own (tests/support/instanceholder),
// which the test stops, resumes or kills; whatever happens, nothing stays
// stopped or behind.
class InstanceHolder {
public:
    explicit InstanceHolder(const std::string& folder)
    {
        process_.start(QStringLiteral(SD_INSTANCE_HOLDER), { QString::fromStdString(folder) });
    }
    ~InstanceHolder()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        Resume();
        Kill();
    }

    // Stops it once it listens; true when it is stopped.
    bool Stop()
    {
        return process_.waitForStarted() && Hears("first\n") && ::kill(Pid(), SIGSTOP) == 0
            && sd::test::WaitFor([this] { return sd::test::StateOf(Pid()) == 'T'; });
    }
    bool Resume() { return Running() && ::kill(Pid(), SIGCONT) == 0; }
    bool Kill()
    {
        process_.kill();
        return process_.waitForFinished(60000);
    }
    // True once all it has printed is `lines`.
    bool Hears(const std::string& lines)
    {
        return sd::test::WaitFor([&] {
            heard_ += process_.readAllStandardOutput().toStdString();
            return heard_ == lines || !Running();
        }) && heard_ == lines;
    }
    const std::string& Heard() const { return heard_; }

private:
    bool Running() const { return process_.state() != QProcess::NotRunning && Pid() > 0; }
    pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }

    QProcess process_;
    std::string heard_;
};

// Another copy of the program: its own thread, blocking calls only.
Role StartElsewhere(const std::string& folder, const std::vector<std::string>& arguments,
    const std::string& display = {})
{
    std::atomic<Role> role = Role::NotStarted;
    std::thread other([&] {
        SingleInstance second("Fernquill");
        second.SetSocketFolder(folder);
        second.SetDisplay(display);
        role = second.Start(arguments);
    });
    // The running copy answers from the event loop while the other waits.
    sd::test::WaitFor([&] { return role != Role::NotStarted; });
    other.join();
    return role;
}

} // namespace

TEST(SingleInstance, ASecondCopyHandsItsArgumentsToTheFirst)
{
    SocketFolder folder;
    SingleInstance first("Fernquill");
    first.SetSocketFolder(folder.path());
    std::vector<std::vector<std::string>> received;
    first.OnInstanceStarted
        = [&](const std::vector<std::string>& args) { received.push_back(args); };
    ASSERT_EQ(first.Start({ "ignored" }), Role::First);
    EXPECT_EQ(first.SocketPath(), folder / "Fernquill.socket");

    struct stat st { };
    ASSERT_EQ(::stat(first.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

    const std::vector<std::string> args { "/refresh", "", "two words", std::string("a\0b", 3) };
    EXPECT_EQ(StartElsewhere(folder.path(), args), Role::Second);
    ASSERT_TRUE(sd::test::WaitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], args);
    EXPECT_EQ(StartElsewhere(folder.path(), {}), Role::Second);
    ASSERT_TRUE(sd::test::WaitFor([&] { return received.size() == 2; }));
    EXPECT_TRUE(received[1].empty());
}

TEST(SingleInstance, EachDisplayHasItsOwnFirstCopy)
{
    // Copies of one user in one runtime folder: keyed by display, a copy
    // without a display keeps the name of the user alone.
    SocketFolder folder;
    struct Running {
        const char* display;
        std::unique_ptr<SingleInstance> copy;
        std::vector<std::vector<std::string>> received;
    };
    Running running[]
        = { { ":1", {}, {} }, { "host:1", {}, {} }, { ":2.0", {}, {} }, { "", {}, {} } };
    std::set<std::string> files;
    for (Running& r : running) {
        r.copy = std::make_unique<SingleInstance>("Fernquill");
        r.copy->SetSocketFolder(folder.path());
        r.copy->SetDisplay(r.display);
        r.copy->OnInstanceStarted
            = [&r](const std::vector<std::string>& args) { r.received.push_back(args); };
        ASSERT_EQ(r.copy->Start({}), Role::First) << "display '" << r.display << "'";
        files.insert(r.copy->SocketPath());
        files.insert(r.copy->LockPath());
    }
    EXPECT_EQ(files.size(), 2 * std::size(running)) << "each copy has a socket and lock of its own";
    EXPECT_EQ(running[3].copy->SocketPath(), folder / "Fernquill.socket");

    // A later start reaches the copy on its display, screen number or not.
    const struct {
        const char* display;
        size_t reached;
    } starts[] = { { ":1.0", 0 }, { "host:1.3", 1 }, { ":2", 2 }, { "", 3 }, { "unix/:1", 0 } };
    for (const auto& start : starts) {
        std::vector<size_t> counts;
        for (const Running& r : running)
            counts.push_back(r.received.size());
        EXPECT_EQ(StartElsewhere(folder.path(), { start.display }, start.display), Role::Second)
            << "display '" << start.display << "'";
        Running& target = running[start.reached];
        ASSERT_TRUE(sd::test::WaitFor([&] {
            return target.received.size() > counts[start.reached];
        })) << "display '"
            << start.display << "'";
        EXPECT_EQ(target.received.back(), std::vector<std::string> { start.display });
        for (size_t i = 0; i < std::size(running); ++i) {
            if (i != start.reached) {
                EXPECT_EQ(running[i].received.size(), counts[i])
                    << "display '" << start.display << "' reached copy " << i;
            }
        }
    }
}

TEST(SingleInstance, ASocketLeftBehindIsTakenOver)
{
    SocketFolder folder;
    const std::string path = folder / "Fernquill.socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // never listened: nobody answers

    SingleInstance first("Fernquill");
    first.SetSocketFolder(folder.path());
    EXPECT_EQ(first.Start({}), Role::First);
}

TEST(SingleInstance, CopiesStartedTogetherHaveExactlyOneFirst)
{
    // Each copy on a thread of its own (with an event loop, for the first
    // one answers), all let go at once; a copy lives until every one has
    // its role, as the programs do.
    constexpr int kCopies = 6;
    for (int round = 0; round < 5; ++round) {
        SocketFolder folder;
        std::mutex mutex;
        std::condition_variable cv;
        int ready = 0;
        int decided = 0;
        int finished = 0;
        bool go = false;
        std::vector<Role> roles(kCopies, Role::NotStarted);
        std::vector<std::unique_ptr<QThread>> copies;
        for (int i = 0; i < kCopies; ++i) {
            copies.emplace_back(new FunctionThread([&, i] {
                [&] {
                    SingleInstance copy("Fernquill");
                    copy.SetSocketFolder(folder.path());
                    std::unique_lock lock(mutex);
                    ++ready;
                    cv.notify_all();
                    cv.wait(lock, [&] { return go; });
                    lock.unlock();
                    const Role role = copy.Start({ "/refresh" });
                    lock.lock();
                    roles[static_cast<size_t>(i)] = role;
                    ++decided;
                    cv.notify_all();
                    if (role != Role::First) {
                        cv.wait(lock, [&] { return decided == kCopies; });
                        return;
                    }
                    // The first copy answers the others meanwhile.
                    while (decided < kCopies) {
                        lock.unlock();
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        lock.lock();
                    }
                }();
                // The copy is gone: the last this thread does with what the
                // test shares.
                std::lock_guard lock(mutex);
                ++finished;
                cv.notify_all();
            }));
            copies.back()->start();
        }
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return ready == kCopies; });
            go = true;
            cv.notify_all();
            ASSERT_TRUE(
                cv.wait_for(lock, std::chrono::minutes(1), [&] { return finished == kCopies; }))
                << "round " << round;
        }
        for (auto& t : copies)
            ASSERT_TRUE(t->wait(QDeadlineTimer(std::chrono::minutes(1)))) << "round " << round;
        EXPECT_EQ(std::count(roles.begin(), roles.end(), Role::First), 1) << "round " << round;
        EXPECT_EQ(std::count(roles.begin(), roles.end(), Role::Second), kCopies - 1)
            << "round " << round;
    }
}

TEST(SingleInstance, AStartWhileTheRunningCopyEndsIsFirstOnceItLetsGo)
{
    // The running copy's end has begun, before a later copy connects or
    // while its message is heard: the command is not taken, and the later
    // copy keeps trying until the name is given up.
    const struct {
        const char* when;
        bool takesAtConnection;
    } cases[] = { { "before the connection", false }, { "during the message", true } };
    for (const auto& c : cases) {
        SocketFolder folder;
        SingleInstance first("Fernquill");
        first.SetSocketFolder(folder.path());
        bool ending = false;
        bool connecting = true;
        int heard = 0;
        // Asked once as a connection comes, once as its message is complete.
        first.TakesCommands = [&] {
            const bool atConnection = connecting;
            connecting = !connecting;
            return !ending || (atConnection && c.takesAtConnection);
        };
        first.OnInstanceStarted = [&](const std::vector<std::string>&) { ++heard; };
        ASSERT_EQ(first.Start({}), Role::First);
        ending = true;

        std::atomic<Role> role = Role::NotStarted;
        std::unique_ptr<QThread> later(new FunctionThread([&] {
            SingleInstance copy("Fernquill");
            copy.SetSocketFolder(folder.path());
            copy.SetAnswerTimeout(sd::test::kPatience);
            role = copy.Start({ "/window" });
        }));
        later->start();
        // Meanwhile the later copy connects and is turned away, again and again.
        sd::test::WaitFor([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(role, Role::NotStarted) << c.when << ": decided while the name was held";
        first.Release();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(first.SocketPath()))) << c.when;
        ASSERT_TRUE(later->wait(QDeadlineTimer(std::chrono::minutes(1)))) << c.when;
        EXPECT_EQ(role, Role::First) << c.when;
        sd::test::WaitFor([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(heard, 0) << c.when << ": a command went into the ending copy";
    }
}

TEST(SingleInstance, AStartMetByAnEndInTheSamePassIsNotHandedOver)
{
    // The end begins after the message came in and before it is acted on:
    // the start is not answered, and runs: first once the name is given up,
    // on its own while the ending copy keeps it.
    const struct {
        const char* end;
        bool releases;
        Role expected;
    } cases[] = {
        { "the end begun", false, Role::Alone },
        { "the end begun and the name given up", true, Role::First },
    };
    for (const auto& c : cases) {
        SocketFolder folder;
        SingleInstance first("Fernquill");
        first.SetSocketFolder(folder.path());
        bool ending = false;
        int heard = 0;
        first.TakesCommands = [&] { return !ending; };
        first.OnInstanceStarted = [&](const std::vector<std::string>&) { ++heard; };
        ASSERT_EQ(first.Start({}), Role::First);
        EndAsTheMessageArrives end(first, [&] {
            ending = true;
            if (c.releases)
                first.Release();
        });

        std::atomic<Role> role = Role::NotStarted;
        std::unique_ptr<QThread> later(new FunctionThread([&] {
            SingleInstance copy("Fernquill");
            copy.SetSocketFolder(folder.path());
            copy.SetAnswerTimeout(std::chrono::seconds(1));
            role = copy.Start({ "/window" });
        }));
        later->start();
        EXPECT_TRUE(sd::test::WaitFor([&] { return role != Role::NotStarted; })) << c.end;
        ASSERT_TRUE(later->wait(QDeadlineTimer(std::chrono::minutes(1)))) << c.end;
        EXPECT_TRUE(end.Posted()) << c.end << ": the message never came";
        EXPECT_EQ(role, c.expected) << c.end;
        sd::test::WaitFor([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(heard, 0) << c.end << ": a command went into the ending copy";
    }
}

TEST(SingleInstance, ACommandWhoseSenderGaveUpIsNotCarriedOut)
{
    // A sender that hung up before the answer (its wait ran out while the
    // running copy was stopped, say) has left; its command is dropped.
    SocketFolder folder;
    SingleInstance first("Fernquill");
    first.SetSocketFolder(folder.path());
    std::vector<std::vector<std::string>> received;
    first.OnInstanceStarted
        = [&](const std::vector<std::string>& args) { received.push_back(args); };
    ASSERT_EQ(first.Start({}), Role::First);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const std::shared_ptr<void> closeIt(nullptr, [fd](void*) { ::close(fd); });
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", first.SocketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Greeted first; only then is the message sent.
    ASSERT_TRUE(sd::test::WaitFor([fd] {
        pollfd p { fd, POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1;
    }));
    char greeting = 0;
    ASSERT_EQ(::read(fd, &greeting, 1), 1);
    const std::string message = SingleInstance::EncodeMessage({ "gave up" });
    ASSERT_EQ(::write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    // The running copy finds message and hang-up together.
    ::shutdown(fd, SHUT_RDWR);
    sd::test::WaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(received.empty());

    // A sender that waits is heard.
    EXPECT_EQ(StartElsewhere(folder.path(), { "waits" }), Role::Second);
    ASSERT_TRUE(sd::test::WaitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::vector<std::string>> { { "waits" } });
}

TEST(SingleInstance, AStoppedCopyHoldsAStartOnlyUntilTheAnswerTimeout)
{
    // The running copy in a process of its own, stopped: a start runs on
    // its own after its answer timeout, and the copy, resumed, never
    // carries out the command it did not answer.
    // A stopped holder is seen through /proc.
    if (const std::string why = sd::test::ProcessTreeUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    SocketFolder folder;
    InstanceHolder holder(folder.path());
    ASSERT_TRUE(holder.Stop()) << holder.Heard();

    std::atomic<Role> role = Role::NotStarted;
    std::thread later([&] {
        SingleInstance copy("Fernquill");
        copy.SetSocketFolder(folder.path());
        copy.SetAnswerTimeout(std::chrono::milliseconds(300));
        role = copy.Start({ "while stopped" });
    });
    const bool decided = sd::test::WaitFor([&] { return role != Role::NotStarted; });
    later.join();
    ASSERT_TRUE(decided);
    EXPECT_EQ(role, Role::Alone);

    ASSERT_TRUE(holder.Resume());
    // Resumed, it hears the next start, and that one alone.
    EXPECT_EQ(StartElsewhere(folder.path(), { "after" }), Role::Second);
    EXPECT_TRUE(holder.Hears("first\nafter\n")) << holder.Heard();
}

TEST(SingleInstance, ACopyOnItsOwnTakesTheNameOnceTheStoppedCopyIsKilled)
{
    // The stopped holder never resumes: the copy that ran on its own takes
    // the name (and the socket file left behind), and later starts hand
    // over to it, not run beside it.
    // A stopped holder is seen through /proc.
    if (const std::string why = sd::test::ProcessTreeUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    SocketFolder folder;
    InstanceHolder holder(folder.path());
    ASSERT_TRUE(holder.Stop()) << holder.Heard();

    // On this thread, whose event loop runs its tries.
    SingleInstance alone("Fernquill");
    alone.SetSocketFolder(folder.path());
    alone.SetAnswerTimeout(std::chrono::milliseconds(300));
    std::vector<std::vector<std::string>> received;
    alone.OnInstanceStarted
        = [&](const std::vector<std::string>& args) { received.push_back(args); };
    ASSERT_EQ(alone.Start({ "while stopped" }), Role::Alone);

    ASSERT_TRUE(holder.Kill());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(alone.SocketPath())))
        << "the killed copy leaves its socket file";
    // Tried about once a second: a few tries at most, under load too.
    ASSERT_TRUE(
        sd::test::WaitFor([&] { return alone.role() == Role::First; }, std::chrono::seconds(5)));

    EXPECT_EQ(StartElsewhere(folder.path(), { "third" }), Role::Second);
    ASSERT_TRUE(sd::test::WaitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::vector<std::string>> { { "third" } });

    // Its end stops it holding the name.
    alone.Release();
    SingleInstance next("Fernquill");
    next.SetSocketFolder(folder.path());
    EXPECT_EQ(next.Start({}), Role::First);
}

TEST(SingleInstance, ACopyOnItsOwnThatEndsNeverTakesTheName)
{
    // Its end begun, or the name given up, before the holder goes: the name
    // stays free for the next start.
    const struct {
        const char* end;
        bool releases;
    } cases[] = { { "the end begun", false }, { "the name given up", true } };
    for (const auto& c : cases) {
        SocketFolder folder;
        SingleInstance probe("Fernquill");
        probe.SetSocketFolder(folder.path());
        const int lock = ::open(probe.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);

        SingleInstance alone("Fernquill");
        alone.SetSocketFolder(folder.path());
        alone.SetAnswerTimeout(std::chrono::milliseconds(200));
        bool ending = false;
        alone.TakesCommands = [&] { return !ending; };
        ASSERT_EQ(alone.Start({}), Role::Alone) << c.end;
        ending = true;
        if (c.releases)
            alone.Release();
        ::close(lock);
        // Long enough for a try or two: nothing to wait for but time.
        sd::test::WaitFor([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(alone.role(), Role::Alone) << c.end;
        SingleInstance next("Fernquill");
        next.SetSocketFolder(folder.path());
        EXPECT_EQ(next.Start({}), Role::First) << c.end;
    }
}

TEST(SingleInstance, ACopyNeverRemovesTheSocketOfOneThatHoldsTheName)
{
    SocketFolder folder;
    SingleInstance probe("Fernquill");
    probe.SetSocketFolder(folder.path());
    const std::string socketPath = probe.SocketPath();
    // A copy that holds the name but does not answer yet: its lock is
    // taken, its socket refuses connections.
    const int lock = ::open(probe.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct stat before { };
    ASSERT_EQ(::stat(socketPath.c_str(), &before), 0);

    SingleInstance later("Fernquill");
    later.SetSocketFolder(folder.path());
    later.SetAnswerTimeout(std::chrono::milliseconds(200));
    EXPECT_EQ(later.Start({}), Role::Alone);
    struct stat after { };
    ASSERT_EQ(::stat(socketPath.c_str(), &after), 0) << "the socket is still there";
    EXPECT_EQ(after.st_ino, before.st_ino);
    ::close(fd);

    // Once that copy has gone (its lock with it), the next one takes over.
    ::close(lock);
    SingleInstance next("Fernquill");
    next.SetSocketFolder(folder.path());
    EXPECT_EQ(next.Start({}), Role::First);
}

TEST(SingleInstance, RunsAloneWithoutAPrivateFolder)
{
    SocketFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    SingleInstance first("Fernquill");
    first.SetSocketFolder(folder.path());
    EXPECT_EQ(first.SocketPath(), "");
    EXPECT_EQ(first.Start({}), Role::Alone);
    EXPECT_FALSE(sd::platform::IsPrivateFolder(folder / "missing"));
}

TEST(SingleInstance, BadClientsAreDroppedUnheard)
{
    SocketFolder folder;
    SingleInstance first("Fernquill");
    first.SetSocketFolder(folder.path());
    first.SetReadTimeout(std::chrono::milliseconds(200));
    int heard = 0;
    first.OnInstanceStarted = [&](const std::vector<std::string>&) { ++heard; };
    ASSERT_EQ(first.Start({}), Role::First);

    const std::string tooLong("\x7f\xff\xff\xff", 4);
    const std::string halfMessage("\0\0\0\x10"
                                  "abc",
        7);
    const std::string wrongInside = std::string("\0\0\0\x05", 4) + std::string("\0\0\0\x09x", 5);
    for (const std::string& bytes : { tooLong, halfMessage, wrongInside }) {
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(first.SocketPath()));
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(bytes.data(), static_cast<qint64>(bytes.size()));
        client.flush();
        EXPECT_TRUE(sd::test::WaitFor([&] {
            return client.state() == QLocalSocket::UnconnectedState;
        })) << "the running copy hangs up";
    }
    EXPECT_EQ(heard, 0);
}

TEST(SingleInstance, MessagesAreCodedWithinTheirLimits)
{
    std::vector<std::string> out;
    const std::vector<std::string> args { "a", "", "ccc" };
    ASSERT_TRUE(SingleInstance::DecodeMessage(SingleInstance::EncodeMessage(args), out));
    EXPECT_EQ(out, args);

    // Arguments beyond the limits are left out when sending.
    const std::vector<std::string> many(SingleInstance::kMaxArguments + 5, "x");
    ASSERT_TRUE(SingleInstance::DecodeMessage(SingleInstance::EncodeMessage(many), out));
    EXPECT_EQ(out.size(), static_cast<size_t>(SingleInstance::kMaxArguments));
    const std::vector<std::string> big { "small",
        std::string(SingleInstance::kMaxMessageBytes, 'b') };
    const std::string message = SingleInstance::EncodeMessage(big);
    EXPECT_LE(static_cast<std::int64_t>(message.size()), SingleInstance::kMaxMessageBytes + 4);
    ASSERT_TRUE(SingleInstance::DecodeMessage(message, out));
    EXPECT_EQ(out, std::vector<std::string> { "small" });

    for (const std::string& bad :
        { std::string(), std::string("\0\0\0", 3), std::string("\0\0\0\x01", 4),
            std::string("\0\0\0\x02xx", 6), std::string("\0\0\0\x04\0\0\0\x01", 8) })
        EXPECT_FALSE(SingleInstance::DecodeMessage(bad, out)) << bad.size();
}
