// The rows of a spreadsheet's CSV, as the collector's import reads them from
// a stream, and the header row the export writes and the import asks for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

constexpr std::string_view csvHeader = "Player,Maker,Year,Number,Condition,Value";

// RFC 4180 rows from a stream: fields split by commas, a field in double
// quotes may hold commas, line ends and doubled quotes; a row ends with CR LF
// or LF. A UTF-8 byte order mark at the start is skipped; empty lines are.
struct CsvRow {
    std::int64_t line = 0;   // where it began, 1 for the first line
    std::vector<std::string> fields;
    std::string problem;     // the row could not be read as CSV
};

class CsvReader {
public:
    explicit CsvReader(std::FILE* in) : in_(in) {
        if (peek() == 0xEF && fill(3) && buffer_.compare(position_, 3, "\xEF\xBB\xBF") == 0) position_ += 3;
    }

    // The error that ended the input early, or 0: what was read is then no
    // whole file.
    int readError() const { return readError_; }

    // The next row into `row`; false at the end of the input.
    bool next(CsvRow& row);

private:
    // After the opening quote, up to and past the closing one; false when the
    // input ends first.
    bool readQuoted(std::string& field);

    void skipRestOfLine();

    // At least `count` bytes unread, unless the input ends first.
    bool fill(std::size_t count);
    int peek() { return fill(1) ? static_cast<unsigned char>(buffer_[position_]) : -1; }
    int get() {
        const int c = peek();
        if (c >= 0) ++position_;
        return c;
    }

    std::FILE* in_;
    int readError_ = 0;
    std::string buffer_;
    std::size_t position_ = 0;
    bool ended_ = false;
    std::int64_t line_ = 1;
};

}  // namespace vantor
