// The printer seam: the status byte of a parallel printer and a stream of lines.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantor {

constexpr std::uint8_t printerReady = 0xDF;

class Printer {
public:
    virtual ~Printer() = default;
    virtual std::uint8_t readStatus() = 0;
    // The text followed by CR LF. Failures are raised as Failure (Device fault, ...).
    virtual void sendLine(std::string_view text) = 0;
    // The listing is over (also after a handled failure): hand the job to the system.
    virtual void finishJob() = 0;
};

}  // namespace vantor
