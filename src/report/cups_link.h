// One connection to the CUPS server for one call at a time, each call on a
// thread of its own and bounded by a deadline that no trickle of bytes from
// the server pushes back: the CUPS printer's link to its server.
#pragma once

#include <cups/cups.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vantor::cups_link {

using SteadyClock = std::chrono::steady_clock;

constexpr double waitSlice = 0.25;   // seconds of silence before libcups looks at the deadline
// A call given up on has its connection's reading side shut down at once;
// one still writing after this long loses the writing side too.
constexpr std::chrono::milliseconds writeGrace{500};

// Where the server is, as libcups's settings of the calling thread say (they
// are each thread's own, so they are read before a call moves to a thread of
// its own).
struct Server {
    std::string host = cupsServer();
    int port = ippPort();
    http_encryption_t encryption = cupsEncryption();
};

// libcups would ask for a password on the terminal the program draws on.
inline const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// One connection to the CUPS server, used by one call at a time on a thread
// of its own while the caller waits until the call's deadline. libcups looks
// at the deadline only after a quarter of a second of silence, so a server
// that keeps sending a byte now and then would hold a call for as long as it
// likes; a call the caller gives up on has its socket shut down under it.
// Only the reading side goes at first: a read then ends at once, a write that
// cannot go on ends at libcups's next look at the deadline, and libcups, which
// connects anew when it cannot write the start of a request, is given no
// cause to. A call still writing after writeGrace loses the writing side too.
class Link {
public:
    explicit Link(Server server) : server_(std::move(server)) {}
    ~Link() {
        if (http_) httpClose(http_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const Server& server() const { return server_; }

    // The caller, before each call (none runs then).
    void startCall(SteadyClock::time_point deadline) {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
        finished_ = false;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // The call's thread: connects unless connected; false when that fails,
    // the deadline passes first, or the call was given up.
    bool open() {
        if (http_) return proceed();
        if (givenUp_) return false;
        // Created unconnected, so that the deadline also bounds an encrypted
        // connection's handshake.
        http_t* http = httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC, server_.encryption, 1,
                                    0, nullptr);
        if (!http) return false;
        httpSetTimeout(http, waitSlice, &Link::keepWaiting, this);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
        if (left.count() <= 0 || httpReconnect2(http, static_cast<int>(left.count()), nullptr) != 0) {
            httpClose(http);
            return false;
        }
        http_ = http;
        return proceed();
    }
    http_t* http() const { return http_; }

    // The call's thread, after each request to the server: false once the
    // call is given up. Tells the caller which socket to shut down (libcups
    // may have connected again for a request).
    bool proceed() {
        std::lock_guard lock(mutex_);
        socket_ = http_ ? httpGetFd(http_) : -1;
        return !givenUp_;
    }

    // The deadline passed while libcups waited for the server.
    bool timedOut() const { return timedOut_; }

    // The call's thread, at its end.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

    // The caller: true when the call finished by its deadline. Otherwise the
    // call is given up (one that finished at that moment counts as in time).
    bool waitForCall() {
        std::unique_lock lock(mutex_);
        if (done_.wait_until(lock, deadline_, [this] { return finished_; })) return true;
        givenUp_ = true;
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RD);
        return false;
    }

    // The caller: gives the call up before its deadline.
    void giveUp() {
        std::lock_guard lock(mutex_);
        givenUp_ = true;
        if (!finished_ && socket_ >= 0) ::shutdown(socket_, SHUT_RD);
    }

    // The caller, after waitForCall gave the call up: cuts its writing side
    // when it takes longer than writeGrace to end.
    void cutWhenSlow() {
        std::unique_lock lock(mutex_);
        if (done_.wait_for(lock, writeGrace, [this] { return finished_; })) return;
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    }

private:
    static int keepWaiting(http_t*, void* self) {
        auto* link = static_cast<Link*>(self);
        if (!link->givenUp_ && SteadyClock::now() < link->deadline_) return 1;
        link->timedOut_ = true;
        return 0;
    }

    const Server server_;
    http_t* http_ = nullptr;
    SteadyClock::time_point deadline_;
    bool timedOut_ = false;   // the call's thread only

    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    int socket_ = -1;
    std::atomic<bool> givenUp_{false};
};

// Runs `call` against the link on a thread of its own, and then waits for it
// until the link's deadline, in two halves so that the caller may go on
// meanwhile: the thread (none when no thread could be had), then the wait.
// A call given up on is cut off and its thread joined, so that none outlives
// the wait. (A call still in the system's lookup of the server's host name
// has no socket yet: that lookup ends by the resolver's own limits.) True
// when the call finished in time; false also when there was no thread.
template <typename Call>
std::thread startBounded(Link& link, Call call) {
    try {
        return std::thread([&link, call = std::move(call)]() mutable {
            cupsSetPasswordCB2(noPassword, nullptr);
            call();
            link.finish();
        });
    } catch (const std::system_error&) {
        return std::thread();
    }
}
inline bool awaitBounded(Link& link, std::thread& worker) {
    if (!worker.joinable()) return false;
    const bool inTime = link.waitForCall();
    if (!inTime) link.cutWhenSlow();
    worker.join();
    return inTime;
}
template <typename Call>
bool runBounded(Link& link, Call&& call) {
    std::thread worker = startBounded(link, [&call] { call(); });
    return awaitBounded(link, worker);
}

}  // namespace vantor::cups_link
