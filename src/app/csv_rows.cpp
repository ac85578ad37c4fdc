/*
 * Splits a byte stream into CSV rows, reading ahead only as far as needed to tell CR LF from a
 * lone CR or to see a doubled quote. Everything goes through `fill`, which keeps the unread bytes
 * in one buffer, and `line_` moves on with each line feed consumed, also inside quotes.
 */
#include "app/csv_rows.h"

#include <cerrno>

namespace vantor {

bool CsvReader::next(CsvRow& row) {
    for (;;) {   // empty lines hold no row
        if (peek() == '\n') {
            get();
            ++line_;
        } else if (peek() == '\r' && fill(2) && buffer_[position_ + 1] == '\n') {
            position_ += 2;
            ++line_;
        } else {
            break;
        }
    }
    if (peek() < 0) return false;
    // A row starts with one empty field, so `back()` below always has something to return.
    row = CsvRow{line_, {std::string()}, {}};
    for (;;) {
        std::string& field = row.fields.back();
        // A quote opens a quoted field only at its very start; later in the field it is plain
        // text.
        if (field.empty() && peek() == '"') {
            get();
            if (!readQuoted(field)) {
                row.problem = "a field's opening double quote is never closed";
                return true;
            }
            const int after = peek();
            if (after != ',' && after != '\n' && after != '\r' && after >= 0) {
                row.problem = "text follows a field's closing double quote";
                skipRestOfLine();
                return true;
            }
            if (after == '\r' && !(fill(2) && buffer_[position_ + 1] == '\n')) {
                row.problem = "text follows a field's closing double quote";
                skipRestOfLine();
                return true;
            }
        }
        const int c = get();
        // A last row without a line end is still a row; the next call returns false.
        if (c < 0) return true;
        if (c == ',') {
            row.fields.emplace_back();
        } else if (c == '\n') {
            ++line_;
            return true;
        } else if (c == '\r' && peek() == '\n') {
            get();
            ++line_;
            return true;
        } else {
            field += static_cast<char>(c);
        }
    }
}

bool CsvReader::readQuoted(std::string& field) {
    for (;;) {
        const int c = get();
        if (c < 0) return false;
        if (c == '"') {
            if (peek() != '"') return true;
            get();
        }
        if (c == '\n') ++line_;
        field += static_cast<char>(c);
    }
}

void CsvReader::skipRestOfLine() {
    for (int c = get(); c >= 0; c = get()) {
        if (c == '\n') {
            ++line_;
            return;
        }
    }
}

bool CsvReader::fill(std::size_t count) {
    while (buffer_.size() - position_ < count && !ended_) {
        // Bytes already read are dropped only when more are needed, which keeps the buffer small
        // without a move for every byte.
        buffer_.erase(0, position_);
        position_ = 0;
        char chunk[64 * 1024];
        // Cleared first, so that a code left by an earlier call is not taken for this read's
        // error.
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, in_);
        if (got == 0) {
            ended_ = true;
            if (std::ferror(in_)) readError_ = errno != 0 ? errno : EIO;
        }
        buffer_.append(chunk, got);
    }
    return buffer_.size() - position_ >= count;
}

}  // namespace vantor
