// A relay on a local socket between clients and a server on another local
// socket, which passes bytes on one at a time with a gap between them: a print
// server on a line so bad that a job would take minutes. One thread serves
// every connection, sleeping in poll(2) between bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <thread>

namespace vantor::testing {

class TricklingProxy {
public:
    struct Options {
        std::chrono::milliseconds gap{50};
        // The server's bytes to the client go one at a time.
        bool trickleReplies = true;
        // The client's bytes to the server pass at once up to this many on a
        // connection, then one at a time (a server that reads slowly).
        std::size_t requestBytesAtOnce = std::numeric_limits<std::size_t>::max();
    };

    // Listens on `listenPath` and connects each client to `serverPath`.
    TricklingProxy(std::string listenPath, std::string serverPath, Options options);
    ~TricklingProxy();   // stops the thread, closes every connection
    TricklingProxy(const TricklingProxy&) = delete;
    TricklingProxy& operator=(const TricklingProxy&) = delete;

    bool ready() const { return thread_.joinable(); }
    const std::string& socket() const { return listenPath_; }
    int connections() const { return connections_; }

private:
    void serve();

    std::string listenPath_;
    std::string serverPath_;
    Options options_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};   // written to end the thread
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace vantor::testing
