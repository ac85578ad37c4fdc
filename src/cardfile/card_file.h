// The data file as a sequence of CR LF lines, one card per line. Every read and
// write of a data file goes through one of the three handles CardFile opens,
// each for one use: a Reader reads, an Appender adds cards, a Rewrite writes
// a new file in the old one's place. A call a use has no need of is no member
// of its handle.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cardfile/card_line_reader.h"
#include "cardfile/card_record.h"
#include "cardfile/file_system.h"
#include "cardfile/lock_wait.h"
#include "cardfile/money.h"
#include "cardfile/parallel_search.h"
#include "cardfile/parallel_totals.h"

namespace vantor {

// The data file that is current at start-up, in the current directory.
inline constexpr std::string_view defaultDataFile = "VANTOR.DAT";

// A data file holds at most this many cards, that is lines (every line counts).
constexpr int maxCards = 1000;
// The two checks differ on purpose: a file of exactly maxCards lines can
// still be chosen and read, but nothing more may be added to it, so adding
// never makes a file longer than maxCards lines. Choosing refuses from the
// line after the last one a file may hold; adding stops on reaching it.
constexpr bool tooManyCardsToChoose(std::int64_t lines) { return lines > maxCards; }
constexpr bool fullForAdding(std::int64_t lines) { return lines >= maxCards; }

// Where a rewrite keeps the file as it was: beside it, its extension BAK
// (CARDS.DAT, CARDS.BAK; CARDS, CARDS.BAK; a file whose extension is BAK
// gets one more: X.BAK, X.BAK.BAK).
std::string backupNameOf(const std::string& path);

// Creates the named file empty when missing; an existing file is left
// unchanged, and need not be one the user may write. Anything but a regular
// file is "Bad file mode".
void ensureExists(const std::string& name, FileSystem& files = systemFileSystem());

// A card as it was shown: the bytes of the line it owned as the reading read
// them, without its line end, the CRC-32 of every byte the reading read
// before it (none: not known, and the line's place alone is then never
// trusted), and where that line began.
struct ShownCard {
    std::string bytes;
    std::optional<std::uint32_t> before{};
    std::int64_t offset = -1;   // where the line began in the file as read
};

// A descriptor that is closed when it goes, the close's result not asked
// for: for files whose close can change nothing on the disk any more.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    OwnedDescriptor(FileSystem& files, int fd) : files_(&files), fd_(fd) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            files_ = other.files_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~OwnedDescriptor() { reset(); }
    int get() const { return fd_; }
    // Hands the descriptor over to a caller that closes it itself.
    int release() { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) files_->close(fd_);
        fd_ = -1;
    }

private:
    FileSystem* files_ = nullptr;
    int fd_ = -1;
};

// The data file's openings. Every open applies checkFileName first; a failed
// open raises the failure that failureKindFor/openFailureKind give.
//
// Other programs may use the same file at the same time. Every write (each
// appended card, each rewrite) holds an exclusive flock on the data file and
// makes sure, once it holds it, that the name still names the locked file (a
// rewrite elsewhere replaces the file by renaming); if not, it opens the file
// the name names now and locks that. Readers take no lock: a rewrite replaces
// the file in one rename, so they see the old file or the new one.
//
// Where the data ends is the end-mark rule of card_line_format.h: reading
// stops at the first byte 26 all the same, but appending and rewriting
// refuse a file with a byte 26 inside its data ("File corrupted") and change
// no byte of it.
//
// Only regular files are opened; every open is non-blocking, so a FIFO or a
// device of that name is refused ("Bad file mode") rather than waited on.
class CardFile {
public:
    class Reader;
    class Appender;
    class Rewrite;

    CardFile() = delete;

    static Reader openForReading(const std::string& name, FileSystem& files = systemFileSystem());
    // Creates the file when missing, and refuses one with a byte 26 inside its
    // data. Each card goes where the data ends at the moment it is written,
    // found again under the lock: over an end mark (it and what follows it are
    // cut off once the card is synced, not before), else after the last byte.
    // When the last line has no line end, the card is preceded by one, so it
    // never merges into that line. Each card is written with one write and
    // fsynced before appendCard returns; a failed, short or unsynced write cuts
    // the file back to what it was before that card and raises ("Disk full"
    // for a short write).
    //
    // While another program holds the lock, `wait` is asked between tries; when
    // it gives up, the card is not written ("Not saved").
    static Appender openForAppend(const std::string& name, FileSystem& files = systemFileSystem(),
                                  LockWait& wait = patientLockWait());
    // Locks the old file (links followed) for the whole rewrite and writes a new
    // file beside it, named ".<name>.tmp+<pid>" or ".<name>.tmp+<pid>-<n>" (the
    // name shortened to fit any name limit) in the old file's folder: a hidden
    // name that the file-name rules refuse whatever the name (they never take
    // a "+"), so no data file can ever be one, created exclusively, so a stale
    // one of a crashed run is never reused. It is created readable by its owner
    // alone and given the old file's owner, group and mode before anything is
    // written into it; where the group cannot be kept, the group gets no
    // access. Rewrite::commit writes it out, fsyncs it, renames it over the old
    // file and fsyncs the folder; just before that rename, the old file is kept
    // as its backup (backupNameOf: a hard link, or a copy with the same owner,
    // group and mode, renamed over the last backup), and a backup that cannot
    // be made stops the rewrite. A failure before the rename removes it and
    // leaves the old file untouched. A read-only old file is refused at the
    // open, as appending refuses it, and so is one with more than one hard link
    // ("File has other links"), whose links a rename would split.
    //
    // The owner is kept where the system allows it (the superuser), else the
    // group (a member of it), with the old mode. Where the group cannot be
    // kept either, the file's members fall to what others may do: the mode
    // is kept when that gives them no less than they had, and the rewrite is
    // refused otherwise ("Group cannot be kept"), before anything is written.
    // The lock is waited for as openForAppend waits.
    static Rewrite openForRewrite(const std::string& name, FileSystem& files = systemFileSystem(),
                                  LockWait& wait = patientLockWait());

    // Removes the shown card (no `replacement`) or puts `replacement` in its
    // place, in the file as it stands now: under the rewrite's lock the file
    // is read again and the card's line found by the bytes that were shown.
    // Where it was shown counts only while every byte before it is still what
    // the reading read; otherwise it must be the one line that holds them.
    // Every other line is copied byte for byte, line ends, codes 0 and all; an
    // end mark is dropped. A card not found for certain (no such line, or
    // several that cannot be told apart) raises "Card changed" and changes
    // nothing; a byte 26 inside the data raises "File corrupted". Gives the
    // new file's lines, as countLines counts them.
    static std::int64_t replaceCard(const std::string& name, const ShownCard& shown,
                                    const std::optional<std::string>& replacement,
                                    FileSystem& files = systemFileSystem(), LockWait& wait = patientLockWait());
};

// A data file opened for reading, from its first byte. One that was never
// opened, or is closed, stands at the end.
class CardFile::Reader {
public:
    Reader() = default;
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;

    bool atEnd() { return reader_.atEnd(); }
    std::string readLine() { return reader_.readLine(); }
    // The lines readLine would read from here to the end, read but not made.
    std::int64_t countLines() { return reader_.countLines(); }
    RawCard readRawCard();
    CardRecord readCard();      // readRawCard with the number fields converted
    // readRawCard, and the value of the next card alone, with nothing where
    // reading the card raises "Input past end of file", the data ending
    // inside it: for readings to which that end is an answer, not a fault.
    // The value alone takes the same card, the same line positions and the
    // same failures as readCard (a year or number out of range raises though
    // neither is kept).
    std::optional<RawCard> readRawCardUnlessCut();
    std::optional<Money> readCardValueUnlessCut();
    // How many cards are left from here and what their values add up to
    // (parallel_totals.h), read on every processor for a large file: for a
    // reader just opened.
    CardTotals totalCardValues(Money maximum, const TotalsPassOptions& options = {});
    // Moves this reading over the cards that neither match nor raise, to the
    // next one that does (parallel_search.h): for the search's walk.
    CardsPassed passUnmatchedCards(SearchedField field, std::string_view folded, bool countLines,
                                   const std::function<void()>& look, const PartPassOptions& options = {});

    // Where the last card read lay: the 1-based numbers of the lines (as readLine
    // counts them) on which it began and ended, and whether it began at the start
    // of its line and ended with its line's end. A card "owns" its line when all
    // of that holds and both numbers are the same.
    std::int64_t lastCardFirstLine() const { return reader_.lastCardFirstLine(); }
    std::int64_t lastCardLastLine() const { return reader_.lastCardLastLine(); }
    bool lastCardOwnsLine() const { return reader_.lastCardOwnsLine(); }
    // The last card read as replaceCard needs it, taken from the bytes this
    // reading read; "File corrupted" when the card does not own its line.
    // Valid up to the next read. What came before it is known from the
    // moment keepTrackOfPlace is called, before the first read.
    ShownCard lastCardShown() const;
    void keepTrackOfPlace() { reader_.keepTrackOfPlace(); }

    // May be called twice; the handle closes when it goes all the same.
    void closeFile();

private:
    friend class CardFile;

    FileSystem* files_ = nullptr;
    OwnedDescriptor fd_;
    CardLineReader reader_;
};

// A data file opened for adding cards at its end, each under the lock.
class CardFile::Appender {
public:
    Appender() = default;

    void appendCard(const CardRecord& card);
    // The cards' lines, each as appendCard writes it, in one write and one
    // fsync: all of them, or after any failure none. Under the lock the
    // file's lines are counted again; when they and the new cards would be
    // more than `lineLimit`, nothing is written and the result is false;
    // `linesFound`, when given, then holds the lines counted.
    bool appendCards(const std::vector<CardRecord>& cards, std::int64_t lineLimit = maxCards,
                     std::int64_t* linesFound = nullptr);
    // A line of its own, written and fsynced as appendCard writes a card's.
    void writeLine(std::string_view text);
    // Every card is on the disk already when its call returns, so closing
    // changes nothing of the file. May be called twice.
    void closeFile() { fd_.reset(); }

private:
    friend class CardFile;
    // False, nothing written, when the file's lines (put in `linesFound`
    // when given) and `newLines` would be more than `lineLimit` (no limit
    // when it is negative).
    bool appendBytes(std::string_view text, const char* where, std::int64_t newLines = 0,
                     std::int64_t lineLimit = -1, std::int64_t* linesFound = nullptr);
    void lockCurrentForAppend(const char* where);

    FileSystem* files_ = nullptr;
    LockWait* wait_ = &patientLockWait();
    OwnedDescriptor fd_;
    std::string name_;
};

// A new file that takes the old one's place only at commit(). Without a
// commit nothing changes: the handle abandons the rewrite when it goes, and
// so does a failure (the old file kept, the new one removed).
class CardFile::Rewrite {
public:
    Rewrite() = default;
    Rewrite(Rewrite&& other) noexcept;
    Rewrite& operator=(Rewrite&& other) noexcept;
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    ~Rewrite();

    // The lines are gathered and written in large pieces.
    void writeLine(std::string_view text);
    // Puts the new file in place (openForRewrite says how). Raises when it
    // cannot (the old file then stays); either way the rewrite is over.
    void commit();

private:
    friend class CardFile;
    void flushPending(const char* where);
    void keepBackup(const char* where);
    void copyForBackup(std::string& made, const char* where);
    void abandon() noexcept;               // the new file removed, the old one unlocked
    void takeFrom(Rewrite& other) noexcept;

    FileSystem* files_ = nullptr;
    // The old file, locked (-1 when there was none), the file to replace
    // (links followed), the new file beside it, and bytes not yet written.
    int lockedFd_ = -1;
    struct stat old_ {};                   // the old file as the rewrite locked it
    std::string target_;
    int fd_ = -1;
    std::string tempName_;
    std::string pending_;
};

}  // namespace vantor
