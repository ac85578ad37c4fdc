#pragma once
#include "cardfile/money.h"
#include "ui/program.h"
namespace vantor {
inline constexpr Money maxTotalValue = Money::fromCount(20'000'000'000'000);
// Escape in the menu: count and total of the current file, on the spare page.
void TotalsScreen(Program& program);
}  // namespace vantor
