#include "ui/failure_messages.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vantor {

namespace {

constexpr bool popup = true;
constexpr bool ends = false;

struct Answers {
    FailureKind kind;
    // "   Error!  ", what failed and a full stop, at most the 34 characters of
    // the pop-up's line; the same on every screen that answers the kind.
    std::string_view text;
    // By screen, in the order of FailingScreen: a pop-up, or the end of the
    // program.
    std::array<bool, 5> screens;
};

constexpr std::string_view fileCorrupted = "   Error!  File corrupted.";
constexpr std::string_view badFileMode = "   Error!  Bad file mode.";

// What a failure means differs with what the screen was doing:
// - A card cut short or a number out of its range: the file holds something
//   no card of this program can be, and the screens that read it as cards
//   report the file.
// - A name the file-name rules refuse, or anything but a regular file: the
//   file cannot be opened the way the screen asks. The chooser leaves a
//   refused name current, so every screen meets it again and answers it.
// - What a name can meet when its file is opened, before anything is written
//   (a folder that is not there, a file that may not be read, a drive, several
//   files that differ only in case): every screen answers it, and the menu
//   comes back; for the chooser it is a typing slip.
// - What a write can meet (the disk, the lock another program keeps, what a
//   rewrite may not change, a card another program changed meanwhile): the
//   file layer leaves the file whole, as it was or, after the rename, as it is
//   now, so the screens that write report it. A byte 26 inside the data would
//   lose an added card, and a rewrite refuses to change such a file.
// - The printer that failed or did not answer in time (its job is then
//   cancelled): the listing reports it.
// - Blanks between quotes are no name: the chooser puts the default back.
// Any other cell is a failure the screen has no answer for: it ends the
// program with the failure report.
// One row a kind, one column a screen, aligned by hand.
// clang-format off
constexpr std::array<Answers, 25> table{{
    //                                                                      Add    Search Load   Totals Listing
    {FailureKind::InputPastEndOfFile, fileCorrupted,                       {ends,  popup, popup, popup, popup}},
    {FailureKind::BadFileName, badFileMode,                                {popup, popup, popup, popup, popup}},
    {FailureKind::BadFileNameOrNumber, badFileMode,                        {ends,  ends,  popup, popup, popup}},
    {FailureKind::FileNotFound, "   Error!  File not found.",              {popup, popup, popup, popup, popup}},
    {FailureKind::PathNotFound, "   Error!  Path not found.",              {popup, popup, popup, popup, popup}},
    {FailureKind::PathFileAccessError, "   Error!  Path/File access error.", {popup, popup, popup, popup, popup}},
    {FailureKind::PermissionDenied, "   Error!  Permission denied.",       {popup, popup, popup, popup, popup}},
    {FailureKind::TooManyFiles, "   Error!  Too many files.",              {popup, popup, popup, popup, popup}},
    {FailureKind::DiskFull, "   Error!  Disk full.",                       {popup, popup, popup, ends,  ends}},
    {FailureKind::DeviceIOError, "   Error!  Device I/O error.",           {popup, popup, popup, ends,  popup}},
    {FailureKind::DeviceUnavailable, "   Error!  Device unavailable.",     {popup, popup, popup, popup, popup}},
    {FailureKind::DiskNotReady, "   Error!  Disk not ready.",              {popup, popup, popup, popup, popup}},
    {FailureKind::Overflow, fileCorrupted,                                 {ends,  popup, ends,  popup, ends}},
    {FailureKind::IllegalFunctionCall, "",                                 {ends,  ends,  ends,  ends,  ends}},
    {FailureKind::OutOfMemory, "   Error!  Out of memory.",                {popup, popup, popup, ends,  popup}},
    {FailureKind::DeviceTimeout, "   Error!  Printer did not answer.",     {ends,  ends,  ends,  ends,  popup}},
    {FailureKind::DeviceFault, "   Error!  Device fault.",                 {ends,  ends,  ends,  ends,  popup}},
    {FailureKind::OutOfPaper, "   Error!  Out of paper.",                  {ends,  ends,  ends,  ends,  popup}},
    {FailureKind::FileCorrupted, fileCorrupted,                            {popup, popup, ends,  ends,  ends}},
    {FailureKind::BadFileMode, badFileMode,                                {popup, popup, popup, popup, popup}},
    {FailureKind::CardChanged, "   Card changed: search again",            {popup, popup, ends,  ends,  ends}},
    {FailureKind::FileHasLinks, "   Error!  File is hard-linked.",         {popup, popup, ends,  ends,  ends}},
    {FailureKind::SeveralFilesMatch, "   Error!  Several files match.",    {popup, popup, popup, popup, popup}},
    {FailureKind::NotSaved, "   Error!  Not saved: file in use.",          {popup, popup, ends,  ends,  ends}},
    {FailureKind::GroupNotKept, "   Error!  Group cannot be kept.",        {popup, popup, ends,  ends,  ends}},
}};
// clang-format on

// The kinds there are: failureText names each one.
constexpr std::size_t kindCount() {
    std::size_t count = 0;
    while (failureText(static_cast<FailureKind>(count)) != "Unknown failure") ++count;
    return count;
}

constexpr bool oneRowPerKindInOrder() {
    if (table.size() != kindCount()) return false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].kind != static_cast<FailureKind>(i)) return false;
    }
    return true;
}
static_assert(oneRowPerKindInOrder());
static_assert(std::all_of(table.begin(), table.end(), [](const Answers& row) {
    const bool answered = std::find(row.screens.begin(), row.screens.end(), popup) != row.screens.end();
    return row.text.size() <= 34 && answered == !row.text.empty();
}));

}  // namespace

std::optional<std::string_view> failurePopupText(FailingScreen screen, FailureKind kind) {
    const auto row = static_cast<std::size_t>(kind);
    if (row >= table.size() || table[row].screens[static_cast<std::size_t>(screen)] == ends) return std::nullopt;
    return table[row].text;
}

}  // namespace vantor
