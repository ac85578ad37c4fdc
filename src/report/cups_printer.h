#pragma once
#include <memory>
#include "report/printer.h"
namespace vantor {
// The system's default CUPS destination as the first parallel printer.
std::unique_ptr<Printer> makeCupsPrinter();
}  // namespace vantor
