/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions, and the output
 * forms built on it: UTF-8, plain ASCII and the terminal's alternate line-drawing set. A round
 * trip over the bytes proves that no two share a glyph, and tables of fixed pairs prove that each
 * checked glyph sits at the right byte. The functions are called directly and need no setup.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace vantor {
namespace {

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    // Byte 0 is left out because it shows as a blank, the same glyph as byte 32, and would fail
    // the test for distinct glyphs. It is checked by itself after the loop.
    for (int b = 1; b < 256; ++b) {
        char32_t glyph = cp437::toUnicode(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b << " shares its glyph";
        auto back = cp437::fromUnicode(glyph);
        ASSERT_TRUE(back.has_value()) << "byte " << b;
        EXPECT_EQ(*back, b);
    }
    EXPECT_EQ(cp437::toUnicode(0), U' ');
}

TEST(Cp437, GlyphsOfTheControlRangeAndTheHighHalf) {
    struct Case { int byte; char32_t glyph; };
    const Case cases[] = {
        {1, U'\u263A'},  {3, U'\u2665'},  {7, U'\u2022'},  {8, U'\u25D8'},  {10, U'\u25D9'},
        {13, U'\u266A'}, {16, U'\u25BA'}, {24, U'\u2191'}, {25, U'\u2193'}, {26, U'\u2192'},
        {27, U'\u2190'}, {31, U'\u25BC'}, {65, U'A'},      {127, U'\u2302'}, {128, U'\u00C7'},
        {130, U'\u00E9'}, {156, U'\u00A3'}, {158, U'\u20A7'}, {179, U'\u2502'}, {186, U'\u2551'},
        {196, U'\u2500'}, {205, U'\u2550'}, {214, U'\u2553'}, {219, U'\u2588'}, {225, U'\u00DF'},
        {227, U'\u03C0'}, {248, U'\u00B0'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(cp437::toUnicode(static_cast<std::uint8_t>(c.byte)), c.glyph) << c.byte;
}

// The shades, lines and blocks, every one: the boxes of every screen are
// drawn from them, so two that changed places would still come back.
TEST(Cp437, EveryLineAndBlockGlyph) {
    const char32_t glyphs[] = {
        U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',   // 176
        U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',   // 184
        U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',   // 192
        U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',   // 200
        U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',   // 208
        U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',   // 216
    };
    // The table index is the byte less 176, so the 48 entries cover bytes 176 to 223 without a
    // gap.
    for (int i = 0; i < 48; ++i) {
        const auto byte = static_cast<std::uint8_t>(176 + i);
        EXPECT_EQ(cp437::toUnicode(byte), glyphs[i]) << int(byte);
        EXPECT_EQ(cp437::fromUnicode(glyphs[i]), byte) << int(byte);
    }
}

TEST(Cp437, CharactersWithoutAByteAndLookAlikes) {
    EXPECT_FALSE(cp437::fromUnicode(U'\u20AC').has_value());   // euro
    EXPECT_FALSE(cp437::fromUnicode(U'\u00C0').has_value());   // A grave
    // Byte 128 exists, but its glyph is U+00C7. A code point from 128 up must not be taken as the
    // byte of the same value.
    EXPECT_FALSE(cp437::fromUnicode(U'\u0080').has_value());
    EXPECT_FALSE(cp437::fromUnicode(U'\U0001F600').has_value());
    // Two characters may lead to one byte: 225 comes back as sharp s, so a typed beta does not
    // survive a round trip.
    EXPECT_EQ(cp437::fromUnicode(U'\u03B2'), 225);             // beta typed for sharp s
    EXPECT_EQ(cp437::fromUnicode(U'\u2126'), 234);             // ohm sign for omega
    EXPECT_EQ(cp437::fromUnicode(U'\t'), 9);
    EXPECT_EQ(cp437::fromUnicode(U'~'), '~');
}

TEST(Cp437, Utf8Encoding) {
    struct Case { char32_t ch; std::string bytes; };
    // One character for each UTF-8 length, from one byte to four.
    const Case cases[] = {
        {U'A', "A"}, {U'\u00E9', "\xC3\xA9"}, {U'\u2550', "\xE2\x95\x90"}, {U'\U0001F600', "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        std::string out;
        cp437::appendUtf8(out, c.ch);
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(Cp437, WithoutUnicodeEveryByteHasAPrintableStandIn) {
    for (int b = 0; b < 256; ++b) {
        char c = cp437::asciiFallback(static_cast<std::uint8_t>(b));
        // Codes 32 to 126 are the printable ASCII range. A control code here could move the cursor
        // and spoil the screen layout.
        EXPECT_TRUE(c >= 32 && c < 127) << "byte " << b;
    }
    EXPECT_EQ(cp437::asciiFallback(130), 'e');
    EXPECT_EQ(cp437::asciiFallback(196), '-');
    EXPECT_EQ(cp437::asciiFallback(205), '=');
    EXPECT_EQ(cp437::asciiFallback(186), '|');
    EXPECT_EQ(cp437::asciiFallback(201), '+');
    EXPECT_EQ(cp437::asciiFallback(24), '^');
    EXPECT_EQ(cp437::asciiFallback(0), ' ');
}

TEST(Cp437, LineDrawingThroughTheAlternateSet) {
    struct Case { int byte; char key; };
    // Single, double and mixed lines share a key, as with the upper left corners 218, 201 and 214,
    // which all give l. The result 0 says that the byte has no key in this set, as for the letter
    // A.
    const Case cases[] = {
        {196, 'q'}, {205, 'q'}, {179, 'x'}, {186, 'x'}, {218, 'l'}, {201, 'l'}, {214, 'l'}, {191, 'k'},
        {183, 'k'}, {192, 'm'}, {211, 'm'}, {217, 'j'}, {189, 'j'}, {197, 'n'}, {219, '0'}, {176, 'a'},
        {65, 0},    {130, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cp437::acsKey(static_cast<std::uint8_t>(c.byte)), c.key) << c.byte;
}

}  // namespace
}  // namespace vantor
