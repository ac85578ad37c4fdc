#include <cups/cups.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "report/printer_cups.h"

namespace vantor {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double waitSlice = 0.25;   // seconds of silence before libcups looks at the deadline
// A call given up on has its connection's reading side shut down at once;
// one still writing after this long loses the writing side too.
constexpr std::chrono::milliseconds writeGrace{500};

bool hasReason(std::string_view reasons, std::string_view wanted) {
    // Reasons may carry a severity suffix (media-empty-error, media-needed-report).
    std::size_t pos = 0;
    while ((pos = reasons.find(wanted, pos)) != std::string_view::npos) {
        bool startsWord = pos == 0 || reasons[pos - 1] == ' ' || reasons[pos - 1] == ',';
        std::size_t end = pos + wanted.size();
        bool endsWord = end == reasons.size() || reasons[end] == ' ' || reasons[end] == ',' ||
                        reasons[end] == '-';
        if (startsWord && endsWord) return true;
        pos = end;
    }
    return false;
}

bool paperGone(std::string_view reasons) {
    return hasReason(reasons, "media-empty") || hasReason(reasons, "media-needed");
}

// Where the server is, as libcups's settings of the calling thread say (they
// are each thread's own, so they are read before a call moves to a thread of
// its own).
struct Server {
    std::string host = cupsServer();
    int port = ippPort();
    http_encryption_t encryption = cupsEncryption();
};

// libcups would ask for a password on the terminal the program draws on.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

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

// Runs `call` against the link on a thread of its own and waits until the
// link's deadline; a call given up on is cut off and its thread joined, so
// that none outlives this. (A call still in the system's lookup of the
// server's host name has no socket yet: that lookup ends by the resolver's
// own limits.) True when the call finished in time; false also when no
// thread could be had.
template <typename Call>
bool runBounded(Link& link, Call&& call) {
    std::thread worker;
    try {
        worker = std::thread([&link, &call] {
            cupsSetPasswordCB2(noPassword, nullptr);
            call();
            link.finish();
        });
    } catch (const std::system_error&) {
        return false;
    }
    const bool inTime = link.waitForCall();
    if (!inTime) link.cutWhenSlow();
    worker.join();
    return inTime;
}

struct Destination {
    std::string name;
    int state = 0;            // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = false;
    std::string reasons;
};

std::optional<Destination> defaultDestination(http_t* http) {
    // The default as the user's environment and options files name it, else
    // the server's default.
    cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr);
    if (!dest) return std::nullopt;
    Destination d;
    d.name = dest->name;
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
    d.state = state ? std::atoi(state) : 0;
    d.accepting = accepting && std::strcmp(accepting, "true") == 0;
    d.reasons = reasons ? reasons : "";
    cupsFreeDests(1, dest);
    return d;
}

// One status check. The caller waits for it until the deadline at most; a
// check given up on goes on alone until its cut-off connection tells it so,
// and is joined later.
struct StatusCheck {
    explicit StatusCheck(Server server) : link(std::move(server)) {}
    Link link;
    std::uint8_t status = printerUnreachable;   // once the link says finished
};

std::uint8_t statusOf(Link& link) {
    if (!link.open()) return printerUnreachable;
    std::optional<Destination> dest = defaultDestination(link.http());
    if (!dest || !link.proceed()) return printerUnreachable;
    const bool working = dest->state == IPP_PSTATE_IDLE || dest->state == IPP_PSTATE_PROCESSING;
    if (working && dest->accepting) return printerReady;
    return paperGone(dest->reasons) ? printerPaperOut : printerOffLine;
}

// A job on the server whose document is still being written: the link
// carries the one text document from its start to its finish.
struct OpenJob {
    explicit OpenJob(Server server) : link(std::move(server)) {}
    Link link;
    std::string destination;
    std::string reasons;   // the destination's state reasons when the job began
    int id = 0;            // once the server has told it
    bool writing = false;  // the document is open
};

// A job that failed and whose cancellation the server has not answered yet.
struct LeftJob {
    Server server;
    std::string destination;
    int id = 0;
};

class CupsPrinter final : public Printer {
public:
    explicit CupsPrinter(CupsPrinterLimits limits) : limits_(limits) { pending_.reserve(chunkSize + 256); }

    ~CupsPrinter() override {
        // A listing nobody finished is not printed. The server must not keep
        // the program from ending: each cancellation has its own limit, and
        // none is tried once the server has not answered.
        try {
            const bool answering = job_ ? abandon() : true;
            if (answering) cancelLeftBehind();
        } catch (...) {
        }
        // A check given up on ends as soon as its cut-off connection tells
        // it so; one still looking up the server's address is left to end by
        // itself.
        for (AbandonedCheck& left : abandonedChecks_) {
            if (left.finished()) left.worker.join();
            else left.worker.detach();
        }
    }
    CupsPrinter(const CupsPrinter&) = delete;
    CupsPrinter& operator=(const CupsPrinter&) = delete;

    std::uint8_t readStatus() override {
        joinFinishedChecks();
        auto check = std::make_shared<StatusCheck>(Server());
        check->link.startCall(SteadyClock::now() + limits_.status);
        std::thread worker;
        try {
            worker = std::thread([check] {
                cupsSetPasswordCB2(noPassword, nullptr);
                check->status = statusOf(check->link);
                check->link.finish();
            });
        } catch (const std::system_error&) {
            return printerUnreachable;   // no thread to be had: no printer either
        }
        if (check->link.waitForCall()) {
            worker.join();
            return check->status;
        }
        abandonedChecks_.push_back({std::move(worker), std::move(check)});
        return printerUnreachable;
    }

    void sendLine(std::string_view text) override {
        // Once a listing has failed, the rest of it has nowhere to go.
        if (failed_) throw Failure(*failed_, "printer");
        pending_.append(text);
        pending_.append("\r\n");
        if (pending_.size() <= chunkSize) return;
        step(false, [this](OpenJob& job) {
            if (!job.writing) beginJob(job);
            writePending(job);
        });
    }

    void finishJob() override {
        if (failed_) {
            // The failure was reported when it happened and the job is gone.
            failed_.reset();
            pending_.clear();
            return;
        }
        if (!job_ && pending_.empty()) return;
        // Whatever happens, this listing is over and is not sent twice.
        step(true, [this](OpenJob& job) {
            if (!job.writing) beginJob(job);
            writePending(job);
            if (cupsFinishDocument(job.link.http(), job.destination.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
                throw Failure(failureOf(job.link, job.reasons), "printer");
            }
            if (!job.link.proceed()) throw givenUp();
        });
        job_.reset();
    }

private:
    struct AbandonedCheck {
        std::thread worker;
        std::shared_ptr<StatusCheck> check;
        bool finished() { return check->link.finished(); }
    };

    void joinFinishedChecks() {
        for (auto it = abandonedChecks_.begin(); it != abandonedChecks_.end();) {
            if (!it->finished()) {
                ++it;
                continue;
            }
            it->worker.join();
            it = abandonedChecks_.erase(it);
        }
    }

    // Up to this much of a listing waits in memory before it goes to the server.
    static constexpr std::size_t chunkSize = 65536;

    static Failure givenUp() { return Failure(FailureKind::DeviceTimeout, "printer"); }

    static FailureKind failureOf(const Link& link, std::string_view reasons) {
        // cupsLastError is the calling thread's: this runs on the call's.
        return printerFailureKind(cupsLastError(), reasons, link.timedOut());
    }

    // Runs one step of the job, begun here unless it is open, on a thread of
    // its own within the job-step limit. On a failure the job is given up
    // before the failure goes on, so that nothing half-sent is left behind;
    // a failure in the middle of a listing stays with it until finishJob
    // ends it.
    template <typename Work>
    void step(bool listingEnds, Work work) {
        if (!job_) {
            cancelLeftBehind();
            job_ = std::make_unique<OpenJob>(Server());
        }
        OpenJob& job = *job_;
        job.link.startCall(SteadyClock::now() + limits_.jobStep);
        std::optional<FailureKind> failure;
        const bool inTime = runBounded(job.link, [&] {
            try {
                work(job);
            } catch (const Failure& f) {
                failure = f.kind();
            } catch (const std::bad_alloc&) {
                failure = FailureKind::OutOfMemory;
            }
        });
        if (!inTime) failure = FailureKind::DeviceTimeout;
        if (!failure) return;
        pending_.clear();
        if (!listingEnds) failed_ = *failure;
        abandon();
        throw Failure(*failure, "printer");
    }

    // On the step's thread.
    static void beginJob(OpenJob& job) {
        Link& link = job.link;
        if (!link.open()) throw givenUp();
        std::optional<Destination> dest = defaultDestination(link.http());
        if (!link.proceed()) throw givenUp();
        if (!dest) throw Failure(link.timedOut() ? FailureKind::DeviceTimeout : FailureKind::DeviceFault, "printer");
        job.destination = dest->name;
        job.reasons = dest->reasons;

        const int id = cupsCreateJob(link.http(), job.destination.c_str(), "Card listing", 0, nullptr);
        // From here on the job exists on the server, so a failure cancels it.
        // One whose creation was never confirmed cannot be named; it holds no
        // document, prints nothing, and the server drops it after its
        // MultipleOperationTimeout.
        if (id > 0) job.id = id;
        if (!link.proceed()) throw givenUp();
        if (id <= 0) throw Failure(failureOf(link, job.reasons), "printer");

        // Text, not raw: the server sends a raw document to the device
        // untouched, so a queue that takes only PDF or raster (a driverless
        // printer, a PDF printer) would get bytes it cannot print, with no
        // error anywhere. A queue without a driver passes text on unchanged.
        const http_status_t started =
            cupsStartDocument(link.http(), job.destination.c_str(), job.id, "listing", CUPS_FORMAT_TEXT, 1);
        if (!link.proceed()) throw givenUp();
        if (started != HTTP_STATUS_CONTINUE) throw Failure(failureOf(link, job.reasons), "printer");
        job.writing = true;
    }

    // On the step's thread, while the caller waits.
    void writePending(OpenJob& job) {
        if (pending_.empty()) return;
        const http_status_t written = cupsWriteRequestData(job.link.http(), pending_.data(), pending_.size());
        if (!job.link.proceed()) throw givenUp();
        if (written != HTTP_STATUS_CONTINUE) throw Failure(failureOf(job.link, job.reasons), "printer");
        pending_.clear();
    }

    // Drops the half-written document and asks the server to cancel the job.
    // A server that does not answer finds the document cut off when it comes
    // back, and the job still waiting for one; its cancellation is asked
    // again before the next job and when the printer goes. True when the
    // server answered, or there was no job to cancel.
    bool abandon() {
        std::unique_ptr<OpenJob> job = std::move(job_);
        if (job->id <= 0) return true;
        LeftJob left{job->link.server(), job->destination, job->id};
        job.reset();   // closes the connection in the middle of the document
        if (cancel(left)) return true;
        leftBehind_.push_back(std::move(left));
        return false;
    }

    void cancelLeftBehind() {
        while (!leftBehind_.empty()) {
            if (!cancel(leftBehind_.back())) return;
            leftBehind_.pop_back();
        }
    }

    // Whatever the server's answer (the job may be gone already), true when
    // there was one within the cancellation limit.
    bool cancel(const LeftJob& job) const {
        Link link(job.server);
        link.startCall(SteadyClock::now() + limits_.cancel);
        bool answered = false;
        const bool inTime = runBounded(link, [&] {
            if (!link.open()) return;
            cupsCancelJob2(link.http(), job.destination.c_str(), job.id, 0);
            answered = link.proceed() && !link.timedOut();
        });
        return inTime && answered;
    }

    const CupsPrinterLimits limits_;
    std::string pending_;
    std::unique_ptr<OpenJob> job_;
    std::optional<FailureKind> failed_;
    std::vector<LeftJob> leftBehind_;   // cancelled while the server did not answer
    std::vector<AbandonedCheck> abandonedChecks_;   // given up on, their connections cut off
};

}  // namespace

FailureKind printerFailureKind(int ippStatus, std::string_view stateReasons, bool timedOut) {
    if (timedOut) return FailureKind::DeviceTimeout;
    if (paperGone(stateReasons)) return FailureKind::OutOfPaper;
    switch (ippStatus) {
    case IPP_STATUS_ERROR_TIMEOUT:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TEMPORARY:
        return FailureKind::DeviceTimeout;
    case IPP_STATUS_ERROR_INTERNAL:
    case IPP_STATUS_ERROR_DEVICE:
        return FailureKind::DeviceIOError;
    default:
        return FailureKind::DeviceFault;
    }
}

std::unique_ptr<Printer> makeCupsPrinter(CupsPrinterLimits limits) {
    return std::make_unique<CupsPrinter>(limits);
}

}  // namespace vantor
