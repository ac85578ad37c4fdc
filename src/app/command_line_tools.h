// The collector's command line: the cards of a data file out as CSV or JSON,
// their totals, the printed listing's bytes, and cards in from a spreadsheet.
// Each reads and writes through CardFile, with the rules and the lock the
// screens use, and needs no terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "cardfile/file_system.h"
#include "cardfile/lock_wait.h"
#include "cardfile/money.h"

namespace vantor {

// A data file as a tool takes it: the name it opens (passed by the command
// line's name rules) and the name its messages give, as the user typed it.
struct ToolFile {
    std::string name;
    std::string shown;
    // The shown name as the messages give it, quoted as the shell reads it back.
    std::string quoted() const;
};

// How a tool says on `err` that the file failed: its name and the failure's
// message (with `after` on the end), then the system's own words, if any.
class Failure;
void reportFileFailure(std::FILE* err, const ToolFile& file, const Failure& failure, std::string_view after = {});

enum class ExportFormat { Csv, Json };

// Each returns the exit status: 0, or 1 after saying why on `err`. What was
// written to `out` before a failure stays written; whether `out` took it all
// is the caller's to check.
//
// CSV (a header row, CR LF line ends, quotes only where needed) or a JSON
// array: every card the statistics screen would read, up to where it stops.
int exportCards(const ToolFile& file, ExportFormat format, std::FILE* out, std::FILE* err,
                FileSystem& files = systemFileSystem());
// One line, the card count and the total value with a tab between them, from
// the statistics screen's pass.
int printTotals(const ToolFile& file, std::FILE* out, std::FILE* err, FileSystem& files = systemFileSystem());
// The bytes menu choice 2 sends to the printer, dated `date` (MM-DD-YYYY).
int printListing(const ToolFile& file, std::string_view date, std::FILE* out, std::FILE* err,
                 FileSystem& files = systemFileSystem());
// Cards from CSV on `in`, each row checked by the adding rules, appended in
// one write when every row passes; nothing written otherwise.
int importCards(const ToolFile& file, std::FILE* in, std::FILE* out, std::FILE* err, LockWait& wait,
                FileSystem& files = systemFileSystem());

// An amount as plain decimal text: a digit before the point, no separators,
// no trailing zeros ("12.5", "0.5", "-3", "1234.5601").
std::string plainDecimal(Money value);

// The wait for another program's lock without a screen: as patient as
// patientLockWait(), but a wait longer than half a second is said once on
// `err`, so that a command that seems to hang tells why.
class CommandLineLockWait final : public LockWait {
public:
    CommandLineLockWait(std::string shownName, std::FILE* err) : shown_(std::move(shownName)), err_(err) {}
    bool waitAgain(int refusals) override;

private:
    std::string shown_;
    std::FILE* err_;
    std::chrono::steady_clock::time_point since_{};
    bool told_ = false;
};

}  // namespace vantor
