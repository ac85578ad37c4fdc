/*
 * Paints a box in layers: the optional blanking covers the left edge's column too, so the frame
 * has to follow it.
 */
#include "ui/box.h"

#include <string>

namespace vantor {

void drawBox(Console& con, const Box& box) {
    const BoxLines& lines = box.lines;
    const int width = box.right - box.left;
    con.setColor(box.foreground, box.background);
    if (box.blankInside) {
        for (int row = box.top + 1; row < box.bottom; ++row) {
            con.locate(row, box.left);
            con.printLine(std::string(width, '\0'));
        }
    }
    // Left 20 and right 60 give width 40: 39 line characters between two corners, 41 columns in
    // all.
    const std::string edge(width - 1, lines.horizontal);
    con.locate(box.top, box.left);
    con.printLine(lines.topLeft + edge + lines.topRight);
    for (int row = box.top + 1; row < box.bottom; ++row) {
        con.locate(row, box.left);
        con.printLine(std::string(1, lines.vertical));
        con.locate(row, box.right);
        con.printLine(std::string(1, lines.vertical));
    }
    con.locate(box.bottom, box.left);
    con.printLine(lines.bottomLeft + edge + lines.bottomRight);

    if (!box.shadow) return;
    con.setColor(8, 0);
    for (int row = box.top + 1; row <= box.bottom + 1; ++row) {
        con.locate(row, box.right + 1);
        con.printLine("\xDB\xDB");
    }
    // Columns 22 to 61 for that same box; the loop has already filled 61 and 62 on this row.
    con.locate(box.bottom + 1, box.left + 2);
    con.printLine(std::string(width, '\xDB'));
}

}  // namespace vantor
