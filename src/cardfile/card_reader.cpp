/*
 * Opens a card file and gives its cards in turn, as raw texts, converted records or values alone.
 * Reading one card first tries the fast readers on the buffered line and falls back on the field
 * scanner for a line of another form. fd_ owns the descriptor while reader_ reads through the same
 * number, so the two are moved and closed together. After a read, lastCardShown describes that
 * card in the form replaceCard needs to change it.
 */
#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "cardfile/card_file.h"
#include "cardfile/card_file_io.h"
#include "cardfile/fast_card_readers.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"

namespace vantor {

CardFile::Reader CardFile::openForReading(const std::string& typed, FileSystem& files) {
    constexpr const char* where = "openForReading";
    const std::string name = diskNameOf(typed, files);
    const int fd = openRegular(files, name, O_RDONLY, 0, where);
    if (fd < 0) {
        // Kept at once, because the calls that build the Failure may change errno.
        const int error = errno;
        throw Failure(openFailureKind(error, name, files), where, systemReason(error, "cannot open", name));
    }
    Reader file;
    file.files_ = &files;
    file.fd_ = OwnedDescriptor(files, fd);
    file.reader_ = CardLineReader(files, fd);
    return file;
}

// The source gets an empty line reader, so it keeps neither buffered bytes nor the number of a
// descriptor it gave away.
CardFile::Reader::Reader(Reader&& other) noexcept
    : files_(other.files_), fd_(std::move(other.fd_)), reader_(std::exchange(other.reader_, CardLineReader{})) {}

CardFile::Reader& CardFile::Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        files_ = other.files_;
        fd_ = std::move(other.fd_);
        reader_ = std::exchange(other.reader_, CardLineReader{});
    }
    return *this;
}

void CardFile::Reader::closeFile() {
    // Reading needs nothing written.
    fd_.reset();
    reader_ = CardLineReader{};
}

RawCard CardFile::Reader::readRawCard() {
    // Returning *raw alone would copy the six strings, since it is no local variable.
    if (std::optional<RawCard> raw = readRawCardUnlessCut()) return std::move(*raw);
    throw cardCutShort();
}

std::optional<RawCard> CardFile::Reader::readRawCardUnlessCut() {
    // Nearly every card is one whole line in the program's own form.
    if (CardLineFields fields; takeFastCardLine(reader_, fields) != 0) {
        // The fields are views into the line just taken, so they are copied before another read
        // can replace the buffer.
        return RawCard{std::string(fields.player), std::string(fields.maker),     std::string(fields.year),
                       std::string(fields.number), std::string(fields.condition), std::string(fields.value)};
    }
    std::optional<RawCard> raw(std::in_place);
    if (!reader_.readRawCard(*raw)) return std::nullopt;
    return raw;
}

CardRecord CardFile::Reader::readCard() {
    // A line the fast readers take has its numbers converted straight from it, as
    // cardFromRaw converts a raw card's: year, number, then the value.
    if (CardLineFields fields; takeFastCardLine(reader_, fields) != 0) {
        // bufferStart() bounds the eight-byte load that ends at a field's end: with fewer than
        // eight bytes before that end, a slower conversion is used. An overflow raises after the
        // line was taken.
        const std::int16_t year = storedInt16(fields.year, reader_.bufferStart());
        const std::int16_t number = storedInt16(fields.number, reader_.bufferStart());
        const Money value = storedMoney(fields.value, reader_.bufferStart());
        return CardRecord{std::string(fields.player), std::string(fields.maker), year, number,
                          std::string(fields.condition), value};
    }
    return cardFromRaw(readRawCard());
}

// Without the qualifier the name would find this member, which takes no reader.
std::optional<Money> CardFile::Reader::readCardValueUnlessCut() { return vantor::readCardValueUnlessCut(reader_); }

CardTotals CardFile::Reader::totalCardValues(Money maximum, const TotalsPassOptions& options) {
    return vantor::totalCardValues(files_, fd_.get(), reader_, maximum, options);
}

CardsPassed CardFile::Reader::passUnmatchedCards(SearchedField field, std::string_view folded, bool countLines,
                                               const std::function<void()>& look, const PartPassOptions& options) {
    return vantor::passUnmatchedCards(files_, fd_.get(), reader_, field, folded, countLines, look, options);
}

ShownCard CardFile::Reader::lastCardShown() const {
    constexpr const char* where = "lastCardShown";
    if (fd_.get() < 0 || !reader_.lastCardOwnsLine()) throw Failure(FailureKind::FileCorrupted, where);
    // The bytes the card was read from, not the file's bytes at its offset
    // now: a program that rewrote the file in place since has put another
    // card there.
    std::string bytes = reader_.lastCardBytes();
    const std::vector<LineSpan> lines = splitLines(bytes);
    // Keeps the first line's text alone; bytes that split into no line give an empty text.
    bytes.resize(lines.empty() ? 0 : lines.front().textEnd);
    return ShownCard{std::move(bytes), reader_.crcBeforeLastCard(), reader_.lastCardBegin()};
}

}  // namespace vantor
