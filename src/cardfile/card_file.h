// The data file as a sequence of CR LF lines, one card per line. Every read and
// write of a data file goes through a CardFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cardfile/card_line_reader.h"
#include "cardfile/card_record.h"
#include "cardfile/file_system.h"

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

std::string formatCardLine(const CardRecord& card);    // `"J. Doe","Acme",1989,117,"Mint",12.5`
std::string formatEditedLine(const CardRecord& card);  // `"J. Doe","Acme", 1989, 117,"Mint", 12.5`

// Creates the named file empty when missing; an existing file is left unchanged.
void ensureExists(const std::string& name, FileSystem& files = systemFileSystem());

struct CardLineFields;

// RAII handle: one file, one mode. closeFile may be called twice; the destructor
// closes (a rewrite that was never closed is abandoned, the old file kept).
class CardFile {
public:
    enum class Mode { Closed, Reading, Appending, Rewriting };

    CardFile() = default;
    CardFile(CardFile&& other) noexcept;
    CardFile& operator=(CardFile&& other) noexcept;
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;
    ~CardFile();

    // Every open applies checkFileName first; a failed open raises the failure
    // that failureKindFor/openFailureKind give.
    static CardFile openForReading(const std::string& name, FileSystem& files = systemFileSystem());
    // Creates the file when missing. Cards go where the data ends: at the first
    // byte 26 wherever it stands (it and what follows it are cut off when the
    // first card is written, not before), else after the last byte. When the
    // last line has no line end, the first card is preceded by one, so it
    // never merges into that line. Each card is written with one write and
    // fsynced before appendCard returns; a failed, short or unsynced write cuts
    // the file back to its length before that card and raises ("Disk full" for
    // a short write).
    static CardFile openForAppend(const std::string& name, FileSystem& files = systemFileSystem());
    // Writes a new file beside the old one (links followed), named
    // ".<name>.tmp+<pid>" or ".<name>.tmp+<pid>-<n>" in the old file's folder: a
    // hidden name that the file-name rules refuse whatever the name (they never
    // take a "+"), so no data file can ever be one, and that is created exclusively, so a stale one of a crashed run is
    // never reused. closeFile writes it out, gives it the old file's
    // permissions, fsyncs it, renames it over the old file and fsyncs the
    // folder. A failure before the rename removes it and leaves the old file
    // untouched. A read-only old file is refused at the open, as appending
    // refuses it.
    static CardFile openForRewrite(const std::string& name, FileSystem& files = systemFileSystem());

    bool atEnd();
    std::string readLine();
    RawCard readRawCard();
    CardRecord readCard();      // readRawCard with the number fields converted
    // readCard's value alone, without the texts: the same card taken, the same
    // line positions, and the same failures (a year or number out of range
    // raises as in readCard though neither is kept).
    Money readCardValue();

    // Where the last card read lay: the 1-based numbers of the lines (as readLine
    // counts them) on which it began and ended, and whether it began at the start
    // of its line and ended with its line's end. A card "owns" its line when all
    // of that holds and both numbers are the same.
    std::int64_t lastCardFirstLine() const { return reader_.lastCardFirstLine(); }
    std::int64_t lastCardLastLine() const { return reader_.lastCardLastLine(); }
    bool lastCardOwnsLine() const { return reader_.lastCardOwnsLine(); }

    void appendCard(const CardRecord& card);
    // In a rewrite the lines are gathered and written in large pieces; when
    // appending, each line is written and fsynced as appendCard does.
    void writeLine(std::string_view text);
    // Raises when a rewrite cannot be put in place (the old file then stays);
    // after that, or any failure, the file is closed all the same.
    void closeFile();

private:
    bool takeFastCard(CardLineFields& fields);
    void appendBytes(std::string_view text, const char* where);
    std::string readFrom(off_t offset, const char* where);
    void flushPending(const char* where);
    void commitRewrite();
    void release() noexcept;               // close without raising; an unfinished rewrite is abandoned
    void takeFrom(CardFile& other) noexcept;

    FileSystem* files_ = nullptr;
    Mode mode_ = Mode::Closed;
    int fd_ = -1;
    std::string name_;

    CardLineReader reader_;

    // Appending: where the next card goes, whether what stands from there on
    // (a byte 26 and whatever follows it) is still to be cut off, and the line
    // end that an unfinished last line needs before the first card.
    off_t appendAt_ = 0;
    bool cutPending_ = false;
    std::string lineEndFirst_;

    // Rewriting: the file to replace (links followed), the new file beside it,
    // the old file's permissions, and lines not yet written.
    std::string target_;
    std::string tempName_;
    bool hadOldFile_ = false;
    mode_t oldMode_ = 0;
    std::string pending_;
};

}  // namespace vantor
