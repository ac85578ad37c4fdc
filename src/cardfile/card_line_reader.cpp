#include "cardfile/card_line_reader.h"

#include <algorithm>
#include <cerrno>

#include "common/failure.h"

namespace vantor {

namespace {

constexpr std::size_t firstBufferBytes = 4 * 1024;

[[noreturn]] void pastEnd(const char* where) { throw Failure(FailureKind::InputPastEndOfFile, where); }

}  // namespace

void LineTracker::consume(unsigned char byte) {
    endedLine = false;
    lineEndTail = false;
    switch (byte) {
    case '\r':
        lineOfLast = line;
        if (state == State::AfterLoneLineFeed) {
            state = State::InLine;
        } else {
            endedLine = true;
            ++line;
            state = State::AfterLineEnd;
        }
        break;
    case '\n':
        if (state == State::AfterLineEnd) {
            lineOfLast = line - 1;
            lineEndTail = true;
            state = State::LineStart;
        } else {
            lineOfLast = line;
            state = State::AfterLoneLineFeed;
        }
        break;
    default:
        lineOfLast = line;
        state = State::InLine;
        break;
    }
}

std::string LineTracker::lineEndNeeded() const {
    if (atLineStart()) return {};
    // A carriage return right after a lone line feed stays inside the line,
    // so such a line needs a second one to end.
    return state == State::AfterLoneLineFeed ? "\r\r\n" : "\r\n";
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
}

int CardLineReader::peekByte() {
    if (files_ == nullptr) return -1;
    if (bufferPos_ == bufferEnd_) {
        if (eof_) return -1;
        // On a whole descriptor the buffer grows as reads fill it, so a small
        // file never costs a large buffer; a span gets its size at once.
        if (spanned_) {
            if (buffer_.size() != bufferBytes_) buffer_.resize(bufferBytes_);
        } else if (buffer_.size() < bufferBytes_ && (buffer_.empty() || bufferEnd_ == buffer_.size())) {
            buffer_.resize(std::min(bufferBytes_, std::max<std::size_t>(firstBufferBytes, 2 * buffer_.size())));
        }
        std::size_t wanted = std::min(bufferBytes_, buffer_.size());
        if (spanned_ && limit_ >= 0) {
            if (fileOffset_ >= limit_) {
                eof_ = true;
                end_ = End::Limit;
                return -1;
            }
            wanted = std::min(wanted, static_cast<std::size_t>(limit_ - fileOffset_));
        }
        const ssize_t got = spanned_ ? files_->pread(fd_, buffer_.data(), wanted, fileOffset_)
                                     : files_->read(fd_, buffer_.data(), wanted);
        bufferPos_ = bufferEnd_ = 0;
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
        bufferPos_ = bufferEnd_ = 0;
        return -1;
    }
    return byte;
}

int CardLineReader::nextByte() {
    const int byte = peekByte();
    if (byte < 0) return -1;
    ++bufferPos_;
    tracker_.consume(static_cast<unsigned char>(byte));
    return byte;
}

bool CardLineReader::atEnd() { return peekByte() < 0; }

std::string CardLineReader::readLine() {
    if (atEnd()) pastEnd("readLine");
    std::string line;
    for (;;) {
        const int byte = nextByte();
        if (byte < 0) break;
        if (tracker_.endedLine) {
            if (peekByte() == '\n') nextByte();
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
    if (byte == ',') {
        nextByte();
    } else if (byte == '\r') {
        nextByte();
        if (peekByte() == '\n') nextByte();
    }
}

std::string CardLineReader::readField(FieldKind kind) {
    int byte = peekByte();
    while (byte == ' ') {
        nextByte();
        byte = peekByte();
    }
    if (byte < 0) pastEnd("readCard");

    std::string field;
    if (kind == FieldKind::Text && byte == '"') {
        nextByte();
        for (;;) {
            byte = nextByte();
            if (byte < 0) return field;
            if (byte == '"') break;
            if (byte != 0) field.push_back(static_cast<char>(byte));
        }
        finishField();
        return field;
    }

    if (kind == FieldKind::Text) {
        for (;;) {
            byte = nextByte();
            if (byte < 0 || byte == ',') break;
            if (byte == '\r') {
                if (!tracker_.endedLine) continue;   // directly after a line feed of the field: dropped
                if (peekByte() == '\n') nextByte();
                break;
            }
            if (byte == '\n' || byte == 0) continue;
            field.push_back(static_cast<char>(byte));
        }
        const auto first = field.find_first_not_of(" \t");
        if (first == std::string::npos) return {};
        const auto last = field.find_last_not_of(' ');
        return field.substr(first, last - first + 1);
    }

    for (;;) {
        byte = peekByte();
        if (byte < 0) break;
        nextByte();
        if (byte == ',') break;
        if (byte == '\r') {
            if (peekByte() == '\n') nextByte();
            break;
        }
        if (byte == ' ') {
            finishField();
            break;
        }
        if (byte != 0) field.push_back(static_cast<char>(byte));
    }
    return field;
}

DataExtent dataExtentOf(std::string_view bytes) {
    const auto mark = bytes.find(static_cast<char>(endMark));
    if (mark == std::string_view::npos) return {bytes.size(), false, false};
    const std::string_view after = bytes.substr(mark + 1);
    const bool padding = after.find_first_not_of(static_cast<char>(endMark)) == std::string_view::npos ||
                         (after.size() < 128 && after.find_first_of("\r\n") == std::string_view::npos);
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
        line.end = at + 1 < data.size() && data[at + 1] == '\n' ? at + 2 : at + 1;
        if (line.end == at + 2) tracker.consume('\n');
        at = line.end - 1;
        lines.push_back(line);
        line = LineSpan{line.end, line.end, line.end};
    }
    if (line.begin < data.size()) lines.push_back(LineSpan{line.begin, data.size(), data.size()});
    return lines;
}

std::string_view CardLineReader::heldAtLineStart() const {
    if (files_ == nullptr || tracker_.state != LineTracker::State::LineStart || bufferPos_ >= bufferEnd_) return {};
    return std::string_view(buffer_.data() + bufferPos_, bufferEnd_ - bufferPos_);
}

void CardLineReader::takeCardLines(std::size_t bytes, std::int64_t lines) {
    cardBegin_ = offset();
    bufferPos_ += bytes;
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

RawCard CardLineReader::readRawCard() {
    cardBegin_ = offset();
    const std::int64_t firstLine = tracker_.line;
    const bool beganAtLineStart = tracker_.atLineStart();
    RawCard raw;
    raw.player = readField(FieldKind::Text);
    raw.maker = readField(FieldKind::Text);
    raw.year = readField(FieldKind::Number);
    raw.number = readField(FieldKind::Number);
    raw.condition = readField(FieldKind::Text);
    raw.value = readField(FieldKind::Number);
    cardFirstLine_ = firstLine;
    cardLastLine_ = tracker_.lineOfLast;
    cardEnd_ = offset();
    const bool endedWithLine = tracker_.atLineStart() || atEnd();
    cardOwnsLine_ = beganAtLineStart && endedWithLine && cardFirstLine_ == cardLastLine_;
    return raw;
}

}  // namespace vantor
