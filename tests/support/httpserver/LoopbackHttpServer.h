#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that download: it serves a
// table of pages from an ephemeral port, from threads of its own, and
// records every request. Besides ordinary answers a page can hold the
// connection without ever answering, or close it in the middle of the body.
// Unknown paths get 404. Every connection is answered once and closed.
// The server stops (and drops held connections) when the object goes.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sd::test {

struct HttpPage {
    enum class Kind {
        Answer, // status line, headers, the whole body
        NeverAnswer, // reads the request, then waits until the client leaves
        CloseMidBody, // announces the whole body, sends half of it, closes
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::string location; // sent as "Location" when not empty (redirects)
    bool announceLength = true; // false: no Content-Length, the body ends at the close
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::map<std::string, std::string> headers; // names in lower case
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;

    void Serve(const std::string& path, HttpPage page);
    void Serve(const std::string& path, std::string body);
    // A redirect answer (302 unless given) to `location`.
    void Redirect(const std::string& path, std::string location, int status = 302);

    std::vector<HttpRequest> Requests() const;
    // The request targets in arrival order.
    std::vector<std::string> Targets() const;
    // Connections accepted and not yet closed by either side.
    int OpenConnections() const;
    // Waits until no connection is open; false after `limitMs`.
    bool WaitUntilIdle(int limitMs) const;

private:
    void AcceptLoop();
    void Handle(int fd);

    int listenFd_ = -1;
    int stopPipe_[2] = { -1, -1 };
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::map<std::string, HttpPage> pages_;
    std::vector<HttpRequest> requests_;
    int open_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
};

} // namespace sd::test
