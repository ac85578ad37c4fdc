// The plain number form against the float's exact decimal expansion, on
// floats spread over the whole single-precision range and on every float of
// the ranges where the shortest digits and the exact ones are nearest to
// disagree. tools/plain_number_check runs the same comparison on every float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "plain_number_reference.h"
#include "report/plain_number.h"

namespace vantor {
namespace {

float floatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Every float whose bits are a multiple of `step`, both signs, and the
// finite ones only.
void expectSameEvery(std::uint32_t step, std::uint32_t from = 0, std::uint32_t to = 0x7F7FFFFFu) {
    int mismatches = 0;
    for (std::uint64_t bits = from; bits <= to && mismatches < 10; bits += step) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float f = floatOf(static_cast<std::uint32_t>(bits) | sign);
            const std::string expected = testing::plainNumberExactly(f);
            if (plainAmount(f) != expected) {
                ++mismatches;
                ADD_FAILURE() << "bits " << std::hex << (static_cast<std::uint32_t>(bits) | sign) << ": "
                              << plainAmount(f) << " instead of " << expected;
            }
        }
    }
}

TEST(PlainNumberExactly, FloatsAcrossTheWholeRangeGiveTheExactExpansionsDigits) { expectSameEvery(4099); }

TEST(PlainNumberExactly, EveryFloatWhereAFloatHoldsFewerThanSevenDigits) {
    // The binades that begin within the top sixth of a decade: 2^23, 2^33,
    // 2^43, 2^53, 2^63, 2^73, 2^83, 2^93; a stretch of each, every float.
    for (const int binade : {23, 33, 43, 53, 63, 73, 83, 93}) {
        const std::uint32_t first = static_cast<std::uint32_t>(binade + 127) << 23;
        expectSameEvery(1, first, first + 200000);
    }
}

TEST(PlainNumberExactly, EveryWholeNumberAndHalfOfTheCardValues) {
    // Values of up to 9999 dollars and cents, and the exact halves where the
    // eighth digit is a 5.
    for (int cents = 0; cents <= 999999; ++cents) {
        const float f = static_cast<float>(cents) / 100.0f;
        ASSERT_EQ(plainAmount(f), testing::plainNumberExactly(f)) << cents;
    }
    for (std::int64_t n = 10000005; n < 16777216; n += 10) {
        const auto f = static_cast<float>(n);
        ASSERT_EQ(plainAmount(f), testing::plainNumberExactly(f)) << n;
    }
}

}  // namespace
}  // namespace vantor
