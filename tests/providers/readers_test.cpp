// Tolerant reading of provider replies and the completion of base addresses.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "providers/equinix.hpp"
#include "providers/hetzner.hpp"
#include "providers/ovh.hpp"
#include "providers/rest_common.hpp"
#include "providers/upcloud.hpp"
#include "providers/civo.hpp"

namespace ovt::providers {
namespace {

// Shorthand for Json::parse so each case below can be written as raw JSON text.
Json parse(std::string_view text) { return Json::parse(text); }

// The whole text must be a number: an explicit plus sign, an exponent and a leading or trailing
// dot are accepted.
TEST(TolerantReading, NumberTextsReadWholeAndFiniteOnly) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    // A blank on either side, a group separator, hex, a unit suffix, an empty text or a lone dot
    // is refused. Anything not finite is also refused, including 1e999, which overflows a double
    // to infinity.
    for (const Case& c : std::vector<Case>{{"40", 40.0}, {"1e3", 1000.0}, {"-2.5", -2.5}, {".5", 0.5}, {"5.", 5.0},
                                           {"+7", 7.0}, {" 40", {}}, {"40 ", {}}, {"1,5", {}}, {"1 000", {}},
                                           {"0x10", {}}, {"20GB", {}}, {"", {}}, {".", {}}, {"nan", {}}, {"NaN", {}},
                                           {"inf", {}}, {"-Infinity", {}}, {"1e999", {}}})
        EXPECT_EQ(read_number_text(c.text), c.value) << c.text;
}

// Every accepted text names the instant 1'700'000'000, written with Z, a compact offset or a colon
// offset.
TEST(TolerantReading, TimesNeedAZoneAndNoBlanks) {
    EXPECT_EQ(parse_time("2023-11-14T22:13:20Z"), 1'700'000'000);
    // +0200 puts local time two hours ahead, so 00:13:20 local on the following day is 22:13:20
    // UTC.
    EXPECT_EQ(parse_time("2023-11-15T00:13:20+0200"), 1'700'000'000);
    EXPECT_EQ(parse_time("2023-11-15T00:13:20+02:00"), 1'700'000'000);
    EXPECT_EQ(parse_time("2023-11-14T22:13:20.123456Z"), 1'700'000'000);
    // The .5 fraction still gives 1'700'000'000 and not ...001, so fractions are dropped, not
    // rounded.
    EXPECT_EQ(parse_time("2023-11-14T17:13:20.5-05:00"), 1'700'000'000);
    // Refused: blank text, a bare date, a time with no zone, a space in place of T, and a valid
    // stamp with a blank before or after it.
    for (std::string_view bad : {"", "   ", "2023-11-14", "2023-11-14T22:13:20", "2023-11-14 22:13:20",
                                 "2023-11-14T22:13:20Z ", " 2023-11-14T22:13:20Z", "yesterday"})
        EXPECT_FALSE(parse_time(bad)) << bad;
}

// Outer keys are looked up on the reply. Inner keys are looked up inside each outer value that is
// an object, and also on the reply itself.
TEST(TolerantReading, ExtractItemsTakesEachArrayOnce) {
    const KeyList outer{"instances", "result", "data"}, inner{"instances", "items"};
    // The ids are collected in the order extract_items yields items, so every expectation also
    // fixes that order.
    auto ids = [&](const Json& reply) {
        std::vector<std::string> out;
        for (const Json& item : extract_items(reply, outer, inner)) out.push_back(str_field(item, {"id"}));
        return out;
    };
    using V = std::vector<std::string>;
    // A reply that is itself an array is the item list.
    EXPECT_EQ(ids(parse(R"([{"id":"a"},{"id":"b"}])")), (V{"a", "b"}));
    EXPECT_EQ(ids(parse(R"({"instances":[{"id":"a"},{"id":"b"}]})")), (V{"a", "b"}));
    EXPECT_EQ(ids(parse(R"({"data":{"items":[{"id":"a"}]}})")), (V{"a"}));
    EXPECT_EQ(ids(parse(R"({"data":[{"id":"a"}]})")), (V{"a"}));
    // The object under "result" has no inner key and adds nothing. The top-level "items" is still
    // read, because inner keys are also tried on the reply.
    EXPECT_EQ(ids(parse(R"({"result":{"other":1},"items":[{"id":"a"}]})")), (V{"a"}));
    // The top-level array comes before the nested one, and both are taken.
    EXPECT_EQ(ids(parse(R"({"items":[{"id":"a"}],"data":{"items":[{"id":"b"}]}})")), (V{"a", "b"}));
    // A single object under an outer key counts as a one-item list.
    EXPECT_EQ(ids(parse(R"({"instances":{"id":"one"}})")), (V{"one"}));
    // Two different arrays with equal elements both count.
    EXPECT_EQ(ids(parse(R"({"instances":[{"id":"a"}],"items":[{"id":"a"}]})")), (V{"a", "a"}));
    // A null reply yields no items and does not throw.
    EXPECT_TRUE(ids(parse("null")).empty());
}

// str_field returns string members exactly as stored. str_path_field treats a blank string as
// absent, renders integers as text, and follows dotted paths.
TEST(TolerantReading, PlainAndDottedFieldsDifferOnBlanksAndIntegers) {
    const Json item = parse(R"({"blank":" ","int":42,"float":1.5,"empty":"","s":"x","flavor":{"name":"m1"},"str":"abc",
                                "size":"20GB","size2":40,"neg":-3})");
    EXPECT_EQ(str_field(item, {"blank"}), " ");
    EXPECT_EQ(str_path_field(item, {"blank"}), "");
    // str_field ignores integer members, so the key reads as empty.
    EXPECT_EQ(str_field(item, {"int"}), "");
    EXPECT_EQ(str_path_field(item, {"int"}), "42");
    EXPECT_EQ(str_path_field(item, {"neg"}), "-3");
    EXPECT_EQ(str_field(item, {"float"}), "");
    // Neither reader turns a floating-point member into text.
    EXPECT_EQ(str_path_field(item, {"float"}), "");
    // Keys are tried in order and the first non-empty string wins: "" is skipped, then the missing
    // key, then "s" gives "x".
    EXPECT_EQ(str_field(item, {"empty", "missing", "s"}), "x");
    EXPECT_EQ(str_path_field(item, {"flavor.name"}), "m1");
    // A path that passes through a string instead of an object reads as empty.
    EXPECT_EQ(str_path_field(item, {"str.name"}), "");
    // "20GB" fails the whole-number rule, so the next key is tried and its JSON number 40 is used.
    EXPECT_EQ(parse_f64(item, {"size", "size2"}), 40.0);
    EXPECT_EQ(parse_f64(parse(R"({"a":"1e3"})"), {"a"}), 1000.0);
    // Number texts inside members follow the same rules as read_number_text: no blanks and finite
    // only.
    EXPECT_FALSE(parse_f64(parse(R"({"a":" 5"})"), {"a"}));
    EXPECT_FALSE(parse_f64(parse(R"({"a":"nan"})"), {"a"}));
    // A digit key does not index into an array.
    EXPECT_EQ(str_field(parse(R"(["x"])"), {"0"}), "");
    // A member that is present but null is still found, which is not the same as missing.
    ASSERT_TRUE(value_by_path(parse(R"({"a":{"b":null}})"), "a.b"));
    // A numeric path segment does not step into an array.
    EXPECT_FALSE(value_by_path(parse(R"({"a":[{"b":1}]})"), "a.0.b"));
}

// items_member reads only the "items" member of an object. array_or_items also accepts a reply
// that is itself an array, and yields nothing when "items" is not an array.
TEST(TolerantReading, ListOpenersOfIonosAndOvh) {
    EXPECT_TRUE(items_member(parse(R"([1,2])")).empty());
    EXPECT_EQ(items_member(parse(R"({"items":[1,2]})")).size(), 2u);
    EXPECT_EQ(array_or_items(parse(R"([1,2])")).size(), 2u);
    EXPECT_EQ(array_or_items(parse(R"({"items":[1]})")).size(), 1u);
    EXPECT_TRUE(array_or_items(parse(R"({"items":{}})")).empty());
}

// next_page must be a JSON integer; null, the string "3" or a missing pagination block all mean
// there is no next page.
TEST(TolerantReading, HetznerPagesAndPrices) {
    using hetzner::HetznerScanner;
    EXPECT_FALSE(HetznerScanner::extract_next_page(parse(R"({"meta":{"pagination":{"next_page":null}}})")));
    EXPECT_EQ(HetznerScanner::extract_next_page(parse(R"({"meta":{"pagination":{"next_page":3}}})")), 3);
    EXPECT_FALSE(HetznerScanner::extract_next_page(parse(R"({"meta":{"pagination":{"next_page":"3"}}})")));
    EXPECT_FALSE(HetznerScanner::extract_next_page(parse(R"({})")));
    // Price entries are tried in order: "n/a" fails as a number text, so the second entry's "4.51"
    // is used.
    EXPECT_EQ(HetznerScanner::parse_server_monthly_cost(parse(
                  R"({"server_type":{"prices":[{"price_monthly":{"gross":"n/a"}},{"price_monthly":{"gross":"4.51"}}]}})")),
              4.51);
    // A numeric gross is not accepted, and "net" is not used as a fallback.
    EXPECT_FALSE(HetznerScanner::parse_server_monthly_cost(
        parse(R"({"server_type":{"prices":[{"price_monthly":{"gross":4.5,"net":"4.0"}}]}})")));
    EXPECT_FALSE(HetznerScanner::parse_server_monthly_cost(parse(R"({"server_type":{}})")));
}

// Project lists are found at the top level, under "data" or as a bare array. Ids come from "id",
// "uuid" or "project_id", and items with none of these are dropped.
TEST(TolerantReading, EquinixProjectIds) {
    using equinix::EquinixScanner;
    using V = std::vector<std::string>;
    EXPECT_EQ(EquinixScanner::parse_project_ids(parse(R"({"projects":[{"id":"p1"},{"id":"p2"}]})")), (V{"p1", "p2"}));
    EXPECT_EQ(EquinixScanner::parse_project_ids(parse(R"({"data":{"projects":[{"uuid":"u1"}]}})")), (V{"u1"}));
    EXPECT_EQ(EquinixScanner::parse_project_ids(parse(R"([{"project_id":"q"},{"name":"none"}])")), (V{"q"}));
}

// Whole values print without a decimal point, fractions print in shortest form, and large values
// print in full digits with no exponent.
TEST(TolerantReading, SizesPrintShortWithoutExponent) {
    EXPECT_EQ(size_text(20.0), "20");
    EXPECT_EQ(size_text(12.5), "12.5");
    EXPECT_EQ(size_text(2048.0), "2048");
    EXPECT_EQ(size_text(0.1), "0.1");
    EXPECT_EQ(size_text(1e18), "1000000000000000000");
}

// ---- The endpoint normalisation table.

class Endpoints : public ::testing::Test {
protected:
    // Each provider gets a known default base address, so the expected results below do not depend
    // on the built-in table.
    void SetUp() override {
        net::endpoints::set_override("civo", "https://civo.example");
        net::endpoints::set_override("upcloud", "https://upcloud.example");
        net::endpoints::set_override("equinix", "https://equinix.example");
        net::endpoints::set_override("ovh", "https://eu.ovh.example");
        net::endpoints::set_override("ovh_ca", "https://ca.ovh.example");
        net::endpoints::set_override("ovh_us", "https://us.ovh.example");
    }
    // The overrides are cleared so the next test starts from the unmodified table.
    void TearDown() override { net::endpoints::clear_overrides(); }
};

TEST_F(Endpoints, CommonRuleAddsSchemeDropsSlashesAndKeepsNamedVersions) {
    struct Case {
        std::string_view typed, civo;
    };
    for (const Case& c : std::vector<Case>{{"", "https://civo.example/v2"},
                                           {"   ", "https://civo.example/v2"},
                                           {"10.0.0.5:8443", "https://10.0.0.5:8443/v2"},
                                           {"http://10.0.0.5:8443///", "http://10.0.0.5:8443/v2"},
                                           {"https://10.0.0.5/v1/", "https://10.0.0.5/v1"},
                                           {"HTTPS://10.0.0.5", "https://HTTPS://10.0.0.5/v2"},
                                           {" https://10.0.0.5 ", "https://10.0.0.5/v2"}})
        EXPECT_EQ(civo::CivoScanner("t", c.typed).endpoint(), c.civo) << c.typed;
    EXPECT_EQ(upcloud::UpcloudScanner("u", "p", "https://10.0.0.5/1.2").endpoint(), "https://10.0.0.5/1.2");
    // An empty UpCloud entry takes the override and adds /1.3, while a typed /1.2 is kept as it
    // stands.
    EXPECT_EQ(upcloud::UpcloudScanner("u", "p", "").endpoint(), "https://upcloud.example/1.3");
    // An address that already holds the "/cloud/v" prefix keeps its own version instead of getting
    // the /cloud/v1 suffix.
    EXPECT_EQ(complete_endpoint("https://10.0.0.5/cloud/v2", "/cloud/v", "/cloud/v1"), "https://10.0.0.5/cloud/v2");
}

// Empty gives the default plus /metal/v1. A trailing slash is dropped, /v1 alone is kept, /metal
// gains /v1, and a bare host gains /metal/v1.
TEST_F(Endpoints, EquinixFourWayRule) {
    using equinix::EquinixScanner;
    EXPECT_EQ(EquinixScanner("t", "", "").endpoint(), "https://equinix.example/metal/v1");
    EXPECT_EQ(EquinixScanner::complete_endpoint("https://10.0.0.5/metal/v1/"), "https://10.0.0.5/metal/v1");
    EXPECT_EQ(EquinixScanner::complete_endpoint("https://10.0.0.5/v1"), "https://10.0.0.5/v1");
    EXPECT_EQ(EquinixScanner::complete_endpoint("https://10.0.0.5/metal"), "https://10.0.0.5/metal/v1");
    EXPECT_EQ(EquinixScanner::complete_endpoint("https://10.0.0.5"), "https://10.0.0.5/metal/v1");
}

// Region names are trimmed, matched without regard to case, and may carry an "ovh-" prefix. An
// unknown name such as eu-west is treated as a host name.
TEST_F(Endpoints, OvhRegionNamesAndAddresses) {
    auto ovh = [](std::string_view typed) { return ovh::OvhScanner("k", "s", "c", typed, "").endpoint(); };
    for (std::string_view eu : {"", "eu", " OVH-EU ", "Eu"}) EXPECT_EQ(ovh(eu), "https://eu.ovh.example/1.0") << eu;
    EXPECT_EQ(ovh("ca"), "https://ca.ovh.example/1.0");
    EXPECT_EQ(ovh("ovh-us"), "https://us.ovh.example/1.0");
    EXPECT_EQ(ovh("eu-west"), "https://eu-west/1.0");
    EXPECT_EQ(ovh("https://10.0.0.5/1.0"), "https://10.0.0.5/1.0");
    // Full addresses drop trailing slashes and end in exactly one /1.0.
    EXPECT_EQ(ovh("https://10.0.0.5/1.0/"), "https://10.0.0.5/1.0");
    EXPECT_EQ(ovh("https://10.0.0.5/"), "https://10.0.0.5/1.0");
}

TEST(Credentials, SecretsGoOnlyToHttpsOrLoopback) {
    EXPECT_TRUE(require_secure_url("https://api.example/v2", "Civo"));
    EXPECT_TRUE(require_secure_url("http://127.0.0.1:8080/v2", "Civo"));
    EXPECT_TRUE(require_secure_url("http://localhost/v2", "Civo"));
    EXPECT_TRUE(require_secure_url("http://[::1]:9/v2", "Civo"));
    auto refused = require_secure_url("http://10.0.0.5/v2", "Civo");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Civo API address must use https:// to carry credentials");
    EXPECT_FALSE(require_secure_url("http://127.0.0.1.evil.example/v2", "Civo"));
    EXPECT_FALSE(require_secure_url("http://user@127.0.0.1x/v2", "Civo"));
}

// Any valid JSON counts as parsed, including a bare number. text() returns string members
// untrimmed and "" for anything else, and text_or uses its fallback in the same cases.
TEST(Credentials, FieldsReadOnlyStringMembers) {
    CredentialFields object(R"({"token":" t ","endpoint":5})");
    EXPECT_TRUE(object.parsed());
    EXPECT_EQ(object.text("token"), " t ");
    EXPECT_EQ(object.text("endpoint"), "");
    EXPECT_EQ(object.text_or("missing", "eu"), "eu");
    EXPECT_EQ(object.text_or("endpoint", "eu"), "eu");
    CredentialFields number("12345");
    EXPECT_TRUE(number.parsed());
    EXPECT_EQ(number.text("token"), "");
    // A plain token with a newline is not JSON, so parsed() is false.
    EXPECT_FALSE(CredentialFields("tok-123\n").parsed());
}

}  // namespace
}  // namespace ovt::providers
