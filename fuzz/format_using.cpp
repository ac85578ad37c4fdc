// formatUsing on the four pictures with fuzzed integers and Money amounts.
// Input: one byte choosing the picture and the kind of number, then eight
// bytes of the number.
//
// Checked against a plain 128-bit model of the picture rules: the fixed form
// is exactly the field's width, the "%" form one to four characters longer,
// and both show the number rounded half away from zero to the picture's
// decimals, with its separators; the scientific form has its fixed shape and
// shows the number to the picture's significant digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cardfile/money.h"
#include "operations/format_using.h"

using namespace vantor;

namespace {

using Wide = unsigned __int128;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Picture {
    std::string_view text;
    int positions, decimals;
    bool dollar;
};

constexpr Picture pictures[] = {
    {"##########,", 11, 0, false},
    {"#############,.##", 14, 2, false},
    {"$$#############,.##", 16, 2, true},
    {"##########,.##", 11, 2, false},
};

Wide power(int e) {
    Wide r = 1;
    while (e-- > 0) r *= 10;
    return r;
}

std::string digits(Wide v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

std::string grouped(const std::string& d) {
    std::string s;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i != 0 && (d.size() - i) % 3 == 0) s.push_back(',');
        s.push_back(d[i]);
    }
    return s;
}

// The text the picture rules give for a magnitude counted in ten-thousandths.
std::string expected(const Picture& p, bool negative, Wide magnitude) {
    const Wide unit = power(4 - p.decimals);
    const Wide rounded = (magnitude + unit / 2) / unit;   // in units of 10^-D
    const Wide whole = rounded / power(p.decimals);
    const std::string fraction = digits(rounded % power(p.decimals) + power(p.decimals)).substr(1);
    const int n = whole == 0 ? 0 : static_cast<int>(digits(whole).size());
    const int separators = n >= 1 ? (n - 1) / 3 : 0;
    const int needed = n + separators + (p.dollar ? 1 : 0) + (negative ? 1 : 0);
    const std::string point = p.decimals > 0 ? "." + fraction : "";
    const std::string sign = std::string(negative ? "-" : "") + (p.dollar ? "$" : "");
    const std::string body = sign + (n > 0 ? grouped(digits(whole)) : "") + point;

    if (needed < p.positions) {
        if (n == 0) return std::string(static_cast<std::size_t>(p.positions - needed - 1), ' ') + sign + "0" + point;
        return std::string(static_cast<std::size_t>(p.positions - needed), ' ') + body;
    }
    if (needed == p.positions) return body;
    if (needed <= p.positions + 4) return "%" + body;

    const int k = p.positions - 1 - (p.dollar ? 1 : 0);
    const int significant = k + p.decimals;
    int length = static_cast<int>(digits(magnitude).size());
    Wide kept = magnitude;
    if (length > significant) {
        const Wide drop = power(length - significant);
        kept = (magnitude + drop / 2) / drop;
        if (kept == power(significant)) {
            kept /= 10;
            ++length;
        }
    }
    const std::string d = digits(kept);
    const int exponent = length - 4 - k;
    const std::string e = digits(static_cast<Wide>(exponent < 0 ? -exponent : exponent));
    return std::string("%") + (negative ? "-" : " ") + (p.dollar ? "$" : "") + d.substr(0, k) + "." +
           d.substr(k) + "E" + (exponent < 0 ? "-" : "+") + (e.size() < 2 ? "0" + e : e);
}

Wide magnitudeOf(std::int64_t v) {
    return v < 0 ? Wide(0) - static_cast<Wide>(static_cast<__int128>(v)) : static_cast<Wide>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const Picture& picture = pictures[data[0] % 4];
    std::int64_t value;
    std::memcpy(&value, data + 1, sizeof value);
    const int width = picture.positions + (picture.decimals > 0 ? 1 + picture.decimals : 0);

    std::string text, want;
    switch ((data[0] >> 2) % 3) {
    case 0:   // a 16-bit count or year, as the screens have them
        value = static_cast<std::int16_t>(value);
        [[fallthrough]];
    case 1:
        text = formatUsing(picture.text, value);
        want = expected(picture, value < 0, magnitudeOf(value) * 10000);
        break;
    default:
        text = formatUsing(picture.text, Money::fromCount(value));
        want = expected(picture, value < 0, magnitudeOf(value));
        break;
    }
    check(text == want);
    check(text[0] == '%' ? text.size() > static_cast<std::size_t>(width) : text.size() == static_cast<std::size_t>(width));
    return 0;
}
