#pragma once
#include "ui/program.h"
namespace vantor {
// Menu choice 1: count the cards, then ask for new ones and append each.
void AddEntries(Program& program);
}  // namespace vantor
