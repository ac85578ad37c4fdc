/*
 * Turns an integer or a money amount into text laid out by a "#" picture. Both entry points reduce
 * their value to a sign and an unsigned count of ten-thousandths, then share one routine that
 * rounds to the picture's decimals and measures the columns needed. That measure picks the form:
 * right-aligned when it fits, led by "%" when up to four columns over, scientific beyond that.
 */
#include "operations/format_using.h"

#include <algorithm>
#include <string>

namespace vantor {

namespace {

using Wide = unsigned __int128;

// Every number is worked on as an exact magnitude counted in ten-thousandths:
// an int64 times 10^4 still fits 128 bits many times over.
constexpr int workScale = 4;

struct Picture {
    int positions = 0;        // P: every "#", "," and "$" before the point
    int decimals = 0;         // D
    bool point = false;
    bool separators = false;
    bool dollar = false;
};

Picture readPicture(std::string_view text) {
    Picture p;
    p.dollar = text.starts_with("$$");
    for (char c : text) {
        if (c == '.') {
            p.point = true;
        } else if (p.point) {
            if (c == '#') ++p.decimals;
        } else if (c == '#' || c == '$' || c == ',') {
            // A "," before the point is a column of its own as well as the switch for separators:
            // "##########,.##" has 11 positions and 2 decimals.
            ++p.positions;
            if (c == ',') p.separators = true;
        }
    }
    return p;
}

Wide powerOfTen(int e) {
    Wide result = 1;
    for (int i = 0; i < e; ++i) result *= 10;
    return result;
}

// The magnitude (at workScale) rounded half away from zero to a multiple of
// 10^position, returned as the count of those units.
Wide roundAt(Wide magnitude, int position) {
    const int shift = position + workScale;
    // At position -4 or lower nothing is rounded off and the count only gains zeros. Below this
    // line unit is at least 10, so unit / 2 is exact.
    if (shift <= 0) return magnitude * powerOfTen(-shift);
    const Wide unit = powerOfTen(shift);
    Wide units = magnitude / unit;
    if (magnitude % unit >= unit / 2) ++units;
    return units;
}

std::string digitsOf(Wide value) {
    if (value == 0) return "0";
    std::string text;
    while (value != 0) {
        text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(text.begin(), text.end());
    return text;
}

std::string withSeparators(const std::string& digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counted from the right: "1234567" gets commas where 6 and 3 digits remain. The test on i
        // keeps one off the front of "123456".
        if (i != 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string scientific(const Picture& pic, bool negative, Wide magnitude) {
    const int k = pic.positions - 1 - (pic.dollar ? 1 : 0);
    const int significant = k + pic.decimals;
    // Digits before the point of the exact magnitude (zero or less below one).
    const int before = static_cast<int>(digitsOf(magnitude).size()) - workScale;
    Wide rounded = roundAt(magnitude, before - significant);
    std::string digits = digitsOf(rounded);
    int roundedBefore = before;
    if (static_cast<int>(digits.size()) > significant) {  // 9.99.. carried to 10.0..
        ++roundedBefore;
        digits.resize(significant);
    }
    digits.insert(0, static_cast<std::size_t>(significant) - digits.size(), '0');
    // Through "##########,", k is 10 and 1234567890123 has 13 digits before the point, giving "%
    // 1234567890.E+03".
    const int exponent = roundedBefore - k;

    std::string text = "%";
    text += negative ? '-' : ' ';
    if (pic.dollar) text += '$';
    text += digits.substr(0, k);
    text += '.';
    text += digits.substr(k);
    text += 'E';
    text += exponent < 0 ? '-' : '+';
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    if (e.size() < 2) e.insert(0, 1, '0');
    return text + e;
}

std::string format(std::string_view picture, bool negative, Wide magnitude) {
    const Picture pic = readPicture(picture);
    // Rounding comes before the split so that a carry reaches the whole part: 999.995 at two
    // decimals becomes 1000.00.
    const Wide rounded = roundAt(magnitude, -pic.decimals);
    const Wide scale = powerOfTen(pic.decimals);
    const Wide whole = rounded / scale;
    const Wide fraction = rounded % scale;

    std::string digits = whole == 0 ? std::string() : digitsOf(whole);
    const int n = static_cast<int>(digits.size());
    // Must agree with what withSeparators inserts: 7 digits take 2 commas.
    const int separators = (pic.separators && n >= 1) ? (n - 1) / 3 : 0;
    const int needed = n + separators + (pic.dollar ? 1 : 0) + (negative ? 1 : 0);
    const int p = pic.positions;

    // With 11 positions and separators, 12345678901 needs 14 columns and gets "%"; 1234567890123
    // needs 17, over the limit of 15.
    if (needed > p + 4) return scientific(pic, negative, magnitude);

    std::string body;
    if (negative) body += '-';
    if (pic.dollar) body += '$';
    body += pic.separators ? withSeparators(digits) : digits;
    if (pic.point) {
        // digitsOf(0) is "0", which without decimals would make the unsigned padding count below
        // wrap around.
        std::string decimals = pic.decimals == 0 ? std::string() : digitsOf(fraction);
        decimals.insert(0, static_cast<std::size_t>(pic.decimals) - decimals.size(), '0');
        body += '.';
        body += decimals;
    }

    if (needed == p) return body;
    if (needed > p) return "%" + body;
    // Here needed is below p, so a blank is free for the "0" and the width stays the same.
    if (n == 0) {
        // The "0" takes the last of the padding blanks, after the sign and "$".
        const std::size_t sign = (negative ? 1 : 0) + (pic.dollar ? 1 : 0);
        body.insert(sign, 1, '0');
        return std::string(static_cast<std::size_t>(p - needed - 1), ' ') + body;
    }
    return std::string(static_cast<std::size_t>(p - needed), ' ') + body;
}

Wide magnitudeOf(std::int64_t value) {
    // Widened before negating, since the lowest int64 has no positive counterpart in 64 bits.
    const __int128 v = value;
    return static_cast<Wide>(v < 0 ? -v : v);
}

}  // namespace

std::string formatUsing(std::string_view picture, std::int64_t integer) {
    return format(picture, integer < 0, magnitudeOf(integer) * powerOfTen(workScale));
}

std::string formatUsing(std::string_view picture, Money amount) {
    // count() is taken as ten-thousandths already, so it is not scaled as an integer is.
    return format(picture, amount.count() < 0, magnitudeOf(amount.count()));
}

}  // namespace vantor
