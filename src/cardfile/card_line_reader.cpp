#include "cardfile/card_line_reader.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>

#include "common/failure.h"

namespace vantor {

namespace {

// A small file is read whole by the first read all the same; a large one
// doubles the buffer on each read that fills it, up to its full size.
constexpr std::size_t firstBufferBytes = 512;

[[noreturn]] void pastEnd(const char* where) { throw Failure(FailureKind::InputPastEndOfFile, where); }

}  // namespace

Failure cardCutShort() { return Failure(FailureKind::InputPastEndOfFile, "readCard"); }

std::uint32_t crc32Of(std::string_view bytes, std::uint32_t before) {
    uLong crc = before;
    // zlib takes at most a uInt at a time.
    constexpr std::size_t step = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

void CardLineReader::crcUpTo(std::size_t position) {
    if (!tracked_ || position <= crcTo_) return;
    crc_ = crc32Of(std::string_view(buffer_.get() + crcTo_, position - crcTo_), crc_);
    crcTo_ = position;
}

void CardLineReader::cardBegins() {
    cardBegin_ = offset();
    cardCarry_.clear();
    cardFrom_ = bufferPos_;
    crcUpTo(bufferPos_);
    crcBeforeCard_ = crc_;
}

std::string lineEndBeforeAppend(std::string_view data) {
    LineTracker tracker;
    for (const char byte : data) tracker.consume(static_cast<unsigned char>(byte));
    if (tracker.atLineStart()) return {};
    const char last = data.back();
    if (tracker.state == LineTracker::State::AfterLoneLineFeed) {
        // A line end whose carriage return followed a lone line feed ended the
        // value field, though not the line.
        const bool fieldEnded = data.size() >= 2 && data[data.size() - 2] == carriageReturn;
        return fieldEnded ? std::string() : std::string(" \r\n");
    }
    if (last == fieldSeparator || (last == carriageReturn && tracker.state == LineTracker::State::InLine)) return {};
    return "\r\n";
}

CardLineReader::CardLineReader(FileSystem& files, int fd, const Span& span) : files_(&files), fd_(fd) {
    restart(span);
}

void CardLineReader::restart(const Span& span) {
    bufferPos_ = bufferEnd_ = 0;
    bufferBytes_ = span.bufferBytes == 0 ? 1 : span.bufferBytes;
    fileOffset_ = span.start;
    spanned_ = true;
    limit_ = span.limit;
    eof_ = false;
    end_ = End::None;
    tracker_ = LineTracker{};
    cardFirstLine_ = cardLastLine_ = 0;
    cardOwnsLine_ = false;
    capturing_ = false;
    cardCarry_.clear();
    cardFrom_ = cardTo_ = 0;
    crc_ = crcBeforeCard_ = 0;
    crcTo_ = 0;
}

void CardLineReader::resumeAt(off_t offset, const LineTracker& tracker, std::uint32_t crcBefore) {
    restart(Span{offset, -1, std::max(bufferBytes_, std::size_t{64 * 1024})});
    tracker_ = tracker;
    crc_ = crcBefore;
}

int CardLineReader::refillOrEnd() {
    if (files_ == nullptr) return -1;
    if (bufferPos_ == bufferEnd_) {
        // A card read across the buffer's end keeps the bytes it began with.
        if (capturing_ && cardFrom_ < bufferEnd_) {
            cardCarry_.append(buffer_.get() + cardFrom_, bufferEnd_ - cardFrom_);
            cardFrom_ = bufferEnd_;
        }
        crcUpTo(bufferEnd_);
        if (eof_) return -1;
        // On a whole descriptor the buffer grows as reads fill it, so a small
        // file never costs a large buffer; a span gets its size at once.
        // Nothing in the buffer is needed any more, so a new one need not
        // keep it.
        std::size_t size = bufferSize_;
        if (spanned_) {
            size = bufferBytes_;
        } else if (bufferSize_ < bufferBytes_ && (bufferSize_ == 0 || bufferEnd_ == bufferSize_)) {
            size = std::min(bufferBytes_, std::max<std::size_t>(firstBufferBytes, 2 * bufferSize_));
        }
        if (size != bufferSize_) {
            buffer_.reset(new char[size]);
            bufferSize_ = size;
        }
        std::size_t wanted = std::min(bufferBytes_, bufferSize_);
        if (spanned_ && limit_ >= 0) {
            if (fileOffset_ >= limit_) {
                eof_ = true;
                end_ = End::Limit;
                return -1;
            }
            wanted = std::min(wanted, static_cast<std::size_t>(limit_ - fileOffset_));
        }
        const ssize_t got = spanned_ ? files_->pread(fd_, buffer_.get(), wanted, fileOffset_)
                                     : files_->read(fd_, buffer_.get(), wanted);
        bufferPos_ = bufferEnd_ = 0;
        cardFrom_ = cardTo_ = crcTo_ = 0;
        if (got < 0) raiseSystemFailure(errno, "readLine");
        if (got == 0) {
            eof_ = true;
            end_ = End::File;
            return -1;
        }
        bufferEnd_ = static_cast<std::size_t>(got);
        fileOffset_ += got;
    }
    const auto byte = static_cast<unsigned char>(buffer_[bufferPos_]);
    if (byte == endMark) {
        eof_ = true;   // nothing after it is ever read
        end_ = End::Mark;
        fileOffset_ = offset();
        if (capturing_ && cardFrom_ < bufferPos_) cardCarry_.append(buffer_.get() + cardFrom_, bufferPos_ - cardFrom_);
        crcUpTo(bufferPos_);   // nothing after the mark is ever read
        bufferPos_ = bufferEnd_ = 0;
        cardFrom_ = cardTo_ = crcTo_ = 0;
        return -1;
    }
    return byte;
}

bool CardLineReader::atEnd() { return peekByte() < 0; }

// Appends to `text` the bytes held in the buffer from the reading position
// up to the first that is 0, CR, LF, 26, `stop` or `otherStop`, and takes
// them: bytes the loops below would each take in turn, and keep, as plain
// text, here taken in one go.
void CardLineReader::takeRun(std::string& text, char stop, char otherStop) {
    if (bufferPos_ >= bufferEnd_) return;
    const char* const begin = buffer_.get() + bufferPos_;
    const char* const end = buffer_.get() + bufferEnd_;
    const char* at = begin;
    for (; at < end; ++at) {
        const char c = *at;
        if (c == stop || c == otherStop || c == '\r' || c == '\n' || c == '\0' || c == static_cast<char>(endMark)) break;
    }
    if (at == begin) return;
    text.append(begin, at);
    bufferPos_ += static_cast<std::size_t>(at - begin);
    tracker_.consumePlain();
}

namespace {

// The first CR, LF or byte 26 in [from, to), or `to`: what the line reading
// meets between runs of bytes that all act alike.
const char* nextLineByte(const char* from, const char* to) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), mark = _mm_set1_epi8(static_cast<char>(endMark));
    for (; from + 16 <= to; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, mark))));
        if (hits != 0) return from + __builtin_ctz(hits);
    }
#endif
    for (; from < to; ++from) {
        if (*from == '\r' || *from == '\n' || *from == static_cast<char>(endMark)) return from;
    }
    return to;
}

}  // namespace

std::int64_t CardLineReader::countLines() {
    std::int64_t lines = 0;
    while (peekByte() >= 0) {
        const char* const start = buffer_.get() + bufferPos_;
        const char* const end = buffer_.get() + bufferEnd_;
        const char* at = start;
        while (at < end) {
            const char* const next = nextLineByte(at, end);
            if (next > at) tracker_.consumePlain();
            if (next == end || *next == static_cast<char>(endMark)) {
                at = next;
                break;
            }
            tracker_.consume(static_cast<unsigned char>(*next));
            if (tracker_.endedLine) ++lines;
            at = next + 1;
        }
        bufferPos_ += static_cast<std::size_t>(at - start);
    }
    // A last line without its end is read all the same.
    if (!tracker_.atLineStart()) ++lines;
    return lines;
}

std::string CardLineReader::readLine() {
    if (atEnd()) pastEnd("readLine");
    std::string line;
    for (;;) {
        takeRun(line, carriageReturn, carriageReturn);
        const int byte = nextByte();
        if (byte < 0) break;
        if (tracker_.endedLine) {
            if (peekByte() == lineFeed) nextByte();
            break;
        }
        // A line feed left over from a line end the reader stopped inside.
        if (byte == 0 || tracker_.lineEndTail) continue;
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

// After a closing quote or a blank: blanks, then a comma or a line end is
// taken; anything else begins the next field.
void CardLineReader::finishField() {
    while (peekByte() == ' ') nextByte();
    const int byte = peekByte();
    if (byte == fieldSeparator) {
        nextByte();
    } else if (byte == carriageReturn) {
        nextByte();
        if (peekByte() == lineFeed) nextByte();
    }
}

bool CardLineReader::readField(FieldKind kind, std::string& field) {
    int byte = peekByte();
    while (byte == ' ') {
        nextByte();
        byte = peekByte();
    }
    if (byte < 0) return false;

    field.clear();
    if (kind == FieldKind::Text && byte == textQuote) {
        nextByte();
        for (;;) {
            forgetIfUnkept(field);
            takeRun(field, textQuote, textQuote);
            byte = nextByte();
            if (byte < 0) return true;
            if (byte == textQuote) break;
            if (byte != 0) field.push_back(static_cast<char>(byte));
        }
        finishField();
        return true;
    }

    if (kind == FieldKind::Text) {
        // A carriage return directly after a line feed of this field is dropped
        // with it; one after a line feed of an earlier field (a number field
        // keeps its line feeds) ends this field, however the line reading sees it.
        bool afterFieldLineFeed = false;
        for (;;) {
            forgetIfUnkept(field);
            const std::size_t held = field.size();
            takeRun(field, fieldSeparator, fieldSeparator);
            if (field.size() != held) afterFieldLineFeed = false;
            byte = nextByte();
            if (byte < 0 || byte == fieldSeparator) break;
            if (byte == carriageReturn) {
                if (afterFieldLineFeed) {
                    afterFieldLineFeed = false;
                    continue;
                }
                if (peekByte() == lineFeed) nextByte();
                break;
            }
            afterFieldLineFeed = byte == lineFeed;
            if (byte == lineFeed || byte == 0) continue;
            field.push_back(static_cast<char>(byte));
        }
        const auto first = field.find_first_not_of(" \t");
        if (first == std::string::npos) {
            field.clear();
            return true;
        }
        field.erase(field.find_last_not_of(' ') + 1);
        field.erase(0, first);
        return true;
    }

    for (;;) {
        takeRun(field, fieldSeparator, ' ');
        byte = peekByte();
        if (byte < 0) break;
        nextByte();
        if (byte == fieldSeparator) break;
        if (byte == carriageReturn) {
            if (peekByte() == lineFeed) nextByte();
            break;
        }
        if (byte == ' ') {
            finishField();
            break;
        }
        if (byte != 0) field.push_back(static_cast<char>(byte));
    }
    return true;
}

DataExtent dataExtentOf(std::string_view bytes) {
    const auto mark = bytes.find(static_cast<char>(endMark));
    if (mark == std::string_view::npos) return {bytes.size(), false, false};
    const std::string_view after = bytes.substr(mark + 1);
    const bool padding = endMarkPadding(after.size(),
                                        after.find_first_not_of(static_cast<char>(endMark)) == std::string_view::npos,
                                        after.find_first_of("\r\n") != std::string_view::npos);
    return {mark, padding, !padding};
}

std::vector<LineSpan> splitLines(std::string_view data) {
    std::vector<LineSpan> lines;
    LineTracker tracker;
    LineSpan line;
    for (std::size_t at = 0; at < data.size(); ++at) {
        tracker.consume(static_cast<unsigned char>(data[at]));
        if (!tracker.endedLine) continue;
        line.textEnd = at;
        line.end = at + 1 < data.size() && data[at + 1] == lineFeed ? at + 2 : at + 1;
        if (line.end == at + 2) tracker.consume(lineFeed);
        at = line.end - 1;
        lines.push_back(line);
        line = LineSpan{line.end, line.end, line.end};
    }
    if (line.begin < data.size()) lines.push_back(LineSpan{line.begin, data.size(), data.size()});
    return lines;
}

std::string_view CardLineReader::heldAtLineStart() const {
    if (files_ == nullptr || tracker_.state != LineTracker::State::LineStart || bufferPos_ >= bufferEnd_) return {};
    return std::string_view(buffer_.get() + bufferPos_, bufferEnd_ - bufferPos_);
}

void CardLineReader::takeCardLines(std::size_t bytes, std::int64_t lines) {
    cardBegins();
    bufferPos_ += bytes;
    cardTo_ = bufferPos_;
    cardEnd_ = offset();
    const std::int64_t line = tracker_.line + lines - 1;
    tracker_.line = line + 1;
    tracker_.lineOfLast = line;
    tracker_.endedLine = false;
    tracker_.lineEndTail = true;
    tracker_.state = LineTracker::State::LineStart;
    cardFirstLine_ = cardLastLine_ = line;
    cardOwnsLine_ = true;
}

bool CardLineReader::readRawCard(RawCard& raw, bool keepTexts) {
    cardBegins();
    // Without its texts a card is not shown, so its bytes need not be kept:
    // a stray quote may make one the size of the file.
    capturing_ = keepTexts;
    keepTexts_ = keepTexts;
    struct KeepTextsAgain {
        bool& keep;
        ~KeepTextsAgain() { keep = true; }
    } again{keepTexts_};
    const std::int64_t firstLine = tracker_.line;
    const bool beganAtLineStart = tracker_.atLineStart();
    if (!readField(FieldKind::Text, raw.player) || !readField(FieldKind::Text, raw.maker) ||
        !readField(FieldKind::Number, raw.year) || !readField(FieldKind::Number, raw.number) ||
        !readField(FieldKind::Text, raw.condition) || !readField(FieldKind::Number, raw.value)) {
        capturing_ = false;
        cardTo_ = cardFrom_;
        return false;
    }
    cardFirstLine_ = firstLine;
    cardLastLine_ = tracker_.lineOfLast;
    cardEnd_ = offset();
    cardTo_ = bufferPos_;   // a refill by the look for the end carries the card's bytes
    const bool endedWithLine = tracker_.atLineStart() || atEnd();
    capturing_ = false;
    cardOwnsLine_ = beganAtLineStart && endedWithLine && cardFirstLine_ == cardLastLine_;
    return true;
}

void CardLineReader::forgetIfUnkept(std::string& field) {
    constexpr std::size_t kept = 4096;
    if (!keepTexts_ && field.size() > kept) field.clear();
}

std::string CardLineReader::lastCardBytes() const {
    std::string bytes = cardCarry_;
    if (cardTo_ > cardFrom_) bytes.append(buffer_.get() + cardFrom_, cardTo_ - cardFrom_);
    return bytes;
}

}  // namespace vantor
