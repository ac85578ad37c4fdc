// A printer that is always ready and keeps what it was sent, for the tests
// and the benchmarks (which keep only the counts). Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/printer.h"

namespace vantor::testing {

class FakePrinter final : public Printer {
public:
    std::uint8_t readStatus() override { return status; }
    void sendLine(std::string_view text) override {
        bytesSent += text.size() + 2;
        ++linesSent;
        if (!keepSent) return;
        bytes.append(text);
        bytes.append("\r\n");
        lines.emplace_back(text);
    }
    void finishJob() override { ++jobs; }
    std::uint8_t status = printerReady;
    // What was sent, with CR LF after each line, and the lines alone.
    bool keepSent = true;
    std::string bytes;
    std::vector<std::string> lines;
    std::size_t bytesSent = 0, linesSent = 0;
    int jobs = 0;
};

}  // namespace vantor::testing
