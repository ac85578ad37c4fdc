// Vantor's entry point: the command line, the real backends behind the
// console's seams, the program-wide state, and the one place where failures
// no screen handled end the program.
#include <getopt.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/command_line_tools.h"
#include "app/main_loop.h"
#include "cardfile/card_file.h"
#include "cardfile/disk_names.h"
#include "cardfile/file_names.h"
#include "cardfile/file_system.h"
#include "common/failure.h"
#include "common/shell_quoted.h"
#include "console/clock_posix.h"
#include "console/console.h"
#include "console/line_editor.h"
#include "console/shell_posix.h"
#include "console/speaker_alsa.h"
#include "console/terminal_posix.h"
#include "report/printer_cups.h"
#include "ui/program.h"

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif

using namespace vantor;

namespace {

// Exit status for a command line that cannot be used, distinct from 1 for a failure and 70 for an
// internal error.
constexpr int usageStatus = 2;

// Values of the options that have no letter, apart from every letter.
enum LongOnly { exportOption = 1000, importOption, totalsOption, listingOption };

// Standard output written and closed; when that fails (a full disk, a closed
// pipe) the text did not arrive, which a status of 0 would hide.
int finishedOutput(int writeError) {
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0 || failed) {
        const int error = errno != 0 ? errno : writeError;
        std::fprintf(stderr, "vantor: cannot write the standard output%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? std::strerror(error) : "");
        return 1;
    }
    return 0;
}

void usage(std::FILE* out) {
    std::fputs("Usage: vantor [OPTION]... [FOLDER/NAME.DAT]\n"
               "Keep a collection of sports cards in plain data files, full screen.\n"
               "\n"
               "With FOLDER/NAME.DAT the program starts in FOLDER with NAME.DAT as the\n"
               "current data file (created empty when missing); without it, in the\n"
               "current folder with VANTOR.DAT.\n"
               "\n"
               "  -h, --help         show this help and exit\n"
               "  -V, --version      show the version and exit\n"
               "\n"
               "Without a terminal, on the data file named (else VANTOR.DAT):\n"
               "  --export=csv       write its cards as CSV, with a header row\n"
               "                       vantor --export=csv ROOKIES.DAT > rookies.csv\n"
               "  --export=json      write its cards as a JSON array\n"
               "                       vantor --export=json > cards.json\n"
               "  --totals           write the card count and the total value, a tab between\n"
               "                       vantor --totals ~/cards/ROOKIES.DAT\n"
               "  --listing          write the printed listing's bytes, as menu choice 2 prints\n"
               "                       vantor --listing | lp -o raw\n"
               "  --import=csv       add the cards of CSV on standard input, all or none\n"
               "                       vantor --import=csv ROOKIES.DAT < new.csv\n"
               "\n"
               "The manual page, man vantor, describes every screen, key and file.\n",
               out);
}

// What the command line asks for instead of the screen.
enum class Tool { None, ExportCsv, ExportJson, Totals, Listing, ImportCsv };

const char* toolOption(Tool tool) {
    switch (tool) {
    case Tool::ExportCsv:
    case Tool::ExportJson: return "--export";
    case Tool::Totals: return "--totals";
    case Tool::Listing: return "--listing";
    case Tool::ImportCsv: return "--import";
    case Tool::None: break;
    }
    return "";
}

// The tool an option names, or nothing after a line on standard error.
std::optional<Tool> toolFor(int option, const char* format) {
    if (option == totalsOption) return Tool::Totals;
    if (option == listingOption) return Tool::Listing;
    const bool exporting = option == exportOption;
    const std::string_view name = exporting ? "--export" : "--import";
    if (format == nullptr) {
        std::fprintf(stderr, "vantor: option '%s' needs a format: %s=csv%s (vantor --help)\n", name.data(),
                     name.data(), exporting ? " or --export=json" : "");
        return std::nullopt;
    }
    const std::string_view asked = format;
    if (asked == "csv") return exporting ? Tool::ExportCsv : Tool::ImportCsv;
    if (asked == "json" && exporting) return Tool::ExportJson;
    std::fprintf(stderr, "vantor: option '%s' takes %s, not %s (vantor --help)\n", name.data(),
                 exporting ? "csv or json" : "csv", shellQuoted(asked, Quoting::Always).c_str());
    return std::nullopt;
}

// The wall clock's date as the printed listing shows it.
std::string dateToday() {
    const LocalTime now = SystemClock(fixedClockFromEnvironment()).localNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
    return text;
}

int runTool(Tool tool, const ToolFile& file) {
    errno = 0;
    int status = 1;
    switch (tool) {
    case Tool::ExportCsv: status = exportCards(file, ExportFormat::Csv, stdout, stderr); break;
    case Tool::ExportJson: status = exportCards(file, ExportFormat::Json, stdout, stderr); break;
    case Tool::Totals: status = printTotals(file, stdout, stderr); break;
    case Tool::Listing: status = printListing(file, dateToday(), stdout, stderr); break;
    case Tool::ImportCsv: {
        CommandLineLockWait wait(file.shown, stderr);
        status = importCards(file, stdin, stdout, stderr, wait);
        break;
    }
    case Tool::None: break;
    }
    const int output = finishedOutput(errno);
    return status != 0 ? status : output;
}

// Strips leading spaces only. For text that is all spaces the search yields npos, so the erase
// empties the string.
std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

// A name of a folder on the command line: the line that asks for a file in it.
std::nullopt_t refuseFolder(const std::string& argument, std::string inFolder) {
    if (!inFolder.ends_with('/')) inFolder += '/';
    std::fprintf(stderr, "vantor: %s: a folder, not a data file; name one in it, as in vantor %s\n",
                 shellQuoted(argument).c_str(), shellQuoted(inFolder + "NAME.DAT").c_str());
    return std::nullopt;
}

bool namesFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The data file named on the command line, made current as the chooser
// makes a typed name current; on a problem, a line on standard error.
std::optional<std::string> startFileFrom(const std::string& argument) {
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "vantor: %s: %s\n", shellQuoted(argument).c_str(), why.c_str());
        return std::nullopt;
    };
    if (argument.empty()) {
        std::fputs("vantor: the data file's name is empty (vantor --help)\n", stderr);
        return std::nullopt;
    }
    // The name other programs read as standard input, which holds no cards.
    if (argument == "-") return refuse("standard input cannot be the data file (a file named - is ./-)");
    const PathParts parts = splitPath(argument);
    if (parts.base.empty() || parts.base == "." || parts.base == ".." || namesFolder(argument))
        return refuseFolder(argument, argument);
    // The name's bytes are in the locale's encoding. One that is no text there,
    // or a letter code page 437 lacks, would become another name on its way
    // back to the disk.
    const std::optional<std::string> exact = exactNameFromDisk(parts.base);
    if (!exact && !isTextInLocale(parts.base))
        return refuse(std::string("the name is not text in the locale's encoding (") + ::nl_langinfo(CODESET) + ")");
    if (!exact) return refuse("the name holds a character that code page 437 has no letter for");
    // The name as if typed at the chooser's prompt: what the line editor
    // makes of the line, then what the chooser makes of that.
    const std::optional<std::string> typed = takeAnswer(*exact);
    if (!typed) return refuse("Redo from start (a comma outside double quotes, or text after the closing one)");
    if (typed->empty()) return refuse("no name is left once its blanks and quotes are taken off");
    const ChosenName chosen = chooseFileName(*typed);
    if (!chosen.dropped.empty()) return refuse(trimmed(std::string(chosen.dropped)));
    if (chosen.refused) return refuse(std::string(failureText(*chosen.refused)));
    const std::string& name = chosen.current;
    if (::chdir(parts.folder.c_str()) != 0)
        return refuse("cannot change to folder " + shellQuoted(parts.folder) + ": " + std::strerror(errno));
    // The name in capitals may be a folder under another case on the disk.
    try {
        const std::string onDisk = diskPath(name, systemFileSystem());
        if (namesFolder(onDisk))
            return refuseFolder(argument, parts.folder == "." ? onDisk : parts.folder + "/" + onDisk);
    } catch (const Failure& failure) {
        return refuse(std::string(failure.message()));
    }
    return name;
}

// The one line for an option getopt_long refused, naming it as typed. A long
// option is refused with optind just past it (getopt_long has moved the
// arguments that are no options behind it); optopt holds its value when it
// is known and was given an argument, 0 when it is unknown. A letter is
// named by optopt.
void refuseOption(char** argv) {
    const bool isLong = optopt == 0 || optopt == 'h' || optopt == 'V' || optopt >= exportOption;
    if (isLong) {
        const std::string_view argument = argv[optind - 1];
        const std::string name(argument.substr(0, argument.find('=')));
        if (optopt != 0) {
            std::fprintf(stderr, "vantor: option %s takes no argument (vantor --help)\n",
                         shellQuoted(name, Quoting::Always).c_str());
        } else {
            std::fprintf(stderr, "vantor: unknown option %s (vantor --help lists them)\n",
                         shellQuoted(name, Quoting::Always).c_str());
        }
        return;
    }
    const std::string letter = std::string("-") + static_cast<char>(optopt);
    std::fprintf(stderr, "vantor: unknown option %s (vantor --help lists them)\n",
                 shellQuoted(letter, Quoting::Always).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"export", optional_argument, nullptr, exportOption},
        {"import", optional_argument, nullptr, importOption},
        {"totals", no_argument, nullptr, totalsOption},
        {"listing", no_argument, nullptr, listingOption},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // the one line below says it instead
    Tool tool = Tool::None;
    for (;;) {
        const int option = ::getopt_long(argc, argv, "hV", options, nullptr);
        if (option == -1) break;
        switch (option) {
        case exportOption:
        case importOption:
        case totalsOption:
        case listingOption: {
            const std::optional<Tool> asked = toolFor(option, optarg);
            if (!asked) return usageStatus;
            if (tool != Tool::None && *asked != tool) {
                if (std::string_view(toolOption(tool)) == toolOption(*asked)) {
                    std::fprintf(stderr, "vantor: option '%s' is given two formats (vantor --help)\n", toolOption(tool));
                } else {
                    std::fprintf(stderr, "vantor: options '%s' and '%s' cannot be used together (vantor --help)\n",
                                 toolOption(tool), toolOption(*asked));
                }
                return usageStatus;
            }
            tool = *asked;
            break;
        }
        case 'h':
            errno = 0;
            usage(stdout);
            return finishedOutput(errno);
        case 'V':
            errno = 0;
            std::printf("vantor %s\n", VANTOR_VERSION);
            return finishedOutput(errno);
        default: refuseOption(argv); return usageStatus;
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
    if (tool == Tool::Listing && ::isatty(STDOUT_FILENO)) {
        // The printer's bytes are the data file's bytes: on a terminal a
        // card's control bytes would act on it.
        std::fputs("vantor: --listing writes the printer's bytes, which are not for a terminal: send them to a file"
                   " or a pipe (vantor --listing | lp -o raw)\n",
                   stderr);
        return usageStatus;
    }
    if (tool != Tool::None) {
        // Named in messages as typed, since the name may have taken the
        // program into its folder.
        return runTool(tool, ToolFile{startFile, optind < argc ? argv[optind] : startFile});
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
        if (failure.where() == "runShell" && shell.startFailure()) {
            const ShellStartFailure& why = *shell.startFailure();
            std::fprintf(stderr, "vantor: cannot start the shell %s%s: %s\n", shellQuoted(why.path).c_str(),
                         why.fromEnvironment ? " (from SHELL)" : "", std::strerror(why.error));
        }
        return 1;
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "vantor: internal error: %s\n", e.what());
        return 70;
    }
    terminal->restore();
    return status;
}
