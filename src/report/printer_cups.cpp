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
#include <thread>
#include <utility>
#include <vector>

#include "report/printer_cups.h"

#include "report/cups_link.h"

namespace vantor {

namespace {

using namespace cups_link;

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
    explicit CupsPrinter(CupsPrinterLimits limits) : limits_(limits) {
        pending_.reserve(chunkSize + 256);
        sending_.reserve(chunkSize + 256);
    }

    ~CupsPrinter() override {
        // A listing nobody finished is not printed. The server must not keep
        // the program from ending: each cancellation has its own limit, and
        // none is tried once the server has not answered.
        // A piece still going out is given up at once, not waited for.
        if (piece_.joinable()) {
            job_->link.giveUp();
            job_->link.cutWhenSlow();
            piece_.join();
        }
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
        // The call holds the check, and with it the link, until it ends.
        std::thread worker = startBounded(check->link, [check] { check->status = statusOf(check->link); });
        if (!worker.joinable()) return printerUnreachable;   // no thread to be had: no printer either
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
        // The piece goes to the server while the next one is made; the one
        // before it must have gone first.
        awaitPiece(false);
        std::swap(pending_, sending_);
        startPiece();
    }

    void finishJob() override {
        if (failed_) {
            // The failure was reported when it happened and the job is gone.
            failed_.reset();
            pending_.clear();
            return;
        }
        // Whatever happens, this listing is over and is not sent twice.
        awaitPiece(true);
        if (!job_ && pending_.empty()) return;
        step(true, [this](OpenJob& job) {
            if (!job.writing) beginJob(job);
            writePiece(job, pending_);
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
        OpenJob& job = jobForStep();
        std::optional<FailureKind> failure;
        const bool inTime = runBounded(job.link, [&] { failure = stepFailure([&] { work(job); }); });
        if (!inTime) failure = FailureKind::DeviceTimeout;
        if (failure) failed(listingEnds, *failure);
    }

    // The job a step goes on with, or a new one; its limit starts now.
    OpenJob& jobForStep() {
        if (!job_) {
            cancelLeftBehind();
            job_ = std::make_unique<OpenJob>(Server());
        }
        job_->link.startCall(SteadyClock::now() + limits_.jobStep);
        return *job_;
    }

    // What a step's work raised, on the step's thread.
    template <typename Work>
    static std::optional<FailureKind> stepFailure(Work work) {
        try {
            work();
        } catch (const Failure& f) {
            return f.kind();
        } catch (const std::bad_alloc&) {
            return FailureKind::OutOfMemory;
        }
        return std::nullopt;
    }

    // A step failed: the job is given up before the failure goes on, so that
    // nothing half-sent is left behind; in the middle of a listing the
    // failure stays with it until finishJob ends it.
    [[noreturn]] void failed(bool listingEnds, FailureKind failure) {
        pending_.clear();
        sending_.clear();
        if (!listingEnds) failed_ = failure;
        abandon();
        throw Failure(failure, "printer");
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

    // On the step's thread.
    static void writePiece(OpenJob& job, std::string& piece) {
        if (piece.empty()) return;
        const http_status_t written = cupsWriteRequestData(job.link.http(), piece.data(), piece.size());
        if (!job.link.proceed()) throw givenUp();
        if (written != HTTP_STATUS_CONTINUE) throw Failure(failureOf(job.link, job.reasons), "printer");
        piece.clear();
    }

    // A step that writes the piece in `sending_` (the job begun first unless
    // it is open) on its thread, within the job-step limit, while the caller
    // goes on; awaitPiece waits for it.
    void startPiece() {
        OpenJob& job = jobForStep();
        pieceFailure_.reset();
        piece_ = startBounded(job.link, [this, &job] { pieceFailure_ = stepFailure([&] {
            if (!job.writing) beginJob(job);
            writePiece(job, sending_);
        }); });
        pieceStarted_ = true;
    }

    // The piece under way, if any, seen through; its failure ends the
    // listing as a failure of the step that waits for it would.
    void awaitPiece(bool listingEnds) {
        if (!std::exchange(pieceStarted_, false)) return;
        const bool inTime = awaitBounded(job_->link, piece_);
        const std::optional<FailureKind> failure = inTime ? pieceFailure_ : FailureKind::DeviceTimeout;
        if (failure) failed(listingEnds, *failure);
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
    std::string sending_;                   // the piece under way
    std::thread piece_;                     // its step, when it has a thread
    bool pieceStarted_ = false;
    std::optional<FailureKind> pieceFailure_;   // written by the step's thread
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
