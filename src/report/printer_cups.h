#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/failure.h"
#include "ui/printer.h"

namespace vantor {

// How long the CUPS printer waits for the server, counted from the start of
// each wait and never pushed back by bytes that trickle in.
struct CupsPrinterLimits {
    std::chrono::milliseconds status{1500};    // the status check, in all
    std::chrono::milliseconds jobStep{10000};  // each step of a job (below)
    std::chrono::milliseconds cancel{1500};    // the cancellation of a failed job
};

// The system's default CUPS destination as the first parallel printer.
// readStatus answers within the status limit whatever the server does:
// silent, or sending its answer a byte at a time. A listing is one job of
// one plain-text document, which the queue's driver converts for its
// printer (a queue without one passes it on as it is): a short one goes out
// whole at finishJob, a longer one is streamed to the server in pieces of
// 64 KiB as its lines come, each piece sent while the next is made. Each
// exchange with the server (setting the job up with the first piece, a
// piece, the hand-over) is one step: a step the server has not seen through
// within the job-step limit, counted from its start, fails as Device timeout
// however slowly the server's bytes still come; a piece's failure is raised
// by the line that fills the next piece, or by the finish. A failed job is
// cancelled, and so is one the printer is let go of unfinished.
std::unique_ptr<Printer> makeCupsPrinter(CupsPrinterLimits limits = {});

// The status bytes other than printerReady that the CUPS printer gives, read
// as a parallel port's status register would be.
constexpr std::uint8_t printerUnreachable = 0xC7;  // no server or no default: off line, error
constexpr std::uint8_t printerOffLine = 0xCF;      // stopped or refusing jobs: off line
constexpr std::uint8_t printerPaperOut = 0xEF;     // off line with the paper gone

// The failure a refused or broken job is reported as: the IPP status of the
// refusal, the printer's state reasons (space separated), and whether the
// server stopped answering.
FailureKind printerFailureKind(int ippStatus, std::string_view stateReasons, bool timedOut);

}  // namespace vantor
