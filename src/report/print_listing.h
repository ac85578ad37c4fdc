#pragma once
#include "ui/program.h"
namespace vantor {
// Menu choice 2: every card of the current file to the printer.
void PrintListing(Program& program);
}  // namespace vantor
