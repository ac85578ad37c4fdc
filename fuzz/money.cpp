// Money at its limits. Input: two 64-bit counts and a double (24 bytes); any
// further bytes are read as text by parsePlainDecimal.
//
// Checked: addition is exact and fails with "Overflow" exactly when the
// 128-bit sum leaves the 64-bit range; fromDouble equals the x87-style
// reference (the product rounded to a 64-bit significand, then to an integer,
// ties to even) and fails exactly outside the range; formatMoney and
// parsePlainDecimal give back every amount; and parsePlainDecimal of any text
// agrees with a 128-bit reading of the plain-decimal grammar.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/money.h"
#include "common/failure.h"

using namespace vantor;

namespace {

static_assert(std::numeric_limits<long double>::digits == 64, "the reference needs an x87 long double");

constexpr __int128 lowest = std::numeric_limits<std::int64_t>::min();
constexpr __int128 highest = std::numeric_limits<std::int64_t>::max();

void check(bool ok) {
    if (!ok) std::abort();
}

template <typename F>
std::optional<Money> orOverflow(F&& f) {
    try {
        return f();
    } catch (const Failure& failure) {
        check(failure.kind() == FailureKind::Overflow);
        return std::nullopt;
    }
}

void checkAddition(std::int64_t a, std::int64_t b) {
    const __int128 sum = static_cast<__int128>(a) + b;
    const auto got = orOverflow([&] { return Money::fromCount(a) + Money::fromCount(b); });
    if (sum < lowest || sum > highest) check(!got);
    else check(got && got->count() == static_cast<std::int64_t>(sum));
}

void checkFromDouble(double value) {
    std::optional<__int128> want;
    if (std::isfinite(value)) {
        // One multiplication on a 64-bit significand, then to an integer.
        const volatile long double product = static_cast<long double>(value) * 10000.0L;
        const long double whole = std::nearbyintl(product);   // the default mode: to nearest, ties to even
        if (whole >= -0x1p63L && whole < 0x1p63L) want = static_cast<__int128>(whole);
    }
    const auto got = orOverflow([&] { return Money::fromDouble(value); });
    check(got.has_value() == want.has_value());
    if (got) check(got->count() == *want);
}

void checkRoundTrip(std::int64_t count) {
    const Money m = Money::fromCount(count);
    const std::string text = formatMoney(m);
    const auto back = parsePlainDecimal(text);
    check(back && *back == m);
    check(formatMoney(*back) == text);
}

// The plain-decimal grammar read into 128 bits; absent when the text is not
// plain, and a value outside the 64-bit range when it is plain but too large.
std::optional<__int128> plainReference(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    __int128 whole = 0;
    int digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits)
        if (whole <= highest) whole = whole * 10 + (t[i] - '0');
    int decimals = 0;
    __int128 fraction = 0;
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++decimals)
            if (decimals < 4) fraction = fraction * 10 + (t[i] - '0');
    }
    if (i != t.size() || digits + decimals == 0 || decimals > 4) return std::nullopt;
    for (int k = decimals; k < 4; ++k) fraction *= 10;
    const __int128 magnitude = whole > highest ? highest * 10000 + 10000 : whole * 10000 + fraction;
    return negative ? -magnitude : magnitude;
}

void checkPlainText(std::string_view text) {
    const auto want = plainReference(text);
    std::optional<Money> got;
    bool overflow = false;
    try {
        got = parsePlainDecimal(text);
    } catch (const Failure& f) {
        check(f.kind() == FailureKind::Overflow);
        overflow = true;
    }
    if (!want) {
        check(!got && !overflow);
    } else if (*want < lowest || *want > highest) {
        check(overflow);
    } else {
        check(got && got->count() == static_cast<std::int64_t>(*want));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return 0;
    std::int64_t a, b;
    double d;
    std::memcpy(&a, data, 8);
    std::memcpy(&b, data + 8, 8);
    std::memcpy(&d, data + 16, 8);

    checkAddition(a, b);
    checkAddition(a, -(b & 0xFFFF));   // near-cancelling sums too
    checkFromDouble(d);
    checkFromDouble(static_cast<double>(a) / 10000.0);   // values near the ends of the range
    checkRoundTrip(a);
    checkRoundTrip(b);
    checkPlainText(std::string_view(reinterpret_cast<const char*>(data + 24), size - 24));
    return 0;
}
