// The CUPS printer against a real CUPS server that the tests start themselves.
#include "report/printer_cups.h"

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/failure.h"
#include "report/print_listing.h"
#include "support/cupsd_fixture.h"
#include "support/fakes.h"
#include "support/trickle_proxy.h"

namespace vantor {
namespace {

using testing::PrivateCupsd;

// Drives the printer from makeCupsPrinter through status, line and finish calls, and compares what
// a queue of a private server writes to a file with the lines sent. The fixture's tests share one
// server, but each gets a new queue, no old output file and a new printer. Output is read only
// after waitUntilJobsDone, since the server prints on its own time. The failure tests refuse jobs,
// or freeze, crash or leave out the server, and check the kind of Failure. A hand-written slow
// socket server and a table of status codes cover what the private server is not used for.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line i of a listing far longer than what the printer holds back: lengths
// from 0 to 78 and every byte value, so the pieces it is sent in break at
// every kind of place.
std::string longListingLine(int i) {
    std::string line;
    for (int k = 0; k < i % 79; ++k) line += static_cast<char>((i * 31 + k * 7) & 0xFF);
    return line;
}

// Sends lines of a long listing until at least `bytes` have gone out;
// returns what the device should receive for them.
std::string sendLongListing(Printer& printer, std::size_t bytes, int& next) {
    std::string expected;
    while (expected.size() < bytes) {
        // next moves on before the send, so a later call continues with new lines even when this
        // one throws.
        const std::string line = longListingLine(next++);
        printer.sendLine(line);
        expected += line + "\r\n";
    }
    return expected;
}

// Tries to open the file for reading, so one that cannot be read counts as missing.
bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// What the server keeps of a job: its state, and its document's format both
// as the client named it (document-format-supplied) and as the server took it.
struct JobRecord {
    int id = 0;
    int state = 0;
    std::string formatSupplied;
    std::string format;
};

// The newest job of `queue` on the current server; id 0 when there is none.
JobRecord newestJob(const std::string& queue) {
    JobRecord job;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) job.id = std::max(job.id, jobs[i].id);
    cupsFreeJobs(count, jobs);
    if (job.id == 0) return job;

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job.id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    static const char* const wanted[] = {"job-state", "document-format-supplied", "document-format"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    auto text = [response](const char* name) {
        const char* value = ippGetString(ippFindAttribute(response, name, IPP_TAG_MIMETYPE), 0, nullptr);
        return std::string(value ? value : "");
    };
    job.state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
    job.formatSupplied = text("document-format-supplied");
    job.format = text("document-format");
    ippDelete(response);
    return job;
}

class CupsPrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new PrivateCupsd;
        // With no server the environment stays as it was, nothing is saved to restore, and SetUp
        // skips each test.
        if (!server_->running()) return;
        // This process talks to the private server only, and no default
        // printer of the user's own settings gets in the way.
        saveAndSet("CUPS_SERVER", server_->socket());
        saveAndSet("CUPS_SERVERROOT", server_->folder() + "/etc");
        saveAndSet("HOME", server_->folder());
        saveAndSet("PRINTER", std::nullopt);
        saveAndSet("LPDEST", std::nullopt);
        // Null makes libcups drop the server name it holds and work it out again, so this must
        // come after the variables are set.
        cupsSetServer(nullptr);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        // Entries are restored in the order they were saved, so a name may be saved only once: a
        // second entry would hold the tests' own value and win.
        for (auto& [name, value] : saved()) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        saved().clear();
        cupsSetServer(nullptr);
    }

    void SetUp() override {
        if (!server_->running()) GTEST_SKIP() << "cannot run a private CUPS server: " << server_->whyNot();
        cupsSetServer(server_->socket().c_str());
        // Every test starts from one enabled queue, accepting jobs, the default.
        server_->run({"lpadmin", "-x", "listing"});
        server_->run({"lpadmin", "-x", "spare"});
        server_->run({"lpadmin", "-x", "pdf"});
        server_->run({"lpadmin", "-x", "plotter"});
        output_ = server_->addFileQueue("listing");
        ASSERT_EQ(server_->run({"lpadmin", "-d", "listing"}), 0) << server_->errorLog();
        std::remove(output_.c_str());
        printer_ = makeCupsPrinter();
    }
    void TearDown() override {
        if (server_ && server_->running()) server_->thaw();
    }

    int completedJobs() const {
        std::string list;
        server_->run({"lpstat", "-W", "completed", "-o"}, &list);
        // lpstat prints a line for each job, so the newlines give the number of jobs.
        int lines = 0;
        for (char c : list) lines += c == '\n';
        return lines;
    }

    static void saveAndSet(const std::string& name, std::optional<std::string> value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv, which may invalidate the pointer from getenv. A
        // variable that was not set is kept as nullopt, so that it is later unset and not left
        // empty.
        saved().emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    static std::vector<std::pair<std::string, std::optional<std::string>>>& saved() {
        static std::vector<std::pair<std::string, std::optional<std::string>>> list;
        return list;
    }

    static PrivateCupsd* server_;
    std::string output_;
    std::unique_ptr<Printer> printer_;
};

PrivateCupsd* CupsPrinterTest::server_ = nullptr;

TEST_F(CupsPrinterTest, TheListingReachesTheDeviceByteForByte) {
    ASSERT_EQ(printer_->readStatus(), printerReady) << server_->errorLog();

    // Every byte value passes unchanged: code page 437 text, control codes, NUL.
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    printer_->sendLine("  ------------------- VANTOR Data-Base -------------------");
    printer_->sendLine("");
    printer_->sendLine(everyByte);
    printer_->sendLine("\f");
    printer_->finishJob();

    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    // sendLine adds CR LF to each line, also to the empty one and to the form feed, while the CR,
    // LF and NUL inside everyByte go through without conversion.
    const std::string expected = "  ------------------- VANTOR Data-Base -------------------\r\n\r\n" +
                                 everyByte + "\r\n\f\r\n";
    EXPECT_EQ(fileBytes(output_), expected);
    EXPECT_EQ(completedJobs(), 1);
}

TEST_F(CupsPrinterTest, AListingOfManyPiecesIsOneJobByteForByte) {
    ASSERT_EQ(printer_->readStatus(), printerReady) << server_->errorLog();
    // The server is shared with other tests, so the growth of the count is checked and not its
    // total.
    const int before = completedJobs();
    int next = 0;
    std::string expected = sendLongListing(*printer_, 4 << 20, next);
    printer_->sendLine("\f");
    expected += "\f\r\n";
    printer_->finishJob();

    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    const std::string printed = fileBytes(output_);
    EXPECT_EQ(printed.size(), expected.size());
    // EXPECT_EQ would write both strings, about 4 MiB each, into the failure message.
    EXPECT_TRUE(printed == expected) << "the job's bytes differ from the lines sent";
    EXPECT_TRUE(printed.ends_with("\f\r\n"));
    EXPECT_EQ(completedJobs(), before + 1);
}

// Choice 2's screen prints a data file of one card to the default destination.
void printOneCardListing(Printer& printer) {
    testing::TempDir dir;
    dir.write("VANTOR.DAT", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
    testing::Harness h;
    Program program{.console = h.console, .printer = printer, .files = systemFileSystem()};
    h.terminal.type("P");
    PrintListing(program);
}

// The pass-through queue prints text and raw documents alike, so only the
// server's record of the job shows which one the listing was.
TEST_F(CupsPrinterTest, AListingGoesOutAsOneTextJobEndingInTheFormFeed) {
    printOneCardListing(*printer_);

    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    const JobRecord job = newestJob("listing");
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << server_->errorLog();
    EXPECT_EQ(job.formatSupplied, CUPS_FORMAT_TEXT);
    EXPECT_EQ(job.format, CUPS_FORMAT_TEXT);
    EXPECT_EQ(fileBytes(output_),
              "  ------------------- VANTOR Data-Base -------------------\r\n"
              "\r\n"
              "  Date printed:  12-20-1994\r\n"
              "  Filename    :  VANTOR.DAT\r\n"
              "\r\n"
              "  Data-Base contents:\r\n"
              "\r\n"
              "  Player   :  J. Doe\r\n"
              "  Maker    :  Acme\r\n"
              "  Year     :  1989 \r\n"
              "  Number   :  117 \r\n"
              "  Condition:  Mint\r\n"
              "  Value    :$ 12.5 \r\n"
              "\r\n"
              "\r\n"
              "  __________________________________________________________\r\n"
              "  Total Records:  1          Value:  12.5 \r\n"
              "\f\r\n");
}

// A queue whose printer takes PDF only gets the listing through its filters,
// as a PDF; a raw document would skip them and leave it with nothing to print.
TEST_F(CupsPrinterTest, OnAQueueThatTakesOnlyPdfTheListingIsConvertedToAPdf) {
    std::string whyNot;
    const std::string pdf = server_->addPdfQueue("pdf", &whyNot);
    if (pdf.empty()) GTEST_SKIP() << whyNot;
    ASSERT_EQ(server_->run({"lpadmin", "-d", "pdf"}), 0) << server_->errorLog();
    ASSERT_EQ(printer_->readStatus(), printerReady) << server_->errorLog();

    printOneCardListing(*printer_);

    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    const JobRecord job = newestJob("pdf");
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << server_->errorLog();
    EXPECT_EQ(job.formatSupplied, CUPS_FORMAT_TEXT);
    ASSERT_TRUE(fileExists(pdf)) << "nothing reached the printer\n" << server_->errorLog();
    // The driver wraps the document in printer job language; the PDF is inside.
    EXPECT_NE(fileBytes(pdf).find("%PDF-"), std::string::npos);
    std::string info;
    EXPECT_EQ(server_->run({"pdfinfo", pdf}, &info), 0) << info;
    EXPECT_THAT(info, ::testing::ContainsRegex("Creator: +texttopdf"));
    EXPECT_THAT(info, ::testing::ContainsRegex("Pages: +[1-9]"));
}

// The server takes the whole document before it finds that the queue cannot
// print text: the refusal comes with the hand-over, and the job it leaves
// waiting for a document is cancelled.
TEST_F(CupsPrinterTest, AQueueThatCannotPrintTextRefusesTheListingAsADeviceFaultAndKeepsNoJob) {
    const std::string plotted = server_->addQueueTakingNoText("plotter");
    ASSERT_EQ(server_->run({"lpadmin", "-d", "plotter"}), 0) << server_->errorLog();
    int next = 0;
    sendLongListing(*printer_, 300000, next);
    try {
        printer_->finishJob();
        ADD_FAILURE() << "a queue that cannot print text took the listing";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceFault);
    }
    EXPECT_NO_THROW(printer_->finishJob());
    ASSERT_TRUE(server_->waitUntilJobsDone()) << "the refused job is still pending";
    EXPECT_EQ(newestJob("plotter").state, IPP_JSTATE_CANCELED);
    EXPECT_FALSE(fileExists(plotted));

    ASSERT_EQ(server_->run({"lpadmin", "-d", "listing"}), 0) << server_->errorLog();
    printer_->sendLine("next");
    printer_->finishJob();
    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    EXPECT_EQ(fileBytes(output_), "next\r\n");
}

TEST_F(CupsPrinterTest, EachFinishedListingIsOneJobAndNothingIsSentTwice) {
    const int before = completedJobs();
    printer_->finishJob();   // nothing was printed: no job at all
    printer_->sendLine("first");
    printer_->finishJob();
    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    EXPECT_EQ(fileBytes(output_), "first\r\n");

    printer_->sendLine("second");
    printer_->finishJob();
    // Nothing has been sent since the last finish, so this must not open a job; the count of two
    // below depends on it.
    printer_->finishJob();
    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    // The file is not removed between the listings, so the second job is expected to replace the
    // first one's bytes and not to follow them.
    EXPECT_EQ(fileBytes(output_), "second\r\n");
    EXPECT_EQ(completedJobs(), before + 2);
}

TEST_F(CupsPrinterTest, AStoppedOrRefusingQueueIsOffLine) {
    ASSERT_EQ(server_->run({"cupsdisable", "listing"}), 0);
    EXPECT_EQ(printer_->readStatus(), printerOffLine);
    // The queue is enabled again before cupsreject, so that the last check sees an enabled queue
    // that only refuses jobs.
    ASSERT_EQ(server_->run({"cupsenable", "listing"}), 0);
    EXPECT_EQ(printer_->readStatus(), printerReady);
    ASSERT_EQ(server_->run({"cupsreject", "listing"}), 0);
    EXPECT_EQ(printer_->readStatus(), printerOffLine);
}

TEST_F(CupsPrinterTest, WithoutADefaultDestinationThereIsNoPrinter) {
    // The server still has a working queue, so the status shows that the printer does not fall
    // back on one that is not the default.
    server_->addFileQueue("spare");
    ASSERT_EQ(server_->run({"lpadmin", "-x", "listing"}), 0);
    EXPECT_EQ(printer_->readStatus(), printerUnreachable);
}

TEST_F(CupsPrinterTest, WithoutAServerThereIsNoPrinter) {
    const std::string missing = server_->folder() + "/no-such.sock";
    cupsSetServer(missing.c_str());
    EXPECT_EQ(printer_->readStatus(), printerUnreachable);
    // A line this short is held back and must not fail here; the missing server is reported by
    // finishJob.
    printer_->sendLine("lost");
    try {
        printer_->finishJob();
        ADD_FAILURE() << "a job without a server was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceTimeout);
    }
}

TEST_F(CupsPrinterTest, AServerThatHangsGivesNotReadyAtOnceAndTheJobTimesOut) {
    // Frozen before the printer's first call, so both the status query and the handing over of the
    // job meet a server that does not answer.
    server_->freeze();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(printer_->readStatus(), printerReady);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty("status_ms_with_hung_server", static_cast<int>(took.count()));

    printer_->sendLine("stuck");
    try {
        printer_->finishJob();
        ADD_FAILURE() << "a job to a hung server was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceTimeout);
    }
}

TEST_F(CupsPrinterTest, AJobTheQueueRefusesIsADeviceFaultAndTheNextListingStillPrints) {
    // A short listing is refused when it is handed over at the end, a long
    // one at the line that first goes to the server.
    struct Case {
        std::size_t bytes;
        bool failsInSendLine;
    } cases[] = {{10, false}, {300000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_EQ(server_->run({"cupsreject", "listing"}), 0);
        // Records whether sendLine has already reported the refusal. If it has not, finishJob must
        // do so.
        bool raised = false;
        int next = 0;
        try {
            sendLongListing(*printer_, c.bytes, next);
        } catch (const Failure& failure) {
            raised = true;
            EXPECT_TRUE(c.failsInSendLine);
            EXPECT_EQ(failure.kind(), FailureKind::DeviceFault);
            // The rest of a failed listing is refused as well.
            EXPECT_THROW(printer_->sendLine("more"), Failure);
        }
        if (!raised) {
            try {
                printer_->finishJob();
                ADD_FAILURE() << "the refusal was not reported";
            } catch (const Failure& failure) {
                EXPECT_FALSE(c.failsInSendLine);
                EXPECT_EQ(failure.kind(), FailureKind::DeviceFault);
            }
        }
        // The refusal has been reported by now, so this call only ends the failed listing and
        // leaves the printer ready for "next".
        EXPECT_NO_THROW(printer_->finishJob());

        ASSERT_EQ(server_->run({"cupsaccept", "listing"}), 0);
        printer_->sendLine("next");
        printer_->finishJob();
        ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
        // An exact match, so no line of the refused listing may come before the new one.
        EXPECT_EQ(fileBytes(output_), "next\r\n");
        // Both rounds print the same text, so a file left from the first would let the second pass
        // without printing.
        std::remove(output_.c_str());
    }
}

TEST_F(CupsPrinterTest, AServerThatHangsInTheMiddleOfAListingTimesOutTheLineAndLosesTheJob) {
    ASSERT_EQ(printer_->readStatus(), printerReady) << server_->errorLog();
    int next = 0;
    sendLongListing(*printer_, 300000, next);   // the job is open and being written
    server_->freeze();
    try {
        // Far more than the connection holds, so a write has to wait.
        sendLongListing(*printer_, 64 << 20, next);
        ADD_FAILURE() << "a listing to a hung server was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceTimeout);
    }
    // The timeout was already thrown by the line, so finishing must not throw again, and it clears
    // the way for the listing after the thaw.
    EXPECT_NO_THROW(printer_->finishJob());

    // Back again, the server prints the next listing and nothing of the
    // failed one, which is cancelled and does not stay waiting in the queue.
    server_->thaw();
    printer_->sendLine("after");
    printer_->finishJob();
    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    EXPECT_EQ(fileBytes(output_), "after\r\n");
}

TEST_F(CupsPrinterTest, APrinterLetGoWithAListingOpenCancelsItAndDoesNotWaitForAHungServer) {
    int next = 0;
    sendLongListing(*printer_, 300000, next);
    // Destroys the printer with its job still open, which must cancel the job; the missing output
    // file below shows that it did.
    printer_.reset();
    ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
    EXPECT_FALSE(fileExists(output_)) << "an unfinished listing was printed";

    printer_ = makeCupsPrinter();
    sendLongListing(*printer_, 300000, next);
    server_->freeze();
    printer_.reset();   // returns although the server never answers
    server_->thaw();
    // The frozen server could not answer a cancel from the printer, so a job may remain, and it is
    // cleared here for the tests that follow.
    server_->run({"cancel", "-a"});
}

TEST_F(CupsPrinterTest, AServerThatDiesInTheMiddleOfAListingFailsTheLine) {
    // A server of its own, so that the others' server lives on.
    PrivateCupsd doomed;
    ASSERT_TRUE(doomed.running()) << doomed.whyNot();
    doomed.addFileQueue("listing");
    ASSERT_EQ(doomed.run({"lpadmin", "-d", "listing"}), 0) << doomed.errorLog();
    cupsSetServer(doomed.socket().c_str());
    // printer_ was made while the shared server was set, so this test relies on the printer taking
    // the current libcups server when it is used, not when it is made.
    ASSERT_EQ(printer_->readStatus(), printerReady) << doomed.errorLog();

    int next = 0;
    sendLongListing(*printer_, 300000, next);
    doomed.crash();
    // Writing on the broken connection fails the line as a device error.
    try {
        sendLongListing(*printer_, 64 << 20, next);
        ADD_FAILURE() << "a listing to a server that is gone was taken";
    } catch (const Failure& failure) {
        // A broken connection is an I/O error, unlike the frozen server above, which leaves the
        // connection up and gives DeviceTimeout.
        EXPECT_EQ(failure.kind(), FailureKind::DeviceIOError);
    }
    EXPECT_NO_THROW(printer_->finishJob());
    // printer_ belongs to the fixture and would outlive the local server, so it is let go first.
    printer_.reset();
}

// The private server behind a line that passes bytes on 50 ms apart, so that a
// job would take minutes: the step waiting on it fails as Device timeout at its
// limit, nothing of the listing is printed or left pending, and the same
// printer prints the next listing.
TEST_F(CupsPrinterTest, AServerThatTricklesFailsTheJobAtItsLimitAndLeavesNothingPending) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        testing::TricklingProxy::Options trickle;
        std::size_t bytes;   // of the listing
        int jobsEnded;       // on the server, without printing
    } cases[] = {
        // Every answer trickles: the job is given up while the destination
        // is looked up, and is never created.
        {"answers", {.gap = 50ms}, 10, 0},
        // The server takes the document a byte at a time once the job is
        // open: the job exists, and is cancelled.
        {"document", {.gap = 50ms, .trickleReplies = false, .requestBytesAtOnce = 32 * 1024}, 64 << 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = completedJobs();
        auto printer = makeCupsPrinter({.jobStep = 3s});
        {
            testing::TricklingProxy proxy(server_->folder() + "/trickle.sock", server_->socket(), c.trickle);
            ASSERT_TRUE(proxy.ready());
            cupsSetServer(proxy.socket().c_str());
            int next = 0;
            try {
                sendLongListing(*printer, c.bytes, next);
                printer->finishJob();
                ADD_FAILURE() << "a listing through the trickle was taken";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.kind(), FailureKind::DeviceTimeout);
            }
            EXPECT_NO_THROW(printer->finishJob());
            EXPECT_GE(proxy.connections(), 1);
        }
        cupsSetServer(server_->socket().c_str());
        ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
        EXPECT_FALSE(fileExists(output_)) << "a listing given up on was printed";
        EXPECT_EQ(completedJobs(), before + c.jobsEnded);

        printer->sendLine("after");
        printer->finishJob();
        ASSERT_TRUE(server_->waitUntilJobsDone()) << server_->errorLog();
        EXPECT_EQ(fileBytes(output_), "after\r\n");
        std::remove(output_.c_str());
    }
}

// A print server on a local socket that answers every request with an HTTP
// 200 header at once and then its body one byte every 0.2 s, 60 bytes in all.
class TricklingServer {
public:
    explicit TricklingServer(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        // The socket is listening before the constructor returns, so a client can connect even if
        // the thread has not reached accept4 yet.
        ready_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 4) == 0;
        // Started in the body and not in the initializer list, because the mutex and flags that
        // serve uses are declared after thread_ and would not be built yet.
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        {
            // With the flag set under the lock, serve cannot test it, miss the notification and
            // then sleep out its full wait.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Wakes a thread still blocked in accept4. The descriptor is closed only after the join,
        // so its number cannot be reused while the thread holds it.
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        ::unlink(path_.c_str());
    }
    bool ready() const { return ready_; }
    bool finished() const { return finished_; }   // every byte of an answer sent
    int bytesSent() const { return sent_; }

private:
    void serve() {
        // Takes a single connection and then ends, so a second client would wait in the backlog
        // without an answer.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::string request;
        char buffer[4096];
        // The search covers everything received so far, so a blank line split over two reads is
        // still found. Only the header has to be complete; the request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string header =
            "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 60\r\n\r\n";
        // MSG_NOSIGNAL turns a client that has hung up into a failed send, where SIGPIPE would end
        // the whole test program.
        bool open = ::send(client, header.data(), header.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(header.size());
        // 60 waits of 200 ms make the full answer take about 12 s, which is the time the status
        // query has to beat.
        for (int i = 0; open && i < 60; ++i) {
            std::unique_lock lock(mutex_);
            // Returns early once stopping_ is set, so the destructor need not wait for the rest of
            // the answer.
            if (wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; })) break;
            // Released before the send, so that a slow send does not keep the destructor from
            // setting the flag.
            lock.unlock();
            const char byte = 0;
            open = ::send(client, &byte, 1, MSG_NOSIGNAL) == 1;
            if (open) ++sent_;
            if (open && i == 59) finished_ = true;
        }
        ::close(client);
    }

    std::string path_;
    int listener_ = -1;
    bool ready_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_, unlike the two atomics below, which the test reads without a lock.
    bool stopping_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<int> sent_{0};
};

TEST(CupsPrinterStatus, AServerThatTricklesItsAnswerGivesNotReadyBeforeItHasFinished) {
    testing::TempDir dir;
    TricklingServer server(dir.file("trickle.sock"));
    ASSERT_TRUE(server.ready());
    const char* oldServer = std::getenv("CUPS_SERVER");
    // The text is copied before setenv may invalidate it; afterwards oldServer only tells whether
    // the variable was set.
    const std::string restore = oldServer ? oldServer : "";
    ::setenv("CUPS_SERVER", dir.file("trickle.sock").c_str(), 1);
    cupsSetServer(nullptr);
    {
        auto printer = makeCupsPrinter();
        // Each byte would renew a timeout that counts from the last read, so coming back early
        // takes a limit on the whole query.
        EXPECT_NE(printer->readStatus(), printerReady);
        // It came back while the server was still sending.
        EXPECT_FALSE(server.finished()) << server.bytesSent() << " bytes sent";
        RecordProperty("trickled_bytes_before_not_ready", server.bytesSent());
    }
    if (oldServer) ::setenv("CUPS_SERVER", restore.c_str(), 1);
    else ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

TEST(PrinterFailureKind, RefusalsReadAsTheFailureThatFits) {
    struct Case {
        int status;
        // A list separated by blanks: in "paused media-empty-error" the second entry alone turns
        // DeviceFault into OutOfPaper.
        const char* reasons;
        // Decides between two rows with the same status: IPP_STATUS_ERROR_INTERNAL is
        // DeviceTimeout when true and DeviceIOError when false.
        bool timedOut;
        FailureKind kind;
    } cases[] = {
        {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "none", false, FailureKind::DeviceFault},
        {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "paused media-empty-error", false, FailureKind::OutOfPaper},
        {IPP_STATUS_ERROR_NOT_POSSIBLE, "media-needed", false, FailureKind::OutOfPaper},
        {IPP_STATUS_ERROR_NOT_FOUND, "none", false, FailureKind::DeviceFault},
        {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, "", false, FailureKind::DeviceTimeout},
        {IPP_STATUS_ERROR_INTERNAL, "", true, FailureKind::DeviceTimeout},
        {IPP_STATUS_ERROR_INTERNAL, "", false, FailureKind::DeviceIOError},
        {IPP_STATUS_ERROR_DEVICE, "", false, FailureKind::DeviceIOError},
        // Only a whole reason counts, not one that contains the word.
        {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "xmedia-empty", false, FailureKind::DeviceFault},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printerFailureKind(c.status, c.reasons, c.timedOut), c.kind)
            << "status " << std::hex << c.status << " reasons '" << c.reasons << "'";
    }
}

}  // namespace
}  // namespace vantor
