#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/failure.h"
#include "report/printer.h"

namespace vantor {

// The system's default CUPS destination as the first parallel printer.
// readStatus answers within about a second and a half whatever the server
// does: silent, or sending its answer a byte at a time. A listing is one raw job: a short one goes out whole at finishJob, a
// longer one is streamed to the server in pieces of 64 KiB as its lines come,
// and a server that makes no progress for 10 seconds fails the line or the
// finish that waits on it. A failed job is cancelled.
std::unique_ptr<Printer> makeCupsPrinter();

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
