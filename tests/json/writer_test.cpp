/*
 * Tests the low-level writer pieces: number text, string escaping, and compact dumping of trees.
 * Every float string must equal `num::format_float` and parse back to the same double, and every
 * escaped string must parse again under `parse_strict`.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.hpp"
#include "util/numbers.hpp"

namespace ovt::json {
namespace {

TEST(Writer, FloatsInShortestRoundTripFormWithPointZero) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {12.0, "12.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {123456789012345680.0, "123456789012345680.0"},
        {1e16, "1e+16"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_float(out, c.v);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(out, num::format_float(c.v));
        // Non-finite cases are skipped, because "null" does not parse back to a double.
        if (std::isfinite(c.v)) {
            auto back = parse_strict(out);
            ASSERT_TRUE(back.has_value()) << out;
            EXPECT_EQ(back->get<double>(), c.v) << out;
        }
    }
}

TEST(Writer, EscapesStringsPerRfc8259AndKeepsUtf8) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"é中😀", "\"é中😀\""},
        {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
        {"cut\xE4\xB8", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_string(out, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(parse_strict(out).has_value()) << out;
    }
}

TEST(Writer, DumpCompactKeepsEachTreeOrderAndFloatForm) {
    // `ordered_json` keeps insertion order while `nlohmann::json` sorts its keys. Both keep the
    // ".0" float form and write NaN as null, and the largest uint64 is printed exactly.
    nlohmann::ordered_json o = {{"z", 1.0}, {"a", {1, -2, 2.5}}, {"m", nullptr}, {"n", std::nan("")}};
    EXPECT_EQ(dump_compact(o), R"({"z":1.0,"a":[1,-2,2.5],"m":null,"n":null})");
    nlohmann::json s = {{"z", 1.0}, {"a", {{"y", true}, {"b", "t"}}}, {"u", 18446744073709551615ull}};
    EXPECT_EQ(dump_compact(s), R"({"a":{"b":"t","y":true},"u":18446744073709551615,"z":1.0})");
    EXPECT_EQ(dump_compact(nlohmann::json::array()), "[]");
    EXPECT_EQ(dump_compact(nlohmann::json::object()), "{}");
}

}  // namespace
}  // namespace ovt::json
