// The program-wide state, alive for the whole run and shared by every screen.
#pragma once

#include <cstdint>
#include <string>

#include "cardfile/card_file.h"
#include "cardfile/file_system.h"
#include "console/console.h"

namespace vantor {

class Printer;

struct Program {
    Console& console;
    Printer& printer;
    std::string currentFile{defaultDataFile};
    std::int16_t menuChoice = 0;
    std::string answer{};                     // the upper-cased key of the last ConfirmPrompt
    FileSystem& files = systemFileSystem();   // every data file is reached through this seam
};

}  // namespace vantor
