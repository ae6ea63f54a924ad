#include "model/finding_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovt::models {
namespace {

constexpr const char* kFinding =
    R"({"id":"i-1","provider":"AWS","region":"us-east-1","resource_type":"EC2 Instance","details":"Idle","estimated_monthly_cost":12})";
constexpr const char* kFindingWritten =
    R"({"id":"i-1","provider":"AWS","region":"us-east-1","resource_type":"EC2 Instance","details":"Idle","estimated_monthly_cost":12.0,"action_type":"DELETE"})";

// kFinding with its closing brace replaced by `tail`.
std::string finding_with(const std::string& tail) {
    std::string t = kFinding;
    t.pop_back();
    return t + tail;
}

TEST(WastedResourceJson, ReadsDefaultActionAndWritesItBack) {
    auto r = json::read_text<WastedResource>(kFinding);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->estimated_monthly_cost, 12.0);
    EXPECT_EQ(r->action_type, "DELETE");
    EXPECT_EQ(json::write_text(*r), kFindingWritten);
    EXPECT_EQ(json::dump_compact(json::write_value(*r)), kFindingWritten);

    auto extra = json::read_text<WastedResource>(finding_with(R"(,"owner":"x","action_type":"REVIEW"})"));
    ASSERT_TRUE(extra.has_value()) << extra.error();
    EXPECT_EQ(extra->action_type, "REVIEW");
    EXPECT_EQ(json::write_text(*extra).find("owner"), std::string::npos);
}

TEST(WastedResourceJson, PassesAnyValuesThroughUnchanged) {
    WastedResource w{"", "", "", "", "", -3.25, "whatever"};
    auto back = json::read_text<WastedResource>(json::write_text(w));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, w);
}

TEST(WastedResourceJson, RefusesWhatDoesNotFit) {
    const struct {
        std::string text;
        const char* message;  // start of the error
    } cases[] = {
        {finding_with(R"(,"action_type":null})"), "invalid type: null, expected a string"},
        {finding_with(R"(,"estimated_monthly_cost":1})"), "duplicate field `estimated_monthly_cost`"},
        {R"({"id":"i-1","provider":"AWS","region":"r","resource_type":"t","details":"d","estimated_monthly_cost":"12"})",
         "invalid type: string \"12\", expected f64"},
        {R"({"id":"i-1","provider":"AWS","region":"r","resource_type":"t","estimated_monthly_cost":1})",
         "missing field `details`"},
        {R"({"id":1,"provider":"AWS","region":"r","resource_type":"t","details":"d","estimated_monthly_cost":1})",
         "invalid type: integer `1`, expected a string"},
        {R"("i-1")", "invalid type: string \"i-1\", expected struct WastedResource"},
    };
    for (const auto& c : cases) {
        auto r = json::read_text<WastedResource>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
    auto from_value = json::read_value<WastedResource>(nlohmann::json::parse(finding_with(R"(,"action_type":null})")));
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), "invalid type: null, expected a string");
}

TEST(WastedResourceJson, NonFiniteCostIsWrittenAsZero) {
    for (double cost : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        WastedResource w{"i", "AWS", "global", "EBS Volume", "d", cost, "DELETE"};
        std::vector<WastedResource> list{w};
        EXPECT_NE(json::write_text(w).find(R"("estimated_monthly_cost":0.0,)"), std::string::npos);
        EXPECT_EQ(json::write_value(w)["estimated_monthly_cost"], 0.0);
        EXPECT_EQ(json::write_sorted_value(list)[0]["estimated_monthly_cost"], 0.0);
        EXPECT_NE(json::write_sorted_text(list).find(R"("estimated_monthly_cost":0.0,)"), std::string::npos);
    }
}

TEST(WastedResourceJson, ListsReadWholeOrNotAtAll) {
    using List = std::vector<WastedResource>;
    EXPECT_TRUE(json::read_text<List>("[]")->empty());
    EXPECT_TRUE(json::read_text<List>("[]  \n").has_value());
    EXPECT_FALSE(json::read_text<List>("[]x").has_value());
    EXPECT_FALSE(json::read_text<List>("[] ]").has_value());
    EXPECT_EQ(json::write_text(List{}), "[]");

    auto two = json::read_text<List>(std::string("[") + kFinding + "," + kFinding + "]");
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(json::write_text(*two), std::string("[") + kFindingWritten + "," + kFindingWritten + "]");
    auto bad = json::read_text<List>(std::string("[") + kFinding + R"(,{"id":"x"}])");
    EXPECT_FALSE(bad.has_value());

    auto tree = nlohmann::json::parse(std::string("[") + kFinding + "]");
    auto from_value = json::read_value<List>(tree);
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(json::write_text(*from_value), std::string("[") + kFindingWritten + "]");
    EXPECT_EQ(json::dump_compact(json::write_sorted_value(*from_value)),
              R"([{"action_type":"DELETE","details":"Idle","estimated_monthly_cost":12.0,"id":"i-1","provider":"AWS",)"
              R"("region":"us-east-1","resource_type":"EC2 Instance"}])");
}

TEST(ScanPolicyJson, AllThreeMembersRequired) {
    EXPECT_EQ(json::read_text<ScanPolicy>(R"({"cpu_percent":3,"network_mb":1.5})").error(),
              "missing field `lookback_days` at line 1 column 34");
    EXPECT_EQ(json::read_text<ScanPolicy>(R"({"cpu_percent":3,"network_mb":1.5,"lookback_days":7.0})").error(),
              "invalid type: floating point `7.0`, expected i64 at line 1 column 51");
    auto ok = json::read_text<ScanPolicy>(R"({"cpu_percent":3,"network_mb":1.5,"lookback_days":14,"note":"x"})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, (ScanPolicy{3.0, 1.5, 14}));
    EXPECT_EQ(json::write_text(*ok), R"({"cpu_percent":3.0,"network_mb":1.5,"lookback_days":14})");
}

TEST(NotificationChannelJson, OptionalMembersWrittenAsNull) {
    auto ch = json::read_text<NotificationChannel>(
        R"({"is_active":true,"config":"{\"url\":\"https://x\"}","method":"slack","name":"Ops","id":"c1"})");
    ASSERT_TRUE(ch.has_value()) << ch.error();
    EXPECT_EQ(ch->config, R"({"url":"https://x"})");
    EXPECT_EQ(json::write_text(*ch),
              R"({"id":"c1","name":"Ops","method":"slack","config":"{\"url\":\"https://x\"}","is_active":true,)"
              R"("proxy_profile_id":null,"trigger_mode":null,"min_savings":null,"min_findings":null})");

    const std::string base = R"({"id":"c1","name":"Ops","method":"slack","config":"{}","is_active":false,)";
    auto savings = json::read_text<NotificationChannel>(base + R"("min_savings":5,"trigger_mode":null})");
    ASSERT_TRUE(savings.has_value()) << savings.error();
    EXPECT_EQ(savings->min_savings, 5.0);
    EXPECT_EQ(savings->trigger_mode, std::nullopt);
    EXPECT_NE(json::write_text(*savings).find(R"("min_savings":5.0,)"), std::string::npos);

    EXPECT_FALSE(json::read_text<NotificationChannel>(base + R"("min_findings":2.5})").has_value());
    EXPECT_FALSE(json::read_text<NotificationChannel>(base + R"("min_findings":"2"})").has_value());
    EXPECT_FALSE(json::read_text<NotificationChannel>(base + R"("is_active":1})").has_value());
    auto missing = json::read_text<NotificationChannel>(R"({"id":"c1","name":"Ops","method":"m","config":"{}"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("missing field `is_active`")) << missing.error();
}

TEST(NotificationChannelJson, CopySharesNothing) {
    NotificationChannel a{"c1", "Ops", "slack", "{}", true, "p1", "waste_only", 5.0, 2};
    NotificationChannel b = a;
    *a.proxy_profile_id = "changed";
    a.trigger_mode.reset();
    a.config = "x";
    EXPECT_EQ(b.proxy_profile_id, "p1");
    EXPECT_EQ(b.trigger_mode, "waste_only");
    EXPECT_EQ(b.config, "{}");
}

TEST(AzureCredsJson, ReadsTheFourValuesAndIgnoresOthers) {
    auto c = json::read_text<AzureCreds>(
        R"({"tenant_id":"t","client_id":"c","client_secret":"s","subscription_id":"sub","cloud":"public"})");
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->subscription_id, "sub");
    EXPECT_EQ(c->client_secret, "s");

    auto no_secret = json::read_text<AzureCreds>(R"({"tenant_id":"t","client_id":"c","subscription_id":"sub"})");
    ASSERT_FALSE(no_secret.has_value());
    EXPECT_TRUE(no_secret.error().starts_with("missing field `client_secret`")) << no_secret.error();
    EXPECT_EQ(json::read_text<AzureCreds>("[]").error(),
              "invalid type: sequence, expected struct AzureCreds at line 1 column 1");
}

}  // namespace
}  // namespace ovt::models
