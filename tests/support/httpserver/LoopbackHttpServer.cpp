#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sd::test {
namespace {

// Caps the header read; a header that has not ended by this size is neither answered nor recorded.
constexpr size_t kMaxRequestBytes = 64 * 1024;

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        // Any status not listed gets this generic reason phrase.
        return "Status";
    }
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; partial
        // sends loop until every byte is out.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Waits until fd is readable or the server stops; false on stop.
bool WaitReadable(int fd, int stopFd)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
    for (;;) {
        // A timeout of -1 waits with no limit, so only data, hangup or the stop byte ends the
        // wait.
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // The stop entry is checked first, so stop wins even when the connection is readable too;
        // POLLHUP covers a closed write end.
        if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP)))
            return false;
        // Any event on fd counts, including error or hangup, so the caller's recv reports it.
        if (fds[0].revents)
            return true;
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listenFd_, 64) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, after port_ is known.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    // The acceptor is the only thread that adds to handlers_, so it must end before that list is
    // walked.
    acceptor_.join();
    // The acceptor has ended, so no handler is added any more.
    for (std::thread& t : handlers_)
        t.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces any page already set for the path; handlers look pages up under the same lock, so the
// change applies to requests parsed afterwards.
void LoopbackHttpServer::Serve(const std::string& path, HttpPage page)
{
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
}

// A plain 200 answer with Content-Length.
void LoopbackHttpServer::Serve(const std::string& path, std::string body)
{
    HttpPage page;
    page.body = std::move(body);
    Serve(path, std::move(page));
}

void LoopbackHttpServer::Redirect(const std::string& path, std::string location, int status)
{
    HttpPage page;
    page.status = status;
    page.location = std::move(location);
    Serve(path, std::move(page));
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can iterate while handlers keep appending.
    return requests_;
}

std::vector<std::string> LoopbackHttpServer::Targets() const
{
    std::vector<std::string> targets;
    for (const HttpRequest& r : Requests())
        targets.push_back(r.target);
    return targets;
}

int LoopbackHttpServer::OpenConnections() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

bool LoopbackHttpServer::WaitUntilIdle(int limitMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate is checked again after every notify and at the deadline, so the result is true
    // whenever open_ is 0 by then.
    return idle_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return open_ == 0; });
}

void LoopbackHttpServer::AcceptLoop()
{
    for (;;) {
        if (!WaitReadable(listenFd_, stopPipe_[0]))
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is retried; the stop pipe alone ends the loop.
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // open_ is raised under the same lock, before the handler thread exists, so WaitUntilIdle
        // cannot see zero between accept and Handle.
        ++open_;
        handlers_.emplace_back([this, fd] { Handle(fd); });
    }
}

void LoopbackHttpServer::Handle(int fd)
{
    std::string request;
    char buffer[4096];
    // Only the header is read; any request body is left unread.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        if (!WaitReadable(fd, stopPipe_[0]))
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }

    HttpRequest parsed;
    HttpPage page;
    // Without a full header (client closed, stop, or the cap reached) the request is neither
    // recorded nor answered.
    bool complete = request.find("\r\n\r\n") != std::string::npos;
    if (complete) {
        size_t lineEnd = request.find("\r\n");
        const std::string first = request.substr(0, lineEnd);
        const size_t sp1 = first.find(' ');
        const size_t sp2 = first.find(' ', sp1 + 1);
        parsed.method = first.substr(0, sp1);
        if (sp1 != std::string::npos)
            parsed.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = lineEnd + 2;
        while (pos < request.size()) {
            const size_t end = request.find("\r\n", pos);
            // An empty line (end == pos) ends the header.
            if (end == std::string::npos || end == pos)
                break;
            const std::string line = request.substr(pos, end - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                // Leading spaces of the value are dropped and trailing ones kept; a repeated name
                // keeps its last value.
                parsed.headers[Lower(line.substr(0, colon))]
                    = value == std::string::npos ? std::string() : line.substr(value);
            }
            pos = end + 2;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(parsed);
        // The lookup uses the whole target, so "/a?x=1" does not match a page served at "/a".
        const auto it = pages_.find(parsed.target);
        if (it != pages_.end()) {
            page = it->second;
        } else {
            page.status = 404;
            page.body = "not found";
        }
    }

    if (complete) {
        // Every answer closes the connection, so a body without Content-Length still has a clear
        // end.
        std::string head = "HTTP/1.1 " + std::to_string(page.status) + " " + Reason(page.status)
            + "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (page.announceLength)
            head += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
        if (!page.location.empty())
            head += "Location: " + page.location + "\r\n";
        head += "\r\n";
        switch (page.kind) {
        case HttpPage::Kind::Answer:
            SendAll(fd, head + page.body);
            break;
        case HttpPage::Kind::NeverAnswer:
            // Hold on until the client gives up (or the server stops).
            while (WaitReadable(fd, stopPipe_[0]) && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
            break;
        case HttpPage::Kind::CloseMidBody:
            // The header announces the full length; a 10-byte body sends 5 bytes before the close.
            SendAll(fd, head + page.body.substr(0, page.body.size() / 2));
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The count drops only after the socket is closed, so OpenConnections never counts a closed
    // socket.
    std::lock_guard lock(mutex_);
    --open_;
    idle_.notify_all();
}

} // namespace sd::test
