/*
 * Converts between code page 437 bytes and Unicode, and finds substitutes for terminals that lack
 * it. Two glyph tables, for bytes 0..31 and 128..255, drive toUnicode directly. The same tables,
 * together with a list of look-alike characters, fill one sorted reverse table that fromUnicode
 * searches, so a glyph changed in them changes both directions. appendUtf8 encodes a character
 * such as toUnicode returns, while acsKey and asciiFallback work from the byte alone. The tables
 * are constant, so calls share no changing state and need no order.
 */
#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantor::cp437 {
namespace {

// Bytes 0..31 and 128..255; 32..127 are ASCII except 127.
constexpr std::array<char16_t, 32> lowGlyphs = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// Indexed by byte - 128, so position is meaning: 0xC4 is index 68 and gives U+2500.
constexpr std::array<char16_t, 128> highGlyphs = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// Characters that are not the glyph of a byte but are commonly typed for it.
constexpr std::pair<char16_t, std::uint8_t> lookAlikes[] = {
    {u'\u03B2', 0xE1},  // beta for sharp s
    {u'\u03BC', 0xE6},  // mu for micro
    {u'\u2126', 0xEA},  // ohm for omega
    {u'\u2205', 0xED},  // empty set for phi
    {u'\u2208', 0xEE},  // element-of for epsilon
    {u'\u2211', 0xE4},  // n-ary sum for sigma
};

struct ReverseTable {
    // 31 low glyphs, the house and 128 high glyphs make 160. The constructor must write no more
    // than that plus the look-alikes, or it runs past the end.
    std::array<std::pair<char16_t, std::uint8_t>, 160 + std::size(lookAlikes)> entries{};
    constexpr ReverseTable() {
        std::size_t n = 0;
        // Starts at 1 because byte 0 shows as a space, and a space must come back as byte 32.
        for (int b = 1; b < 32; ++b) entries[n++] = {lowGlyphs[b], static_cast<std::uint8_t>(b)};
        entries[n++] = {u'\u2302', 127};
        for (int b = 0; b < 128; ++b) entries[n++] = {highGlyphs[b], static_cast<std::uint8_t>(128 + b)};
        for (auto entry : lookAlikes) entries[n++] = entry;
        // fromUnicode's binary search depends on this order. Pairs compare by character first, so
        // the byte would matter only between equal characters.
        std::sort(entries.begin(), entries.end());
    }
};

const ReverseTable reverse;

}  // namespace

char32_t toUnicode(std::uint8_t byte) {
    if (byte < 32) return lowGlyphs[byte];
    if (byte == 127) return U'\u2302';
    if (byte < 128) return byte;
    return highGlyphs[byte - 128];
}

std::optional<std::uint8_t> fromUnicode(char32_t ch) {
    // Answered before the table is consulted, so U+0007 and the bullet U+2022 both give byte 7.
    // The result alone does not tell a control code from its glyph.
    if (ch < 128) return static_cast<std::uint8_t>(ch);
    // Must come before the narrowing below: U+1263A would be cut to U+263A and wrongly match byte
    // 1.
    if (ch > 0xFFFF) return std::nullopt;
    auto key = static_cast<char16_t>(ch);
    auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(), key,
                               [](const auto& entry, char16_t k) { return entry.first < k; });
    // lower_bound stops at the first entry not below the key, which may be a different character.
    // U+0080, for one, lands on a larger entry and is turned down here.
    if (it == reverse.entries.end() || it->first != key) return std::nullopt;
    return it->second;
}

// The lead byte carries the length and the top bits, and each following byte carries six more.
// U+2588 becomes E2 96 88. Glyphs from toUnicode all lie below U+10000, so they take at most three
// bytes.
void appendUtf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// Double and mixed single/double lines fold onto the single-line shape, so 0xC9, 0xD5 and 0xD6 all
// give the same corner as 0xDA. Bytes without a counterpart, such as the half blocks 0xDC..0xDF,
// give 0, which is never a key here.
char acsKey(std::uint8_t byte) {
    switch (byte) {
    case 0xC4: case 0xCD: return 'q';                          // horizontal
    case 0xB3: case 0xBA: return 'x';                          // vertical
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';    // top left
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';    // top right
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';    // bottom left
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';    // bottom right
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';    // tee pointing right
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';    // tee pointing left
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';    // tee pointing down
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';    // tee pointing up
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';    // cross
    case 0xB0: case 0xB1: case 0xB2: return 'a';               // shades
    case 0xDB: return '0';                                     // full block
    case 0x04: return '`';                                     // diamond
    case 0xF8: return 'f';                                     // degree
    case 0xF1: return 'g';                                     // plus/minus
    case 0xF9: case 0xFA: return '~';                          // bullet
    case 0x1B: return ',';                                     // arrows
    case 0x1A: return '+';
    case 0x19: return '.';
    case 0x18: return '-';
    case 0xF3: return 'y';                                     // less or equal
    case 0xF2: return 'z';                                     // greater or equal
    case 0xE3: return '{';                                     // pi
    case 0x9C: return '}';                                     // pound sign
    default: return 0;
    }
}

char asciiFallback(std::uint8_t byte) {
    // One character per byte 0..31, plus the terminating null that makes 33.
    static constexpr char low[33] = " @@*****#o#mfdd*><|!PS_|^v><L-^v";
    // The eight pieces join into one string, so each must hold exactly 16 characters. A short row
    // would shift every later one and still compile, with nulls filling the end.
    static constexpr char high[129] =
        "CueaaaaceeeiiiAA"   // 0x80
        "EaAooouuyOUcLYPf"   // 0x90
        "aiounNao?--%%!<>"   // 0xA0
        ".:#|++++++|+++++"   // 0xB0
        "++++-++++++++=++"   // 0xC0
        "+++++++++++#####"   // 0xD0
        "aBGpSsutFOOd8fen"   // 0xE0
        "=+><()/~o..vn2# ";  // 0xF0
    if (byte < 32) return low[byte];
    if (byte == 127) return '^';
    if (byte < 128) return static_cast<char>(byte);
    // For example, 0xCD is index 77, the 14th character of the 0xC0 row, and gives '='.
    return high[byte - 128];
}

}  // namespace vantor::cp437
