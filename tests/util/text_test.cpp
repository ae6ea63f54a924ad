/*
 * Checks the text, number and time helpers on edge cases: Unicode white space and case, code-point
 * counting, percent escapes, shortest float text and UTC time parsing.
 */
#include <gtest/gtest.h>

#include "util/numbers.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(text::trim("\t a b \n"), "a b");
    EXPECT_EQ(text::trim("\u3000x\u00A0"), "x");
    EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");  // zero-width space is not white space
    EXPECT_EQ(text::trim("   "), "");
    EXPECT_EQ(text::trim(""), "");
}

TEST(Text, CharactersAreScalarValues) {
    // "é" is two bytes but one scalar value, so the count is 5.
    EXPECT_EQ(text::char_count("héllo"), 5u);
    EXPECT_EQ(text::take_chars("数据库连接", 2), "数据");
    EXPECT_EQ(text::last_chars("数据库连接", 2), "连接");
    EXPECT_EQ(text::take_chars("ab", 5), "ab");
    // A lone lead byte with no continuation byte is invalid.
    EXPECT_FALSE(text::is_valid_utf8("\xC3"));
    EXPECT_TRUE(text::is_valid_utf8("\xEF\xBF\xBD ok"));
}

TEST(Text, CaseMapping) {
    // ascii_lower changes only A to Z, while to_lower also maps À.
    EXPECT_EQ(text::ascii_lower("ÀBC"), "Àbc");
    EXPECT_EQ(text::to_lower("ÀBC"), "àbc");
    // Full case mapping can lengthen text: one ß becomes two letters.
    EXPECT_EQ(text::to_upper("ß"), "SS");
    EXPECT_TRUE(text::iequals_ascii("Ec2 InStance", "EC2 Instance"));
    EXPECT_FALSE(text::iequals_ascii("é", "É"));
}

TEST(Text, SplitWhitespaceDropsEmptyPieces) {
    EXPECT_EQ(text::split_whitespace("  a\t\nb  c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(text::split_whitespace(" \t ").empty());
}

TEST(Text, PercentDecoding) {
    EXPECT_EQ(text::percent_decode("a%2Fb%20c"), "a/b c");
    EXPECT_EQ(text::percent_decode("%E6%95%B0"), "数");
    EXPECT_EQ(text::percent_decode("50%"), "50%");      // malformed escapes stay as written
    EXPECT_EQ(text::percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(text::percent_decode("a+b"), "a+b");
    // With the flag set, + becomes a space while %2B still yields a literal plus.
    EXPECT_EQ(text::percent_decode("a+b%2B", true), "a b+");
}

TEST(Numbers, ShortestRoundTripFloats) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{12.0, "12.0"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {1e21, "1e+21"}, {2.5e-7, "2.5e-07"}, {123.456, "123.456"}};
    for (const auto& c : cases) EXPECT_EQ(num::format_float(c.v), c.text) << c.v;
    // Infinity has no JSON number form, so it formats as "null".
    EXPECT_EQ(num::format_float(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(num::parse_i64("12"), 12);
    // Trailing white space makes the parse fail rather than being ignored.
    EXPECT_FALSE(num::parse_i64("12 "));
}

TEST(Time, FormatsAndParses) {
    EXPECT_EQ(timefmt::format_utc(1772352902, "%Y-%m-%d %H:%M:%S"), "2026-03-01 08:15:02");
    EXPECT_EQ(timefmt::rfc3339(1772352902), "2026-03-01T08:15:02Z");
    EXPECT_EQ(timefmt::rfc1123(1772352902), "Sun, 01 Mar 2026 08:15:02 GMT");
    EXPECT_EQ(timefmt::parse_rfc3339("2026-03-01T08:15:02Z"), 1772352902);
    // Fractional seconds are dropped, giving the same whole second.
    EXPECT_EQ(timefmt::parse_rfc3339("2026-03-01T08:15:02.750Z"), 1772352902);
    // The +02:00 offset is subtracted, so 10:15 at that offset is the same UTC instant as above.
    EXPECT_EQ(timefmt::parse_rfc3339("2026-03-01T10:15:02+02:00"), 1772352902);
    EXPECT_EQ(timefmt::parse_rfc1123("Sun, 01 Mar 2026 08:15:02 GMT"), 1772352902);
    EXPECT_FALSE(timefmt::parse_rfc3339("yesterday"));
}

}  // namespace
}  // namespace ovt
