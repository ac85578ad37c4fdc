#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

// How long the status check may take in all, and how long a job may see no
// progress from the server, before the printer counts as not answering.
constexpr std::chrono::milliseconds statusBudget{1500};
constexpr std::chrono::milliseconds jobStallLimit{10000};
constexpr double waitSlice = 0.25;   // seconds between looks at the deadline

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

// One connection to the CUPS server whose every wait ends at a deadline. The
// deadline is either fixed (the status check) or pushed back on each sign of
// progress (a job).
// Where the server is, as libcups's settings of the calling thread say (they
// are each thread's own).
struct Server {
    std::string host = cupsServer();
    int port = ippPort();
    http_encryption_t encryption = cupsEncryption();
};

class Connection {
public:
    explicit Connection(std::chrono::milliseconds limit, bool sliding, const Server& server = Server())
        : limit_(limit), sliding_(sliding), deadline_(SteadyClock::now() + limit) {
        const int msec = static_cast<int>(std::min<std::chrono::milliseconds>(
                                              limit, std::chrono::milliseconds(1500))
                                              .count());
        http_ = httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC, server.encryption, 1, msec,
                             nullptr);
        if (http_) httpSetTimeout(http_, waitSlice, &Connection::keepWaiting, this);
    }
    ~Connection() {
        if (http_) httpClose(http_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* get() const { return http_; }
    bool timedOut() const { return timedOut_; }
    void progressed() {
        if (sliding_) deadline_ = SteadyClock::now() + limit_;
    }

private:
    static int keepWaiting(http_t*, void* self) {
        auto* c = static_cast<Connection*>(self);
        if (SteadyClock::now() < c->deadline_) return 1;
        c->timedOut_ = true;
        return 0;
    }

    http_t* http_ = nullptr;
    std::chrono::milliseconds limit_;
    bool sliding_;
    SteadyClock::time_point deadline_;
    bool timedOut_ = false;
};

// One status check, on a thread of its own: libcups looks at its time limit
// only while the server is silent, so a server that sends its answer a byte
// at a time would hold the caller for as long as it likes. The caller waits
// until the deadline at most; a check it gave up on has its connection shut
// down under it, which ends any wait of the thread at once.
struct StatusCheck {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int socket = -1;   // the connection's, while it is open
    std::uint8_t status = printerUnreachable;
};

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

// A job on the server whose document is still being written: the
// connection carries the one raw document from its start to its finish.
struct OpenJob {
    Connection connection{jobStallLimit, true};
    std::string destination;
    std::string reasons;   // the destination's state reasons when the job began
    int id = 0;
};

class CupsPrinter final : public Printer {
public:
    CupsPrinter() { pending_.reserve(chunkSize + 256); }

    ~CupsPrinter() override {
        // A listing nobody finished is not printed. The server must not keep
        // the program from ending: each cancellation waits no longer than a
        // status check, and none is tried once the server has not answered.
        try {
            const bool answering = job_ ? abandon() : true;
            if (answering) cancelLeftBehind();
        } catch (...) {
        }
        // A check given up on ends as soon as its shut-down connection tells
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
        const auto deadline = SteadyClock::now() + statusBudget;
        auto check = std::make_shared<StatusCheck>();
        std::thread worker;
        try {
            worker = std::thread([check, server = Server()] {
                const std::uint8_t status = statusOf(*check, server);
                std::lock_guard lock(check->mutex);
                check->status = status;
                check->finished = true;
                check->done.notify_all();
            });
        } catch (const std::system_error&) {
            return printerUnreachable;   // no thread to be had: no printer either
        }
        std::unique_lock lock(check->mutex);
        if (check->done.wait_until(lock, deadline, [&] { return check->finished; })) {
            const std::uint8_t status = check->status;
            lock.unlock();
            worker.join();
            return status;
        }
        check->abandoned = true;
        if (check->socket >= 0) ::shutdown(check->socket, SHUT_RDWR);
        lock.unlock();
        abandonedChecks_.push_back({std::move(worker), std::move(check)});
        return printerUnreachable;
    }

    void sendLine(std::string_view text) override {
        // Once a listing has failed, the rest of it has nowhere to go.
        if (failed_) throw Failure(*failed_, "printer");
        pending_.append(text);
        pending_.append("\r\n");
        if (pending_.size() <= chunkSize) return;
        guarded(false, [this] {
            if (!job_) beginJob();
            writePending();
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
        guarded(true, [this] {
            if (!job_) beginJob();
            writePending();
            OpenJob& job = *job_;
            if (cupsFinishDocument(job.connection.get(), job.destination.c_str()) >
                IPP_STATUS_OK_EVENTS_COMPLETE) {
                throw Failure(failureOf(job.connection, job.reasons), "printer");
            }
            job_.reset();
        });
    }

private:
    static std::uint8_t statusOf(StatusCheck& check, const Server& server) {
        Connection connection(statusBudget, false, server);
        if (!connection.get()) return printerUnreachable;
        {
            std::lock_guard lock(check.mutex);
            if (check.abandoned) return printerUnreachable;
            check.socket = httpGetFd(connection.get());
        }
        // The socket is forgotten before the connection closes it.
        struct Forget {
            StatusCheck& check;
            ~Forget() {
                std::lock_guard lock(check.mutex);
                check.socket = -1;
            }
        } forget{check};
        std::optional<Destination> dest = defaultDestination(connection.get());
        if (!dest) return printerUnreachable;
        const bool working = dest->state == IPP_PSTATE_IDLE || dest->state == IPP_PSTATE_PROCESSING;
        if (working && dest->accepting) return printerReady;
        return paperGone(dest->reasons) ? printerPaperOut : printerOffLine;
    }

    struct AbandonedCheck {
        std::thread worker;
        std::shared_ptr<StatusCheck> check;
        bool finished() {
            std::lock_guard lock(check->mutex);
            return check->finished;
        }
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

    static FailureKind failureOf(const Connection& connection, std::string_view reasons) {
        return printerFailureKind(cupsLastError(), reasons, connection.timedOut());
    }

    // Runs a step of the job; on a failure the job is given up before the
    // failure goes on, so that nothing half-sent is left behind. A failure in
    // the middle of a listing stays with it until finishJob ends it.
    template <typename Step>
    void guarded(bool listingEnds, Step step) {
        try {
            step();
        } catch (const Failure& failure) {
            pending_.clear();
            if (!listingEnds) failed_ = failure.kind();
            if (job_) abandon();
            throw;
        }
    }

    void beginJob() {
        cancelLeftBehind();
        auto job = std::make_unique<OpenJob>();
        Connection& connection = job->connection;
        http_t* http = connection.get();
        if (!http) throw Failure(FailureKind::DeviceTimeout, "printer");
        std::optional<Destination> dest = defaultDestination(http);
        if (!dest) {
            if (connection.timedOut()) throw Failure(FailureKind::DeviceTimeout, "printer");
            throw Failure(FailureKind::DeviceFault, "printer");
        }
        job->destination = dest->name;
        job->reasons = dest->reasons;
        connection.progressed();

        job->id = cupsCreateJob(http, job->destination.c_str(), "Card listing", 0, nullptr);
        if (job->id <= 0) throw Failure(failureOf(connection, job->reasons), "printer");
        connection.progressed();

        // From here on the job exists on the server, so a failure cancels it.
        job_ = std::move(job);
        if (cupsStartDocument(http, job_->destination.c_str(), job_->id, "listing", CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            throw Failure(failureOf(connection, job_->reasons), "printer");
        }
    }

    void writePending() {
        if (pending_.empty()) return;
        Connection& connection = job_->connection;
        // The time a write may take counts from its start, not from the last one.
        connection.progressed();
        if (cupsWriteRequestData(connection.get(), pending_.data(), pending_.size()) != HTTP_STATUS_CONTINUE) {
            throw Failure(failureOf(connection, job_->reasons), "printer");
        }
        connection.progressed();
        pending_.clear();
    }

    // Drops the half-written document and asks the server to cancel the job.
    // A server that does not answer finds the document cut off when it comes
    // back, and the job still waiting for one; its cancellation is asked
    // again before the next job and when the printer goes. True when the
    // server answered.
    bool abandon() {
        std::unique_ptr<OpenJob> job = std::move(job_);
        LeftJob left{job->destination, job->id};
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

    struct LeftJob {
        std::string destination;
        int id = 0;
    };

    // Whatever the server's answer (the job may be gone already), true when
    // there was one.
    static bool cancel(const LeftJob& job) {
        Connection connection(statusBudget, false);
        if (!connection.get()) return false;
        cupsCancelJob2(connection.get(), job.destination.c_str(), job.id, 0);
        return !connection.timedOut();
    }

    std::string pending_;
    std::unique_ptr<OpenJob> job_;
    std::optional<FailureKind> failed_;
    std::vector<LeftJob> leftBehind_;   // cancelled while the server did not answer
    std::vector<AbandonedCheck> abandonedChecks_;   // given up on, their connections shut down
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

std::unique_ptr<Printer> makeCupsPrinter() { return std::make_unique<CupsPrinter>(); }

}  // namespace vantor
