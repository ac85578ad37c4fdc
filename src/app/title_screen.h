#pragma once
#include <string>
#include "ui/program.h"
namespace vantor {
std::string TitleScreen(Program& program);   // the upper-cased key typed at the question
void InstructionsScreen(Program& program);
}  // namespace vantor
