#pragma once
#include "ui/program.h"
namespace vantor {
void MainScreen(Program& program);   // the frame: rows 1-4 and 24
void MainMenu(Program& program);     // leaves the choice 1..6 in program.menuChoice
}  // namespace vantor
