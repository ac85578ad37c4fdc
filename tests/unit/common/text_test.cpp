#include "common/text.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// The search's test: the text's letters a to z upper-cased, nothing else.
TEST(ContainsUpperCased, FindsTheTextWithItsLettersUpperCasedOnly) {
    struct Case {
        const char* text;
        const char* folded;
        bool found;
    };
    const Case cases[] = {
        {"Ann Abel", "ABEL", true},
        {"ann abel", "N A", true},
        {"Abel", "ABELS", false},
        {"Ab", "", true},
        {"\x82t\xe9", "\x82T", true},   // code page 437 letters stay as they are
        {"\x82t", "\x90T", false},      // é is not É
        {"aab", "AB", true},            // a second start after a partial match
        {"abab", "BAB", true},
        {"abc", "ABD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsUpperCased(c.text, c.folded), c.found) << c.text << " / " << c.folded;
        EXPECT_EQ(containsUpperCased(c.text, c.folded), upperCased(c.text).find(c.folded) != std::string::npos)
            << c.text;
    }
}

}  // namespace
}  // namespace vantor
