// Vantor's entry point: the command line, the real backends behind the
// console's seams, the program-wide state, and the one place where failures
// no screen handled end the program.
#include <getopt.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/main_loop.h"
#include "cardfile/card_file.h"
#include "cardfile/disk_names.h"
#include "cardfile/file_names.h"
#include "cardfile/file_system.h"
#include "common/failure.h"
#include "common/shell_quoted.h"
#include "common/text.h"
#include "console/clock_posix.h"
#include "console/console.h"
#include "console/shell_posix.h"
#include "console/speaker_alsa.h"
#include "console/terminal_posix.h"
#include "operations/load_database.h"
#include "report/printer_cups.h"
#include "ui/program.h"

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif

using namespace vantor;

namespace {

constexpr int usageStatus = 2;

void usage(std::FILE* out) {
    std::fputs("Usage: vantor [OPTION]... [FOLDER/NAME.DAT]\n"
               "Keep a collection of sports cards in plain data files, full screen.\n"
               "\n"
               "With FOLDER/NAME.DAT the program starts in FOLDER with NAME.DAT as the\n"
               "current data file (created empty when missing); without it, in the\n"
               "current folder with VANTOR.DAT.\n"
               "\n"
               "  -h, --help     show this help and exit\n"
               "  -V, --version  show the version and exit\n",
               out);
}

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

// The data file named on the command line, made current as the chooser
// makes a typed name current; on a problem, a line on standard error.
std::optional<std::string> startFileFrom(const std::string& argument) {
    const PathParts parts = splitPath(argument);
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "vantor: %s: %s\n", shellQuoted(argument).c_str(), why.c_str());
        return std::nullopt;
    };
    if (parts.base.empty()) return refuse("no file name after the folder");
    // The name's bytes are in the locale's encoding. One that is no text there,
    // or a letter code page 437 lacks, would become another name on its way
    // back to the disk.
    const std::optional<std::string> exact = exactNameFromDisk(parts.base);
    if (!exact && !isTextInLocale(parts.base))
        return refuse(std::string("the name is not text in the locale's encoding (") + ::nl_langinfo(CODESET) + ")");
    if (!exact) return refuse("the name holds a character that code page 437 has no letter for");
    const std::string& typed = *exact;
    if (const std::string problem = typedNameProblem(typed); !problem.empty()) return refuse(trimmed(problem));
    const std::string name = upperCased(typed);
    try {
        checkFileName(name);
        if (namesDrive(name)) throw Failure(FailureKind::DeviceUnavailable);
    } catch (const Failure& failure) {
        return refuse(std::string(failure.message()));
    }
    if (::chdir(parts.folder.c_str()) != 0)
        return refuse("cannot change to folder " + shellQuoted(parts.folder) + ": " + std::strerror(errno));
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // the one line below says it instead
    for (;;) {
        const int option = ::getopt_long(argc, argv, "hV", options, nullptr);
        if (option == -1) break;
        switch (option) {
        case 'h': usage(stdout); return 0;
        case 'V': std::printf("vantor %s\n", VANTOR_VERSION); return 0;
        default: {
            const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            std::fprintf(stderr, "vantor: unknown option %s (vantor --help lists them)\n",
                         shellQuoted(which, Quoting::Always).c_str());
            return usageStatus;
        }
        }
    }
    if (argc - optind > 1) {
        std::fputs("vantor: one data file at most (vantor --help)\n", stderr);
        return usageStatus;
    }
    std::string startFile(defaultDataFile);
    if (optind < argc) {
        const std::optional<std::string> named = startFileFrom(argv[optind]);
        if (!named) return usageStatus;
        startFile = *named;
    }

    std::unique_ptr<PosixTerminal> terminal;
    try {
        terminal = openTerminal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantor: %s\n", e.what());
        return 1;
    }

    auto speaker = makeAlsaSpeaker();
    // Standing still only for the picture tool (`make pictures`).
    SystemClock clock(fixedClockFromEnvironment());
    SystemShell shell;
    auto printer = makeCupsPrinter();
    Console console(*terminal, *speaker, clock, shell);
    Program program{.console = console, .printer = *printer};

    int status = 0;
    try {
        status = runProgram(program, startFile);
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
        if (!failure.detail().empty()) std::fprintf(stderr, "vantor: %s\n", failure.detail().c_str());
        return 1;
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "vantor: internal error: %s\n", e.what());
        return 70;
    }
    terminal->restore();
    return status;
}
