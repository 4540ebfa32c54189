/*
 * Feeds byte strings to chess_text::quote and compares the whole result, then checks apart from
 * that comparison that each output byte is printable ASCII; quoteChar is held to the same escapes,
 * in single quotes.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/quoting.h"

namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string expected;
};

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, IsShortAndHoldsNoControlByte) {
    const std::string quoted = chess_text::quote(GetParam().input);
    EXPECT_EQ(quoted, GetParam().expected);
    for (const char c : quoted)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << static_cast<int>(static_cast<unsigned char>(c));
}

// The explicit length 7 keeps the NUL and the x behind it, where a plain literal would end at the
// NUL. Beyond 40 input bytes the dots stand outside the closing quote, so a cut text differs from
// one ending in dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    ::testing::Values(
        QuoteCase{"Plain", "e2-e4", "\"e2-e4\""}, QuoteCase{"Empty", "", "\"\""},
        QuoteCase{"NulKeepsWhatFollows", std::string("e2-e4\0x", 7), "\"e2-e4\\x00x\""},
        QuoteCase{"ControlAndHighBytes", "\x1b[2J\xc3\xa9", "\"\\x1b[2J\\xc3\\xa9\""},
        QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuoteCase{"FortyBytesWhole", std::string(40, 'x'), "\"" + std::string(40, 'x') + "\""},
        QuoteCase{"LongerIsCut", std::string(1 << 20, 'x'), "\"" + std::string(40, 'x') + "\"..."}),
    [](const ::testing::TestParamInfo<QuoteCase>& p) { return p.param.name; });

TEST(QuoteChar, EscapesLikeQuote) {
    EXPECT_EQ(chess_text::quoteChar('x'), "'x'");
    EXPECT_EQ(chess_text::quoteChar('\a'), "'\\x07'");
    EXPECT_EQ(chess_text::quoteChar('\''), "'\\''");
}

}  // namespace
