// The error taxonomy, the bucket reader and the provider and account labels.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "governance/taxonomy.hpp"

namespace ovt::governance_helpers {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// Matching ignores ASCII case and takes the first group whose words occur, so "invalid" leads to
// config in a JSON message but to auth in "Invalid token". Text that matches no group, the empty
// string included, is unknown.
TEST(ErrorTaxonomy, FirstMatchingGroupWins) {
    const Cases cases{
        {"Connection timed out", "timeout"},
        {"Too Many Requests (status 429)", "rate_limit"},
        {"Invalid token", "auth"},
        {"Missing credentials", "auth"},
        {"dns error: failed to lookup address", "network"},
        {"HTTP 503 Service Unavailable", "service"},
        {"invalid JSON format in response", "config"},
        {"ThrottlingException: Rate exceeded", "rate_limit"},
        {"ACCESS DENIED", "auth"},
        {"Cannot connect to proxy endpoint 127.0.0.1:9", "network"},
        {"", "unknown"},
        {"boom", "unknown"},
        // Only ASCII letters fold: the Kelvin sign does not become "k".
        {"TO\xE2\x84\xAA" "EN", "unknown"},
        {"\xC3\xA9\xC3\xA9", "unknown"},
    };
    for (const auto& [text, category] : cases) EXPECT_EQ(classify_error_text_category(text), category) << text;
}

// Stored names are trimmed and have their case and hyphens folded before lookup. Unlisted names
// such as "tls" and "forbidden" become unknown, even where free-text classification might match
// them.
TEST(ErrorTaxonomy, StoredNamesNormaliseThroughTheSynonymTable) {
    const Cases cases{
        {"  Rate-Limit  ", "rate_limit"}, {"Too Many Requests", "rate_limit"}, {"Timed Out", "timeout"},
        {"HTTP-Error", "service"},        {"tls", "unknown"},                   {"", "unknown"},
        {"Authentication", "auth"},       {"invalid input", "config"},          {"forbidden", "unknown"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(normalize_governance_error_category_key(name), key) << name;
    EXPECT_EQ(error_category_label("rate_limit"), "Rate Limited");
    EXPECT_EQ(error_category_label("disk_full"), "Unknown");
    ASSERT_EQ(kErrorCategories.size(), 7u);
    EXPECT_EQ(kErrorCategories.front().key, "auth");
    EXPECT_EQ(kErrorCategories.back().key, "unknown");
}

// Counts are rounded (1.6 gives 2) and folded through the synonyms, so "throttle" and "rate_limit"
// add up to 3. String values, zero and negative counts are dropped, and unlisted names
// ("disk_full") go to unknown.
TEST(ErrorTaxonomy, BucketCountsReadPositiveNumbersOnly) {
    const auto meta = nlohmann::json::parse(R"({"scan_error_buckets": {
        "auth": 2, "Timeout": 1.6, "throttle": 1, "rate_limit": 2, "weird": "3", "network": -1, "config": 0,
        "disk_full": 4, "service": 0.4, "Provider": 2.5, "upstream": 18446744073709551615}})");
    const auto counts = parse_governance_error_bucket_counts(meta);
    EXPECT_EQ(counts, (std::unordered_map<std::string, std::int64_t>{
                          {"auth", 2},
                          {"timeout", 2},
                          {"rate_limit", 3},
                          {"unknown", 4},
                          // 3 (2.5 rounded away from zero) plus a huge count saturates.
                          {"service", std::numeric_limits<std::int64_t>::max()}}));
    // A bucket field that is not an object, a missing field, or meta that is not an object yields
    // no counts.
    for (const char* text : {R"({"scan_error_buckets": [1]})", R"({"other": 1})", "[]", "null"})
        EXPECT_TRUE(parse_governance_error_bucket_counts(nlohmann::json::parse(text)).empty()) << text;
}

// Known names map to fixed labels, a trailing parenthesised part is dropped, and underscores and
// hyphens split words that are then capitalised. Blank input gives "Unknown", but "--" gives an
// empty label; non-ASCII bytes are kept as they are.
TEST(GovernanceLabels, ProvidersAndAccounts) {
    const Cases providers{
        {"  aws ", "AWS"},
        {"Google Cloud", "GCP"},
        {"Tencent-Cloud", "Tencent Cloud"},
        {"alibaba_cloud", "Alibaba Cloud"},
        {"AWS (us-east-1)", "AWS"},
        {"(aws)", "(aws)"},
        {"oracle-cloud", "Oracle Cloud"},
        {"digital_ocean", "Digital Ocean"},
        {"DigitalOcean", "Digitalocean"},
        {"IBM Cloud", "Ibm Cloud"},
        {"", "Unknown"},
        {"   ", "Unknown"},
        {"--", ""},
        {"\xC3\xA9TAT", "\xC3\xA9tat"},
    };
    for (const auto& [name, label] : providers) EXPECT_EQ(normalize_governance_provider(name), label) << name;
    // Account labels are trimmed and each whitespace run becomes one space.
    EXPECT_EQ(normalize_governance_account_label("  aws:dev   Main \t"), "aws:dev Main");
    EXPECT_EQ(normalize_governance_account_label(" \t "), "");
}

}  // namespace
}  // namespace ovt::governance_helpers
