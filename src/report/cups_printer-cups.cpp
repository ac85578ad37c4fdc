/*
 * Gathers a listing in memory and sends it as one raw job to the default CUPS destination, and
 * turns that destination's state into a printer status byte. Lines pile up in a buffer until
 * finishJob empties it into submit, which looks up the destination, creates the job, starts its
 * document, writes the bytes and finishes the document, in that order over a single connection.
 * Status checks and jobs each open their own connection, whose deadline decides when a silent
 * server is given up on. A failed CUPS step is thrown as a Failure, its kind chosen from the
 * timeout flag, the printer's reasons and the last IPP status.
 */
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "report/cups_printer.h"

namespace vantor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the status check may take in all, and how long a job may see no
// progress from the server, before the printer counts as not answering.
constexpr std::chrono::milliseconds statusBudget{1500};
constexpr std::chrono::milliseconds jobStallLimit{10000};
constexpr double waitSlice = 0.25;   // seconds between looks at the deadline

// Matches whole keywords only: with "media-empty" wanted, "media-empty-error" matches at 0 because
// a '-' follows at 11, while in "multimedia-empty" the hit at 5 follows an 'i' and is passed over.
// The wanted text must not be empty, or the search could stay at one position for good.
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
class Connection {
public:
    // The deadline starts before connecting, so connecting uses up part of the limit. The connect
    // wait itself is capped at 1500 ms, even for a job's 10000 ms limit, because the timeout
    // callback can be set only once a connection exists.
    explicit Connection(std::chrono::milliseconds limit, bool sliding)
        : limit_(limit), sliding_(sliding), deadline_(SteadyClock::now() + limit) {
        const int msec = static_cast<int>(std::min<std::chrono::milliseconds>(
                                              limit, std::chrono::milliseconds(1500))
                                              .count());
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, msec,
                             nullptr);
        if (http_) httpSetTimeout(http_, waitSlice, &Connection::keepWaiting, this);
    }
    ~Connection() {
        if (http_) httpClose(http_);
    }
    // A copy would close the same handle twice, and the callback holds this object's address.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* get() const { return http_; }
    bool timedOut() const { return timedOut_; }
    void progressed() {
        if (sliding_) deadline_ = SteadyClock::now() + limit_;
    }

private:
    // Called by libcups after each silent slice: 1 goes on waiting, 0 gives up. The flag is never
    // cleared, so it still tells a timeout from other errors after the failed call returns.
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

struct Destination {
    std::string name;
    int state = 0;            // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = false;
    std::string reasons;
};

// Copies what it needs before the destination is freed. Options the server left out give state 0
// and not accepting, which readStatus does not count as ready. An empty result can also come from
// a timeout, which submit checks for.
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

class CupsPrinter final : public Printer {
public:
    std::uint8_t readStatus() override {
        Connection connection(statusBudget, false);
        if (!connection.get()) return printerUnreachable;
        std::optional<Destination> dest = defaultDestination(connection.get());
        if (!dest) return printerUnreachable;
        const bool working = dest->state == IPP_PSTATE_IDLE || dest->state == IPP_PSTATE_PROCESSING;
        if (working && dest->accepting) return printerReady;
        // Paper is looked at only when the printer is not ready: state 5 with "media-empty-error"
        // gives paper out, state 3 but not accepting and without such a reason gives off line.
        return paperGone(dest->reasons) ? printerPaperOut : printerOffLine;
    }

    void sendLine(std::string_view text) override {
        pending_.append(text);
        pending_.append("\r\n");
    }

    void finishJob() override {
        if (pending_.empty()) return;
        std::string bytes;
        bytes.swap(pending_);   // whatever happens, this job is not sent twice
        submit(bytes);
    }

private:
    // Must come right after the failed call, as a later CUPS call would replace the last error.
    [[noreturn]] static void fail(const Connection& connection, std::string_view reasons) {
        throw Failure(printerFailureKind(cupsLastError(), reasons, connection.timedOut()), "printer");
    }

    static void submit(const std::string& bytes) {
        Connection connection(jobStallLimit, true);
        http_t* http = connection.get();
        if (!http) throw Failure(FailureKind::DeviceTimeout, "printer");
        std::optional<Destination> dest = defaultDestination(http);
        if (!dest) {
            if (connection.timedOut()) throw Failure(FailureKind::DeviceTimeout, "printer");
            throw Failure(FailureKind::DeviceFault, "printer");
        }
        connection.progressed();

        const int job = cupsCreateJob(http, dest->name.c_str(), "Card listing", 0, nullptr);
        if (job <= 0) fail(connection, dest->reasons);
        connection.progressed();

        if (cupsStartDocument(http, dest->name.c_str(), job, "listing", CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            fail(connection, dest->reasons);
        }
        constexpr std::size_t chunk = 16384;
        // 40000 bytes go as 16384, 16384 and 7232. Each written piece renews the deadline, so the
        // limit bounds a stall and not the whole job.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            if (cupsWriteRequestData(http, bytes.data() + at, n) != HTTP_STATUS_CONTINUE) {
                fail(connection, dest->reasons);
            }
            connection.progressed();
        }
        // Statuses up to this one are IPP successes, so only greater ones are failures.
        if (cupsFinishDocument(http, dest->name.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            fail(connection, dest->reasons);
        }
    }

    std::string pending_;
};

}  // namespace

// The order matters: a timeout outranks the printer's reasons, and these outrank the status, so an
// internal error with "media-empty" present is reported as out of paper.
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
