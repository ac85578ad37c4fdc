// Vantor's entry point: the real backends behind the console's seams, the
// program-wide state, and the one place where failures no screen handled end
// the program.
#include <clocale>
#include <cstdio>
#include <exception>

#include "app/main_loop.h"
#include "ui/program.h"
#include "common/failure.h"
#include "console/console.h"
#include "console/clock_posix.h"
#include "console/shell_posix.h"
#include "console/speaker_alsa.h"
#include "console/terminal_posix.h"
#include "report/printer_cups.h"

using namespace vantor;

int main() {
    std::setlocale(LC_ALL, "");
    std::unique_ptr<PosixTerminal> terminal;
    try {
        terminal = openTerminal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantor: %s\n", e.what());
        return 1;
    }

    auto speaker = makeAlsaSpeaker();
    SystemClock clock;
    SystemShell shell;
    auto printer = makeCupsPrinter();
    Console console(*terminal, *speaker, clock, shell);
    Program program{.console = console, .printer = *printer};

    int status = 0;
    try {
        status = runProgram(program);
    } catch (const ProgramExit& exit) {
        terminal->restore();
        if (!exit.lastWords.empty()) std::fprintf(stderr, "%.*s\n", int(exit.lastWords.size()), exit.lastWords.data());
        return exit.status;
    } catch (const Failure& failure) {
        try {
            showFatalFailure(program, failure);
        } catch (...) {
            // The terminal itself may be what failed; the message still goes to stderr.
        }
        terminal->restore();
        std::fprintf(stderr, "vantor: %s in module VANTOR%s%s\n", std::string(failure.message()).c_str(),
                     failure.where().empty() ? "" : " at ", failure.where().c_str());
        return 1;
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "vantor: internal error: %s\n", e.what());
        return 70;
    }
    terminal->restore();
    return status;
}
