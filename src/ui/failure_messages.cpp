#include "ui/failure_messages.h"

#include <algorithm>
#include <array>

namespace vantor {

namespace {

struct PopupText {
    FailureKind kind;
    std::string_view text;
};

constexpr std::string_view fileCorrupted = "   Error!  File corrupted.";
constexpr std::string_view badFileMode = "   Error!  Bad file mode.";

// A card cut short, a number in a card out of its range, or a card the file
// layer may not change safely: the file holds something no card of this
// program can be. A name the file rules refuse: the file cannot be opened the
// way the screen asks, and neither can anything but a regular file. A card
// another program changed or removed since it was shown, and a file whose
// hard links a rewrite would split: the change is not made.
// The rest: "   Error!  ", the failure's own text and a full stop, at most
// the 34 characters of the pop-up's line.
constexpr std::array<PopupText, 24> popupTexts{{
    {FailureKind::InputPastEndOfFile, fileCorrupted},
    {FailureKind::Overflow, fileCorrupted},
    {FailureKind::FileCorrupted, fileCorrupted},
    {FailureKind::BadFileName, badFileMode},
    {FailureKind::BadFileNameOrNumber, badFileMode},
    {FailureKind::BadFileMode, badFileMode},
    {FailureKind::CardChanged, "   Card changed: search again"},
    {FailureKind::FileHasLinks, "   Error!  File is hard-linked."},
    {FailureKind::FileNotFound, "   Error!  File not found."},
    {FailureKind::PathNotFound, "   Error!  Path not found."},
    {FailureKind::PathFileAccessError, "   Error!  Path/File access error."},
    {FailureKind::PermissionDenied, "   Error!  Permission denied."},
    {FailureKind::TooManyFiles, "   Error!  Too many files."},
    {FailureKind::DeviceUnavailable, "   Error!  Device unavailable."},
    {FailureKind::DiskNotReady, "   Error!  Disk not ready."},
    {FailureKind::SeveralFilesMatch, "   Error!  Several files match."},
    {FailureKind::DeviceIOError, "   Error!  Device I/O error."},
    {FailureKind::DiskFull, "   Error!  Disk full."},
    {FailureKind::OutOfMemory, "   Error!  Out of memory."},
    {FailureKind::NotSaved, "   Error!  Not saved: file in use."},
    {FailureKind::GroupNotKept, "   Error!  Group cannot be kept."},
    {FailureKind::DeviceTimeout, "   Error!  Printer did not answer."},
    {FailureKind::DeviceFault, "   Error!  Device fault."},
    {FailureKind::OutOfPaper, "   Error!  Out of paper."},
}};

static_assert(std::all_of(popupTexts.begin(), popupTexts.end(),
                          [](const PopupText& p) { return p.text.size() <= 34; }));

}  // namespace

std::optional<std::string_view> failurePopupText(FailureKind kind,
                                                 std::initializer_list<FailureKind> answered) {
    if (std::find(answered.begin(), answered.end(), kind) == answered.end()) return std::nullopt;
    const auto entry = std::find_if(popupTexts.begin(), popupTexts.end(),
                                    [kind](const PopupText& p) { return p.kind == kind; });
    if (entry == popupTexts.end()) return std::nullopt;
    return entry->text;
}

std::optional<std::string_view> nameFailurePopupText(FailureKind kind) {
    return failurePopupText(kind, {FailureKind::FileNotFound, FailureKind::PathNotFound,
                                   FailureKind::PathFileAccessError, FailureKind::PermissionDenied,
                                   FailureKind::TooManyFiles, FailureKind::DeviceUnavailable,
                                   FailureKind::DiskNotReady, FailureKind::SeveralFilesMatch,
                                   FailureKind::BadFileMode});
}

std::optional<std::string_view> writeFailurePopupText(FailureKind kind) {
    if (auto text = nameFailurePopupText(kind)) return text;
    return failurePopupText(kind, {FailureKind::DiskFull, FailureKind::DeviceIOError, FailureKind::OutOfMemory,
                                   FailureKind::NotSaved, FailureKind::GroupNotKept, FailureKind::FileHasLinks,
                                   FailureKind::CardChanged, FailureKind::FileCorrupted});
}

}  // namespace vantor
