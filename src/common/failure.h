// The one failure type of the program: a kind and the exact message the user sees.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor {

enum class FailureKind {
    InputPastEndOfFile,
    BadFileName,
    BadFileNameOrNumber,
    FileNotFound,
    PathNotFound,
    PathFileAccessError,
    PermissionDenied,
    TooManyFiles,
    DiskFull,
    DeviceIOError,
    DeviceUnavailable,
    DiskNotReady,
    Overflow,
    IllegalFunctionCall,
    OutOfMemory,
    DeviceTimeout,
    DeviceFault,
    OutOfPaper,
    // The data file holds what the file layer may not change safely (a card
    // without a line of its own, say); the file is left as it is.
    FileCorrupted,
    // Not a regular file (a folder, a FIFO, a device): no cards can be in it.
    BadFileMode,
    // The card shown is no longer in the data file as it was shown: another
    // program changed or removed it meanwhile.
    CardChanged,
    // The data file has more than one hard link; a rewrite would split them.
    FileHasLinks,
    SeveralFilesMatch,
    // Another program held the data file's lock and the user gave up waiting:
    // nothing was written.
    NotSaved,
    // A rewrite would leave the file's group with less access than it had.
    GroupNotKept,
};

// The message text of each kind, exactly as the user reads it.
constexpr std::string_view failureText(FailureKind kind) {
    switch (kind) {
    case FailureKind::InputPastEndOfFile: return "Input past end of file";
    case FailureKind::BadFileName: return "Bad file name";
    case FailureKind::BadFileNameOrNumber: return "Bad file name or number";
    case FailureKind::FileNotFound: return "File not found";
    case FailureKind::PathNotFound: return "Path not found";
    case FailureKind::PathFileAccessError: return "Path/File access error";
    case FailureKind::PermissionDenied: return "Permission denied";
    case FailureKind::TooManyFiles: return "Too many files";
    case FailureKind::DiskFull: return "Disk full";
    case FailureKind::DeviceIOError: return "Device I/O error";
    case FailureKind::DeviceUnavailable: return "Device unavailable";
    case FailureKind::DiskNotReady: return "Disk not ready";
    case FailureKind::Overflow: return "Overflow";
    case FailureKind::IllegalFunctionCall: return "Illegal function call";
    case FailureKind::OutOfMemory: return "Out of memory";
    case FailureKind::DeviceTimeout: return "Device timeout";
    case FailureKind::DeviceFault: return "Device fault";
    case FailureKind::OutOfPaper: return "Out of paper";
    case FailureKind::FileCorrupted: return "File corrupted";
    case FailureKind::BadFileMode: return "Bad file mode";
    case FailureKind::CardChanged: return "Card changed";
    case FailureKind::FileHasLinks: return "File has other links";
    // A name typed in capitals that several files on a case-sensitive disk
    // answer to, none of them exactly.
    case FailureKind::SeveralFilesMatch: return "Several files match";
    case FailureKind::NotSaved: return "Not saved: file in use";
    case FailureKind::GroupNotKept: return "Group cannot be kept";
    }
    return "Unknown failure";
}

class Failure : public std::runtime_error {
public:
    // `where` names the place the failure arose (shown in the fatal report).
    // `detail` says in the system's own words what failed (a full path and
    // the system's reason), for standard error once the screen is given back.
    explicit Failure(FailureKind kind, std::string where = {}, std::string detail = {})
        : std::runtime_error(std::string(failureText(kind))), kind_(kind), where_(std::move(where)),
          detail_(std::move(detail)) {}

    FailureKind kind() const { return kind_; }
    std::string_view message() const { return failureText(kind_); }
    const std::string& where() const { return where_; }
    const std::string& detail() const { return detail_; }

private:
    FailureKind kind_;
    std::string where_;
    std::string detail_;
};

// Thrown to end the program at once with an exit status, as Ctrl+C in the line
// editor does; main() catches it, restores the terminal and exits.
struct ProgramExit {
    int status = 0;
    // Shown on the screen as the program ended; repeated on standard error once
    // the terminal is given back, since leaving the alternate screen wipes it.
    std::string_view lastWords{};
};

}  // namespace vantor
