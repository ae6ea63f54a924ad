#include "model/wire/queries.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ovt::wire {
namespace {

std::string refused(std::string_view reason) { return "Failed to deserialize query string: " + std::string(reason); }

TEST(QueryReader, ReadsEachKindOfMember) {
    EXPECT_EQ(read_query<ApiListQuery>("").value(), ApiListQuery{});

    auto q = read_query<ApiListQuery>("status=open&format=csv&cursor=&limit=%2B25&page=-3&envelope=true");
    ASSERT_TRUE(q.has_value()) << q.error().text;
    EXPECT_EQ(*q, (ApiListQuery{"open", "csv", "", 25, -3, true}));

    // Decoding: "+" is a blank, escapes are bytes of UTF-8, a malformed escape stays.
    auto k = read_query<ApiKubeconfigQuery>("path=%2Fhome%2Fa+b%2F.kube%2Fconfig&context=caf%C3%A9%zz");
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->path, "/home/a b/.kube/config");
    EXPECT_EQ(k->context, "caf\xC3\xA9%zz");

    // Unknown keys, also capitalised ones, are skipped; so are empty pieces.
    auto h = read_query<ApiHistoryQuery>("Limit=x&&limit=7&foo=1&foo=2&status");
    ASSERT_TRUE(h.has_value()) << h.error().text;
    EXPECT_EQ(*h, (ApiHistoryQuery{"", std::nullopt, 7, std::nullopt}));

    EXPECT_EQ(read_query<ApiGovernanceQuery>("window_days=-7")->window_days, -7);
    EXPECT_EQ(read_query<ApiAiRuntimeQuery>("include_recommendations=false")->include_recommendations, false);
    EXPECT_EQ(read_query<ApiEventQuery>("limit=18446744073709551615")->limit, 18446744073709551615ull);
    EXPECT_EQ(read_query<ApiK8sReportQuery>("window_days=-9223372036854775808")->window_days, INT64_MIN);
}

TEST(QueryReader, RefusesValuesThatDoNotRead) {
    struct Case {
        const char* query;
        const char* reason;
    } cases[] = {
        {"limit=+25", "invalid digit found in string"},  // "+" decodes to a blank
        {"limit=-1", "invalid digit found in string"},
        {"limit=2.5", "invalid digit found in string"},
        {"limit=", "cannot parse integer from empty string"},
        {"limit=%2B", "invalid digit found in string"},
        {"limit=18446744073709551616", "number too large to fit in target type"},
        {"page=-9223372036854775809", "number too small to fit in target type"},
        {"page=9223372036854775808", "number too large to fit in target type"},
        {"page=-", "invalid digit found in string"},
        {"page=1e3", "invalid digit found in string"},
        {"envelope=TRUE", "provided string was not `true` or `false`"},
        {"envelope=1", "provided string was not `true` or `false`"},
        {"envelope", "provided string was not `true` or `false`"},
        {"limit=5&limit=6", "duplicate field `limit`"},
        {"cursor=a&cursor=a", "duplicate field `cursor`"},
        // The first failing pair decides.
        {"envelope=yes&limit=x", "provided string was not `true` or `false`"},
    };
    for (const auto& c : cases) {
        auto r = read_query<ApiListQuery>(c.query);
        ASSERT_FALSE(r.has_value()) << c.query;
        EXPECT_EQ(r.error(), (QueryRefusal{400, refused(c.reason)})) << c.query;
    }
}

TEST(PageMeta, IsWrittenWithMembersByName) {
    EXPECT_EQ(json::write_sorted_text(ApiPageMeta{50, std::nullopt, false}),
              R"({"has_more":false,"limit":50,"next_cursor":null})");
    EXPECT_EQ(json::dump_compact(json::write_sorted_value(ApiPageMeta{50, "100", true})),
              R"({"has_more":true,"limit":50,"next_cursor":"100"})");
}

}  // namespace
}  // namespace ovt::wire
