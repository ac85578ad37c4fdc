// A whole Program on the fakes, so a whole screen runs in-process.
#pragma once

#include "support/console_harness.h"
#include "support/fake_printer.h"
#include "support/temp_dir.h"
#include "ui/program.h"

namespace vantor::testing {

struct Harness : ConsoleHarness {
    FakePrinter printer;
    Program program{.console = console, .printer = printer};
};

}  // namespace vantor::testing
