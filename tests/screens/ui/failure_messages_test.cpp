// Which screen answers which failure, cell by cell, as the screens have
// always answered them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "ui/failure_messages.h"

namespace vantor {
namespace {

using K = FailureKind;

std::vector<FailureKind> everyKind() {
    std::vector<FailureKind> kinds;
    for (int i = 0; failureText(static_cast<FailureKind>(i)) != "Unknown failure"; ++i)
        kinds.push_back(static_cast<FailureKind>(i));
    return kinds;
}

// The text of each kind a screen answers, whichever screen it is.
const std::map<FailureKind, std::string_view> popupTexts = {
    {K::InputPastEndOfFile, "   Error!  File corrupted."},
    {K::Overflow, "   Error!  File corrupted."},
    {K::FileCorrupted, "   Error!  File corrupted."},
    {K::BadFileName, "   Error!  Bad file mode."},
    {K::BadFileNameOrNumber, "   Error!  Bad file mode."},
    {K::BadFileMode, "   Error!  Bad file mode."},
    {K::CardChanged, "   Card changed: search again"},
    {K::FileHasLinks, "   Error!  File is hard-linked."},
    {K::FileNotFound, "   Error!  File not found."},
    {K::PathNotFound, "   Error!  Path not found."},
    {K::PathFileAccessError, "   Error!  Path/File access error."},
    {K::PermissionDenied, "   Error!  Permission denied."},
    {K::TooManyFiles, "   Error!  Too many files."},
    {K::DeviceUnavailable, "   Error!  Device unavailable."},
    {K::DiskNotReady, "   Error!  Disk not ready."},
    {K::SeveralFilesMatch, "   Error!  Several files match."},
    {K::DeviceIOError, "   Error!  Device I/O error."},
    {K::DiskFull, "   Error!  Disk full."},
    {K::OutOfMemory, "   Error!  Out of memory."},
    {K::NotSaved, "   Error!  Not saved: file in use."},
    {K::GroupNotKept, "   Error!  Group cannot be kept."},
    {K::DeviceTimeout, "   Error!  Printer did not answer."},
    {K::DeviceFault, "   Error!  Device fault."},
    {K::OutOfPaper, "   Error!  Out of paper."},
};

// The kinds that end the program on each screen; it answers every other one.
const std::map<FailingScreen, std::set<FailureKind>> endingKinds = {
    // Adding counts lines and appends: a card cut short is no failure there,
    // and there is no printer.
    {FailingScreen::AddEntries,
     {K::InputPastEndOfFile, K::BadFileNameOrNumber, K::Overflow, K::IllegalFunctionCall, K::DeviceTimeout,
      K::DeviceFault, K::OutOfPaper}},
    {FailingScreen::SearchRecords,
     {K::BadFileNameOrNumber, K::IllegalFunctionCall, K::DeviceTimeout, K::DeviceFault, K::OutOfPaper}},
    // The chooser writes no card and rewrites nothing.
    {FailingScreen::LoadDatabase,
     {K::Overflow, K::IllegalFunctionCall, K::DeviceTimeout, K::DeviceFault, K::OutOfPaper, K::FileCorrupted,
      K::CardChanged, K::FileHasLinks, K::NotSaved, K::GroupNotKept}},
    // The totals only read.
    {FailingScreen::Totals,
     {K::DiskFull, K::DeviceIOError, K::IllegalFunctionCall, K::OutOfMemory, K::DeviceTimeout, K::DeviceFault,
      K::OutOfPaper, K::FileCorrupted, K::CardChanged, K::FileHasLinks, K::NotSaved, K::GroupNotKept}},
    // The listing reads and prints.
    {FailingScreen::PrintListing,
     {K::Overflow, K::DiskFull, K::IllegalFunctionCall, K::FileCorrupted, K::CardChanged, K::FileHasLinks,
      K::NotSaved, K::GroupNotKept}},
};

TEST(FailurePopupText, EveryScreenByEveryKind) {
    const std::vector<FailureKind> kinds = everyKind();
    ASSERT_EQ(kinds.size(), 25u);   // a new kind needs its row here and in the table
    for (const auto& [screen, ending] : endingKinds) {
        for (const FailureKind kind : kinds) {
            SCOPED_TRACE("screen " + std::to_string(static_cast<int>(screen)) + ", " +
                         std::string(failureText(kind)));
            const auto shown = failurePopupText(screen, kind);
            if (ending.contains(kind)) {
                EXPECT_FALSE(shown) << *shown;
            } else {
                ASSERT_TRUE(shown);
                EXPECT_EQ(*shown, popupTexts.at(kind));
            }
        }
    }
    EXPECT_EQ(endingKinds.size(), 5u);
}

}  // namespace
}  // namespace vantor
