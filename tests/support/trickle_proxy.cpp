/*
 * Relays bytes between pairs of local sockets from one thread, holding them back according to the
 * options. The constructor sets up the listening socket and a stop pipe before it starts serve(),
 * which owns the list of relays and so needs no lock for it. Each round of serve() builds a poll
 * set from the state of the relays, sleeps until a descriptor or a due byte wakes it, moves bytes
 * through readInto() and writeFrom(), drops dead relays and only then accepts a new client. The
 * destructor writes to the pipe, joins the thread and closes what the constructor opened.
 */
#include "support/trickle_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <optional>
#include <vector>

namespace vantor::testing {

namespace {

using Clock = std::chrono::steady_clock;

// What one side has sent that the other has not been given yet.
struct Direction {
    // Both are borrowed from the Relay, whose `client` and `server` are the descriptors that get
    // closed.
    int from = -1;
    int to = -1;
    std::string pending;
    std::size_t passed = 0;           // bytes given to `to` so far
    std::size_t atOnce = 0;           // of which this many may go without gaps
    bool trickles = false;
    bool ended = false;               // `from` sent its last byte
    // Starts at the clock's epoch, so the first trickled byte need not wait unless a burst went
    // before it.
    Clock::time_point nextByte{};     // when a trickled byte may go

    static constexpr std::size_t held = 64 * 1024;   // no more is read ahead

    // Once `held` bytes are waiting, input is no longer polled for, and the sender is slowed by
    // its own full socket buffer.
    bool wantsInput() const { return !ended && pending.size() < held; }
    bool gapped() const { return trickles && passed >= atOnce; }
};

struct Relay {
    int client = -1;
    int server = -1;
    Direction up;     // client to server
    Direction down;   // server to client
    bool dead = false;
};

int unixSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// Reads what `d.from` has; false when the connection is broken, or hung up
// while nothing more can be held.
bool readInto(Direction& d) {
    char buffer[16384];
    // Keeps `pending` within `held`: with 60000 bytes waiting, room is 65536 - 60000 = 5536, less
    // than the buffer.
    const std::size_t room = std::min(sizeof buffer, Direction::held - d.pending.size());
    if (room == 0) return false;
    const ssize_t got = ::recv(d.from, buffer, room, MSG_DONTWAIT);
    if (got > 0) {
        d.pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // `room` is not zero here, so a count of zero can only mean the end of the stream.
    if (got == 0) {
        d.ended = true;
        return true;
    }
    return errno == EAGAIN || errno == EINTR;
}

// Gives `d.to` what it may have now; false when the connection is broken.
bool writeFrom(Direction& d, Clock::time_point now) {
    if (d.pending.empty()) return true;
    std::size_t count = d.pending.size();
    if (d.gapped()) {
        if (now < d.nextByte) return true;
        count = 1;
    } else if (d.trickles) {
        // Stops the burst exactly at its limit: with atOnce 10, passed 4 and 25 bytes pending, 6
        // go now and the rest go singly. The subtraction can't wrap, as gapped() was false and so
        // passed < atOnce.
        count = std::min(count, d.atOnce - d.passed);
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process. The socket may take fewer than `count` bytes, so only those sent are
    // dropped and counted.
    const ssize_t sent = ::send(d.to, d.pending.data(), count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) return errno == EAGAIN || errno == EINTR;
    d.pending.erase(0, static_cast<std::size_t>(sent));
    d.passed += static_cast<std::size_t>(sent);
    return true;
}

}  // namespace

TricklingProxy::TricklingProxy(std::string listenPath, std::string serverPath, Options options)
    : listenPath_(std::move(listenPath)), serverPath_(std::move(serverPath)), options_(options) {
    ::unlink(listenPath_.c_str());
    listener_ = unixSocket();
    const sockaddr_un address = addressOf(listenPath_);
    // The steps run in order and stop at the first failure. No thread is started then, so ready()
    // stays false, and the destructor closes whichever descriptors were opened.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

TricklingProxy::~TricklingProxy() {
    // The join comes before the closes below, because the thread polls these descriptors until it
    // returns.
    if (thread_.joinable()) {
        const char byte = 0;
        while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
    ::unlink(listenPath_.c_str());
}

void TricklingProxy::serve() {
    std::list<Relay> relays;
    // Closes the remaining connections on whichever return ends the loop. Declared after `relays`,
    // it is destroyed first, while the list still exists.
    struct CloseAll {
        std::list<Relay>& relays;
        ~CloseAll() {
            for (Relay& r : relays) {
                ::close(r.client);
                ::close(r.server);
            }
        }
    } closeAll{relays};
    for (;;) {
        // What each connection waits for, and when the next trickled byte is due.
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> due;
        for (Relay& r : relays) {
            short clientEvents = 0, serverEvents = 0;
            if (r.up.wantsInput()) clientEvents |= POLLIN;
            if (r.down.wantsInput()) serverEvents |= POLLIN;
            for (Direction* d : {&r.up, &r.down}) {
                if (d->pending.empty()) continue;
                // POLLOUT is not asked for during a gap: a writable socket would wake poll at once
                // and the loop would spin. The earliest due time bounds the sleep instead.
                if (d->gapped() && now < d->nextByte) {
                    due = due ? std::min(*due, d->nextByte) : d->nextByte;
                    continue;
                }
                (d->to == r.server ? serverEvents : clientEvents) |= POLLOUT;
            }
            // Both descriptors are added even with no events wanted, since poll reports a hang-up
            // regardless and the walk below counts on two entries per relay.
            fds.push_back({r.client, clientEvents, 0});
            fds.push_back({r.server, serverEvents, 0});
        }
        int timeout = -1;
        if (due) {
            // Rounded up, so 49.2 ms becomes 50; rounding down would wake the loop before the byte
            // may go. With nothing due, the timeout stays -1 and poll sleeps until a descriptor is
            // ready.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
        }
        // An interrupted poll falls through with no events seen, and the next round polls afresh.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;

        // Read again because poll may have slept; the earlier `now` would still put the due byte
        // in the future.
        const Clock::time_point after = Clock::now();
        // Entries 0 and 1 are the stop pipe and the listener, so relay k has its client at 2 + 2k
        // and its server right after.
        std::size_t i = 2;
        for (auto it = relays.begin(); it != relays.end(); ++it, i += 2) {
            Relay& r = *it;
            const short clientSeen = fds[i].revents, serverSeen = fds[i + 1].revents;
            if ((clientSeen & (POLLIN | POLLHUP | POLLERR)) && !readInto(r.up)) r.dead = true;
            if ((serverSeen & (POLLIN | POLLHUP | POLLERR)) && !readInto(r.down)) r.dead = true;
            for (Direction* d : {&r.up, &r.down}) {
                const std::size_t before = d->passed;
                if (!writeFrom(*d, after)) r.dead = true;
                // A new gap starts only if something was sent; after a full socket, `nextByte`
                // stays in the past and the next round asks for POLLOUT. The last bytes of a burst
                // start a gap too, so the first single byte waits.
                if (d->passed != before && d->gapped()) d->nextByte = after + options_.gap;
            }
            // A client that hangs up ends the relay at once; a server that
            // does only once its last bytes have reached the client.
            if (r.up.ended || (r.down.ended && r.down.pending.empty())) r.dead = true;
        }
        for (auto it = relays.begin(); it != relays.end();) {
            if (!it->dead) {
                ++it;
                continue;
            }
            ::close(it->client);
            ::close(it->server);
            it = relays.erase(it);
        }
        // Last, so that the relays above match the descriptors polled.
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = unixSocket();
                const sockaddr_un address = addressOf(serverPath_);
                if (server >= 0 &&
                    ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    Relay& r = relays.emplace_back();
                    r.client = client;
                    r.server = server;
                    r.up.from = r.down.to = client;
                    r.up.to = r.down.from = server;
                    r.up.atOnce = options_.requestBytesAtOnce;
                    // The largest size means no limit, so requests then pass freely. `down.atOnce`
                    // keeps its 0, so trickled replies go singly from their first byte.
                    r.up.trickles = options_.requestBytesAtOnce != std::numeric_limits<std::size_t>::max();
                    r.down.trickles = options_.trickleReplies;
                    // Counted only once the server has been reached; atomic because connections()
                    // reads it from other threads.
                    ++connections_;
                } else {
                    if (server >= 0) ::close(server);
                    ::close(client);
                }
            }
        }
    }
}

}  // namespace vantor::testing
