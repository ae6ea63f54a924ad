/*
 * Tests parse_strict, a strict JSON reader that returns an nlohmann::json tree or an error message
 * ending in a line and column. It also tests parse_strict_detailed, which returns the same error
 * split into kind, message, line and column. Accepted texts are checked both by their compact dump
 * and by equality with nlohmann's own parser, and refused texts by exact message. Further tests
 * pin integer versus float typing, independence from the process locale, the nesting depth budget
 * and how columns are counted.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/writer.hpp"
#include "support/locale.hpp"

namespace ovt::json {
namespace {

struct Good {
    const char* text;
    const char* compact;  // dump_compact of the tree
};

TEST(ParseStrict, AcceptsRfc8259Texts) {
    const Good cases[] = {
        {"null", "null"},
        {" \t\r\n true \n", "true"},
        {"\"\"", "\"\""},
        {"0", "0"},
        {"-0", "0"},
        {"-0.0", "-0.0"},
        {"7.0", "7.0"},
        {"1E2", "100.0"},
        {"1e-2", "0.01"},
        {"2.5e+3", "2500.0"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, [3]], {\"a\": {}}]", "[1,[2,[3]],{\"a\":{}}]"},
        {"{\"b\":1,\"a\":2,\"\":3}", "{\"\":3,\"a\":2,\"b\":1}"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u00e9\u4e2d\ud83d\ude00")", "\"é中😀\""},
        {R"("one\ttwo \"three\" four\u00e9five")", R"("one\ttwo \"three\" fouréfive")"},
        {"\"é中😀\"", "\"é中😀\""},
        {R"("\u0000\u001F")", R"("\u0000\u001f")"},
        {"\"\x7f\"", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(dump_compact(*r), c.compact) << c.text;
        // Equality with nlohmann::json::parse shows that the tree matches the reference parser for
        // the same text.
        EXPECT_EQ(*r, nlohmann::json::parse(c.text)) << c.text;
    }
}

struct Bad {
    std::string text;
    const char* error;
};

TEST(ParseStrict, RefusesWithMessageAndPosition) {
    // Columns are 1-based bytes. "[1] x" fails at column 5, the x, and a duplicate key points at
    // the opening quote of the repeated key: column 8 in {"a":1,"a":2}. At end of input the column
    // is one past the last byte, so "   " gives column 4. Integers beyond uint64 or below int64
    // are out of range, as is 1e400. Surrogate errors point at the string's opening quote, and
    // invalid UTF-8 at the offending byte.
    const Bad cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 8"},
        {"{\"x\":{\"k\":1,\n \"k\":[]}}", "duplicate field `k` at line 2 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"[1,\n2", "EOF while parsing a list at line 2 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"nul1", "invalid literal at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 3"},
        {"1.e3", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"1e", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"[1e400]", "number out of range at line 1 column 2"},
        {"18446744073709551616", "number out of range at line 1 column 1"},
        {"-9223372036854775809", "number out of range at line 1 column 1"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 2"},
        {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
        {"\"\xC3\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"ok\xFF\"", "invalid UTF-8 in string at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(ParseStrict, KeepsIntegersApartFromFloats) {
    // Non-negative integers are typed unsigned and negative ones signed. Anything with a point or
    // an exponent is a float, so 18446744073709551616.0 is accepted where the bare integer would
    // be out of range, and 1e-400 quietly underflows to 0.0.
    auto v = parse_strict(
        R"([7, 7.0, -7, 1e2, 18446744073709551615, -9223372036854775808, 18446744073709551616.0, 1e-400])");
    ASSERT_TRUE(v.has_value()) << v.error();
    const auto& a = *v;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[0].get<std::uint64_t>(), 7u);
    EXPECT_TRUE(a[1].is_number_float());
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[2].get<std::int64_t>(), -7);
    EXPECT_TRUE(a[3].is_number_float());
    EXPECT_EQ(a[4].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(a[5].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(a[6].is_number_float());
    EXPECT_DOUBLE_EQ(a[6].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(a[7].is_number_float());
    EXPECT_EQ(a[7].get<double>(), 0.0);
}

// Numbers read and write the same whatever the process locale says.
TEST(ParseStrict, NumbersIgnoreTheProcessLocale) {
    // Switches the process to a locale with comma decimals; the test is skipped where none is
    // installed.
    const testing::CommaDecimalLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale is installed";
    auto v = parse_strict("[55.5, -2.5e-400, 4.9e-324, 1.25E3]");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ((*v)[0].get<double>(), 55.5);
    // -2.5e-400 underflows to negative zero, and the sign bit check proves the sign survives.
    EXPECT_EQ((*v)[1].get<double>(), 0.0);
    EXPECT_TRUE(std::signbit((*v)[1].get<double>()));
    EXPECT_GT((*v)[2].get<double>(), 0.0);
    // 4.9e-324 is the smallest subnormal, written in its shortest round-trip form 5e-324.
    EXPECT_EQ(dump_compact(*v), "[55.5,-0.0,5e-324,1250.0]");
}

// Gives a depth of exactly depth, with every bracket closed.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseStrict, DepthLimitRefusesTheLevelThatUsesUpTheBudget) {
    // One level short of the budget parses. The refusal at column 128 falls on the 128th '[', the
    // level that reaches the budget.
    EXPECT_TRUE(parse_strict(nested(kDepthBudget - 1)).has_value());
    auto r = parse_strict(nested(kDepthBudget));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < kDepthBudget; ++i) objects += "{\"a\":";
    auto o = parse_strict(objects);
    ASSERT_FALSE(o.has_value());
    // Each {"a": prefix is 5 bytes, so 127 of them fill 635 bytes and the refused '{' sits at
    // column 636.
    EXPECT_EQ(o.error(), "recursion limit exceeded at line 1 column 636");

    // Far deeper than any stack would take: still a clean error.
    EXPECT_FALSE(parse_strict(std::string(1'000'000, '[')).has_value());
}

TEST(ParseStrict, DetailedErrorsTellSyntaxFromData) {
    auto syntax = parse_strict_detailed("[1,");
    ASSERT_FALSE(syntax.has_value());
    // Running out of input is a Syntax error, and a duplicate key is a Data error.
    EXPECT_EQ(syntax.error().kind, ErrorKind::Syntax);
    auto dup = parse_strict_detailed("{\"a\":1,\"a\":1}");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().kind, ErrorKind::Data);
    // The detailed message has no position suffix; line and column are kept as separate fields.
    EXPECT_EQ(dup.error().message, "duplicate field `a`");
    EXPECT_EQ(dup.error().line, 1u);
    EXPECT_EQ(dup.error().column, 8u);
}

TEST(ParseStrict, ColumnsCountBytesAfterTheLastLineFeed) {
    auto r = parse_strict("{\r\n  \"é\": 1,\n  \"é\": 2\n}");
    ASSERT_FALSE(r.has_value());
    // Only \n starts a new line, so the \r\n ending counts as one break. Column 3 is the quote
    // after two spaces, and the key is reported as decoded UTF-8.
    EXPECT_EQ(r.error(), "duplicate field `é` at line 3 column 3");
}

}  // namespace
}  // namespace ovt::json
