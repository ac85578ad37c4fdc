// A framed box in code page 437 line characters, as the pop-up, the main menu
// and the exit box draw it.
#pragma once

#include "console/console.h"

namespace vantor {

struct BoxLines {
    char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};
inline constexpr BoxLines singleLines{'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'};
inline constexpr BoxLines doubleSideLines{'\xD6', '\xB7', '\xD3', '\xBD', '\xC4', '\xBA'};
inline constexpr BoxLines doubleLines{'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'};

struct Box {
    int top, left, bottom, right;   // the rows and columns of the frame itself
    BoxLines lines;
    int foreground, background;     // of the frame, and of the inside when blanked
    bool blankInside = false;       // rows between the edges blanked from the left edge first
    bool shadow = false;            // dark grey blocks two columns right and one row below
};

// Every piece is placed with locate and written with printLine; the colours
// are left as the last piece set them.
void drawBox(Console& con, const Box& box);

}  // namespace vantor
