// The data file's line format, stated once. CardLineReader
// (card_line_reader.h) reads it byte by byte and is the reference; every
// faster reader gives what it gives or declines, and every writer writes
// what it reads back.
//
// Lines. A carriage return ends a line, and a line feed right after it
// belongs to that line end. A line feed that follows no ending carriage
// return (a lone line feed) stays in the line, and so does a carriage return
// right after such a line feed. A last line without a line end ends where
// the data ends. readLine drops every code 0.
//
// Cards. A card is six fields in the order player, maker, year, number,
// condition, value, read one after another with no regard to lines: a line
// with more than six fields shifts every later card, and one with fewer takes
// the rest from the next line. Blanks before a field are skipped; where the
// data ends before a field begins, the card is cut short ("Input past end of
// file"). Every code 0 in a field is dropped.
// - A text field (player, maker, condition) that begins with a quote runs to
//   the next quote (line ends included) or to the data's end; then blanks are
//   skipped, and a comma, or a carriage return (and a line feed right after
//   it), is taken.
// - Any other text field runs to a comma or a carriage return (a line feed
//   right after it is taken with it), its line feeds dropped; a carriage
//   return right after a line feed of this field is dropped with it. Blanks
//   and tabs before its text and blanks after it are cut off.
// - A number field (year, number, value) runs to a comma, a carriage return
//   (a line feed right after it is taken with it) or a blank, its line feeds
//   kept; after a blank, blanks are skipped and a comma or a line end is
//   taken as after a quote.
//
// The end mark. Reading stops at the first byte 26, wherever it stands. It
// is the file's end mark (DOS padding) when nothing follows it, only bytes
// 26, or fewer than endMarkReach bytes with no CR or LF among them
// (endMarkPadding); any other byte 26 lies inside the data, and a file that
// has one may be read but never written to: what follows it would be lost.
//
// The program's own lines (formatCardLine, formatEditedLine): the three texts
// quoted, the numbers bare, the fields split by commas, the line ended by CR
// LF; the edited form puts a blank before each number.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor {

inline constexpr char carriageReturn = '\r';
inline constexpr char lineFeed = '\n';
inline constexpr std::string_view cardLineEnd = "\r\n";   // what the program writes after each line
inline constexpr char fieldSeparator = ',';
inline constexpr char textQuote = '"';

// Ctrl-Z: the reader stops at the first one.
inline constexpr unsigned char endMark = 26;
// How many bytes without a line end may follow an end mark.
inline constexpr std::size_t endMarkReach = 128;

// The end-mark rule for what follows a file's first byte 26: `after` bytes,
// all of them bytes 26 or not, a CR or LF among them or not.
constexpr bool endMarkPadding(std::size_t after, bool only26, bool lineEnd) {
    return only26 || (after < endMarkReach && !lineEnd);
}

}  // namespace vantor
