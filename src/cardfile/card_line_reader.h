// The reader of the data file's line format (card_line_format.h), byte by
// byte: the reference every faster reader is held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/card_line_format.h"
#include "cardfile/card_record.h"
#include "cardfile/file_system.h"
#include "common/failure.h"

namespace vantor {

// Where a reader stands with respect to lines, by the format's line rule.
struct LineTracker {
    enum class State { LineStart, AfterLineEnd, InLine, AfterLoneLineFeed };
    State state = State::LineStart;
    std::int64_t line = 1;             // the line the next byte belongs to
    std::int64_t lineOfLast = 0;       // the line the last byte consumed belonged to
    bool endedLine = false;            // the last byte was a carriage return that ended a line
    bool lineEndTail = false;          // the last byte was the line feed of a line end
    // Inline: the readers call it for every byte.
    void consume(unsigned char byte) {
        endedLine = false;
        lineEndTail = false;
        if (byte == carriageReturn) {
            lineOfLast = line;
            if (state == State::AfterLoneLineFeed) {
                state = State::InLine;
            } else {
                endedLine = true;
                ++line;
                state = State::AfterLineEnd;
            }
        } else if (byte == lineFeed) {
            if (state == State::AfterLineEnd) {
                lineOfLast = line - 1;
                lineEndTail = true;
                state = State::LineStart;
            } else {
                lineOfLast = line;
                state = State::AfterLoneLineFeed;
            }
        } else {
            lineOfLast = line;
            state = State::InLine;
        }
    }
    // What consume does for any byte but CR and LF, however many such bytes
    // there are in a row.
    void consumePlain() {
        endedLine = false;
        lineEndTail = false;
        lineOfLast = line;
        state = State::InLine;
    }
    bool atLineStart() const { return state == State::LineStart || state == State::AfterLineEnd; }
};

// What a card appended after `data` (the data up to where reading stops) must
// be preceded by, so that every card of it reads as it did and the new card
// reads after them, on a line of its own: nothing after a whole line end; a
// line end after a last line that has none; a blank before it where the last
// line ends in a line feed alone, which the value field would otherwise run
// on through (the blank ends the field and lets the carriage return end the
// line). Where reading a card has ended the last one at a byte that ends no
// line (a carriage return right after such a line feed, a comma), nothing
// goes between: a line end there would begin an empty card.
std::string lineEndBeforeAppend(std::string_view data);

// Where the data of a file's bytes ends, by the format's end-mark rule.
struct DataExtent {
    std::size_t end = 0;          // where reading stops
    bool endMark = false;         // a byte 26 stands at `end` and is an end mark
    bool markInside = false;      // a byte 26 stands at `end` and lies inside the data
};
DataExtent dataExtentOf(std::string_view bytes);

// The lines of data (up to where reading stops), as readLine splits them:
// where each begins, where its text ends and where its line end ends.
struct LineSpan {
    std::size_t begin = 0, textEnd = 0, end = 0;
};
std::vector<LineSpan> splitLines(std::string_view data);

// What reading a card raises where the data ends before its sixth field:
// "Input past end of file".
Failure cardCutShort();

// Reads lines and cards from an open descriptor, in pieces of 64 KiB. A
// reader that was never attached stands at the end.
class CardLineReader {
public:
    // A stretch of a regular file read with pread, for passes that read the
    // parts of one file side by side: from `start`, which must be where a line
    // begins, up to `limit` (the file's end when it is negative), as though
    // the data were that stretch alone. `bufferBytes` is the size of each read.
    struct Span {
        off_t start = 0;
        off_t limit = -1;
        std::size_t bufferBytes = 64 * 1024;
    };
    // What the reading met when it found no byte left: nothing yet, a byte 26,
    // the span's limit, or the end of the file.
    enum class End { None, Mark, Limit, File };

    CardLineReader() = default;
    CardLineReader(FileSystem& files, int fd) : files_(&files), fd_(fd) {}
    CardLineReader(FileSystem& files, int fd, const Span& span);
    // Starts again at another span of the same file, keeping the buffer.
    void restart(const Span& span);

    bool atEnd();
    std::string readLine();          // "Input past end of file" at the end
    // How many more times readLine would read a line before atEnd, reading
    // them all, but without making a text of any.
    std::int64_t countLines();
    // False when the data ends before the sixth field, where reading card
    // after card raises cardCutShort(). Without `keepTexts` the three text
    // fields are read as far as they go but not kept (what they hold then is
    // no card's), so that memory stays flat whatever a field's length.
    bool readRawCard(RawCard& raw, bool keepTexts = true);

    // Where the last card read lay: the 1-based numbers of the lines on which
    // it began and ended, and whether it began at the start of its line and
    // ended with its line's end.
    std::int64_t lastCardFirstLine() const { return cardFirstLine_; }
    std::int64_t lastCardLastLine() const { return cardLastLine_; }
    bool lastCardOwnsLine() const { return cardOwnsLine_; }
    // The file offsets of the last card's first byte and of the byte after it.
    std::int64_t lastCardBegin() const { return cardBegin_; }
    std::int64_t lastCardEnd() const { return cardEnd_; }
    // The bytes the last card was read from, exactly as this reader read
    // them (not as the file holds them now, which another program may have
    // rewritten in place since): up to the next read.
    std::string lastCardBytes() const;
    // From now on (before the first read) the reader keeps the CRC-32 of the
    // bytes it read, so that it can tell what stood before the last card.
    void keepTrackOfPlace() { tracked_ = true; }
    std::optional<std::uint32_t> crcBeforeLastCard() const {
        return tracked_ ? std::optional<std::uint32_t>(crcBeforeCard_) : std::nullopt;
    }

    // Where the next byte lies in the file (a reader on a whole descriptor
    // counts from where the descriptor stood), and whether the reading stands
    // at a line's start after the whole line end of the line before (or at
    // the very start): the state in which every span begins.
    off_t offset() const { return fileOffset_ - static_cast<off_t>(bufferEnd_ - bufferPos_); }
    bool atStartOfLine() const { return tracker_.state == LineTracker::State::LineStart; }
    End endMet() const { return end_; }
    // Where the reading stands with respect to lines (a span's count begins at 1).
    const LineTracker& lineTracker() const { return tracker_; }
    // The CRC-32 of every byte read so far (of the span, for a span), once
    // keepTrackOfPlace was called.
    std::uint32_t crcSoFar() {
        crcUpTo(bufferPos_);
        return crc_;
    }
    // Goes on at `offset` as though every byte before it had been read, the
    // lines as `tracker` says and `crcBefore` the CRC-32 of those bytes: for
    // a reading whose cards another pass has read ahead of it, between two
    // cards. It reads with pread from then on.
    void resumeAt(off_t offset, const LineTracker& tracker, std::uint32_t crcBefore);

    // For the fast readers. The bytes already read that follow the reading
    // position when it stands at the very start of a line (empty otherwise;
    // they may run past a byte 26, which no fast reader takes), and the
    // first of the buffer's bytes, which may be read too.
    std::string_view heldAtLineStart() const;
    const char* bufferStart() const { return buffer_.get(); }
    // Moves over one whole card line of `bytes` bytes, its CR LF included,
    // as readRawCard would.
    void takeCardLine(std::size_t bytes) { takeCardLines(bytes, 1); }
    // The same for `lines` such lines of `bytes` bytes in all, one after
    // another; the last card is then said to lie on the last of the lines but
    // to begin where the first began.
    void takeCardLines(std::size_t bytes, std::int64_t lines);

private:
    enum class FieldKind { Text, Number };
    // -1 at the end of the data (end of file or byte 26). Inline where the
    // byte is in the buffer: the readers call these for every byte.
    int peekByte() {
        if (bufferPos_ < bufferEnd_) {
            const auto byte = static_cast<unsigned char>(buffer_[bufferPos_]);
            if (byte != endMark) return byte;
        }
        return refillOrEnd();
    }
    int nextByte() {
        const int byte = peekByte();
        if (byte < 0) return -1;
        ++bufferPos_;
        tracker_.consume(static_cast<unsigned char>(byte));
        return byte;
    }
    int refillOrEnd();               // peekByte where the buffer holds no byte, or a byte 26
    // False when the data ends before the field begins.
    bool readField(FieldKind kind, std::string& field);
    void finishField();              // after a closing quote or a blank
    void takeRun(std::string& text, char stop, char otherStop);
    void forgetIfUnkept(std::string& field);   // a text field that is not kept stays short
    bool keepTexts_ = true;

    FileSystem* files_ = nullptr;
    int fd_ = -1;
    // The bytes read are buffer_[0, bufferEnd_). The buffer is never
    // filled before a read: its bytes are only ever those a read gave.
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
    std::size_t bufferPos_ = 0, bufferEnd_ = 0;
    std::size_t bufferBytes_ = 64 * 1024;
    off_t fileOffset_ = 0;           // where the byte after the buffer's last lies
    bool spanned_ = false;           // read with pread within [fileOffset_, limit_)
    off_t limit_ = -1;
    bool eof_ = false;
    End end_ = End::None;
    LineTracker tracker_;
    std::int64_t cardFirstLine_ = 0, cardLastLine_ = 0;
    bool cardOwnsLine_ = false;
    std::int64_t cardBegin_ = 0, cardEnd_ = 0;
    // The last card's bytes: what a refill took away from under a card
    // being read (`cardCarry_`), then buffer_[cardFrom_, cardTo_).
    bool capturing_ = false;
    std::string cardCarry_;
    std::size_t cardFrom_ = 0, cardTo_ = 0;
    // The CRC-32 of the bytes read up to buffer_[crcTo_], and of those before
    // the last card.
    bool tracked_ = false;
    std::uint32_t crc_ = 0, crcBeforeCard_ = 0;
    std::size_t crcTo_ = 0;
    void crcUpTo(std::size_t position);
    void cardBegins();
};

// The CRC-32 (that of zip and PNG) of `bytes`, or of what follows bytes whose
// CRC-32 is `before`.
std::uint32_t crc32Of(std::string_view bytes, std::uint32_t before = 0);

}  // namespace vantor
