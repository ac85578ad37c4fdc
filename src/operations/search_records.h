#pragma once
#include "ui/program.h"
namespace vantor {
// Menu choice 3: search by player or maker, browse, remove and edit.
void SearchRecords(Program& program);
}  // namespace vantor
