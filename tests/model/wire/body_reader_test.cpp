#include "model/wire/body_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/wire/queries.hpp"
#include "model/wire/requests.hpp"

namespace ovt::wire {
namespace {

constexpr std::string_view kJson = "application/json";
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
const std::string k400 = "Failed to parse the request body as JSON: ";

template <class R>
BodyRefusal refusal(std::string_view body, std::optional<std::string_view> type = kJson) {
    auto r = read_json_body<R>(type, {body});
    EXPECT_FALSE(r.has_value()) << body;
    return r ? BodyRefusal{0, "read"} : r.error();
}

TEST(BodyReader, ContentTypeMustBeJson) {
    const std::string body = R"({"notification_trigger_mode":"waste_only"})";
    struct Case {
        std::optional<std::string_view> type;
        bool accepted;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON;charset=\"utf-8\"", true},
        {"application/problem+json", true},
        {"application/vnd.orvanta.v1+json ; q=1", true},
        {std::nullopt, false},
        {"", false},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"text/json", false},
        {"application/", false},
        {"application/json; charset", false},
        {"application/json garbage", false},
    };
    for (const auto& c : cases) {
        auto r = read_json_body<ApiNotificationPolicyPatchRequest>(c.type, {body});
        EXPECT_EQ(r.has_value(), c.accepted) << c.type.value_or("<none>");
        if (c.accepted) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->notification_trigger_mode, "waste_only");
        } else {
            EXPECT_EQ(r.error(), (BodyRefusal{415, "Expected request with `Content-Type: application/json`"}));
        }
    }
}

TEST(BodyReader, BodyLimitAndCollectionFailures) {
    // A readable body of exactly the limit, and the same body one byte longer.
    const std::string head = R"({"note":")";
    std::string at_limit = head + std::string(kBodyLimit - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), 65536u);
    auto ok = read_json_body<ApiMarkHandledRequest>(kJson, {at_limit});
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    EXPECT_EQ(ok->note->size(), kBodyLimit - head.size() - 2);

    const BodyRefusal too_long{413, "Failed to buffer the request body: length limit exceeded"};
    std::string over = at_limit;
    over.insert(over.size() - 1, " ");
    EXPECT_EQ(refusal<ApiMarkHandledRequest>(over), too_long);
    EXPECT_EQ(read_json_body<ApiMarkHandledRequest>(kJson, {"{}", true}).error(), too_long);
    EXPECT_EQ(read_json_body<ApiMarkHandledRequest>(kJson, {"", false, "connection reset by peer"}).error(),
              (BodyRefusal{400, "Failed to buffer the request body: connection reset by peer"}));
}

TEST(BodyReader, MalformedJsonIs400WithItsPosition) {
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"({"note":)", "note: EOF while parsing a value at line 1 column 9"},
        {"{\n  \"note\": \"a\" \"b\"\n}", "expected `,` or `}` at line 2 column 15"},
        {R"({"provider":"aws","note":"a\q"})", "note: invalid escape at line 1 column 29"},
        {R"({"note":"a"} x)", "trailing characters at line 1 column 14"},
    };
    for (const auto& c : cases) {
        const BodyRefusal r = refusal<ApiMarkHandledRequest>(c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.text, k400 + c.text) << c.body;
    }
}

TEST(BodyReader, DataThatDoesNotFitIs422NamingTheField) {
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        // First missing required field in declaration order, from the closing brace.
        {R"({"protocol":"http","host":"h","port":8080})", "missing field `name` at line 1 column 42"},
        {R"({"name":"p","protocol":"http","host":"h"})", "missing field `port` at line 1 column 41"},
        {R"({"Name":"p","protocol":"http","host":"h","port":1})", "missing field `name` at line 1 column 50"},
        {R"({"name":"p","protocol":"http","host":"h","port":"8080"})",
         "port: invalid type: string \"8080\", expected i64 at line 1 column 49"},
        {R"({"name":"p","protocol":"http","host":"h","port":8080.5})",
         "port: invalid type: floating point `8080.5`, expected i64 at line 1 column 49"},
        {R"({"name":"p","protocol":"http","host":"h","port":8080.0})",
         "port: invalid type: floating point `8080.0`, expected i64 at line 1 column 49"},
        {R"({"name":null,"protocol":"http","host":"h","port":1})",
         "name: invalid type: null, expected a string at line 1 column 9"},
        {R"({"name":"p","name":"q","protocol":"http","host":"h","port":1})",
         "duplicate field `name` at line 1 column 13"},
        {R"("proxy")", "invalid type: string \"proxy\", expected struct ApiProxyCreateRequest at line 1 column 1"},
        {"null", "invalid type: null, expected struct ApiProxyCreateRequest at line 1 column 1"},
        {"[]", "invalid type: sequence, expected struct ApiProxyCreateRequest at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const BodyRefusal r = refusal<ApiProxyCreateRequest>(c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        EXPECT_EQ(r.text, k422 + c.text) << c.body;
    }
}

TEST(BodyReader, NestedRecordsCarryTheirPath) {
    auto policy = refusal<ApiSettingsScanPolicyPatchRequest>(R"({"global":{"cpu_percent":"high"}})");
    EXPECT_EQ(policy.status, 422);
    EXPECT_TRUE(policy.text.starts_with(k422 + "global.cpu_percent: invalid type: string \"high\"")) << policy.text;

    auto channel = refusal<ApiNotificationTestRequest>(R"({"channel":{"name":"ops","config":"{}"}})");
    EXPECT_EQ(channel.status, 422);
    EXPECT_TRUE(channel.text.starts_with(k422 + "channel: missing field `method`")) << channel.text;

    auto channels = refusal<ApiNotificationChannelCreateRequest>(R"({"method":"slack"})");
    EXPECT_TRUE(channels.text.starts_with(k422 + "missing field `name`")) << channels.text;

    auto format = refusal<ApiGenerateReportRequest>(R"({"format":"csv","format":"pdf"})");
    EXPECT_TRUE(format.text.starts_with(k422 + "duplicate field `format`")) << format.text;

    for (const char* port : {"65536", "-1"}) {
        auto r = refusal<ApiSettingsNetworkPatchRequest>(std::string(R"({"api_port":)") + port + "}");
        EXPECT_EQ(r.status, 422) << port;
        EXPECT_TRUE(r.text.starts_with(k422 + "api_port: invalid value")) << r.text;
    }
    auto zero = read_json_body<ApiSettingsNetworkPatchRequest>(kJson, {R"({"api_port":0})"});
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->api_port, 0);
}

TEST(BodyReader, NullAndAbsenceByPresenceRule) {
    // Optional: null is the same as left out.
    auto update = read_json_body<ApiNotificationChannelUpdateRequest>(kJson, {R"({"name":null,"min_findings":3})"});
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, (ApiNotificationChannelUpdateRequest{.min_findings = 3}));

    // Defaulted: absent gives the default, null is refused.
    auto webhook = read_json_body<ApiWebhookCreateRequest>(kJson, {"{}"});
    ASSERT_TRUE(webhook.has_value());
    EXPECT_EQ(webhook->url, "");
    EXPECT_FALSE(webhook->events.has_value());
    EXPECT_EQ(refusal<ApiWebhookCreateRequest>(R"({"url":null})").status, 422);

    auto unit = read_json_body<ApiOrgUnitUpsertRequest>(kJson, {"{}"});
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(*unit, ApiOrgUnitUpsertRequest{});
    auto owner = read_json_body<ApiFindingOwnerUpsertRequest>(kJson, {"{}"});
    ASSERT_TRUE(owner.has_value());
    EXPECT_TRUE(owner->id.empty() && owner->display_name.empty());

    auto schedule = read_json_body<ApiScheduleRequest>(kJson, {R"({"name":"nightly"})"});
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(schedule->scan, ApiScanRequest{});
    auto null_scan = refusal<ApiScheduleRequest>(R"({"scan":null})");
    EXPECT_EQ(null_scan.status, 422);
    EXPECT_TRUE(null_scan.text.starts_with(k422 + "scan: invalid type: null")) << null_scan.text;

    // Any JSON value: a bare number is taken; null is absent.
    auto policies = read_json_body<ApiSettingsScanPolicyPatchRequest>(kJson, {R"({"provider_policies":7})"});
    ASSERT_TRUE(policies.has_value());
    EXPECT_EQ(policies->provider_policies, nlohmann::json(7));
    auto none = read_json_body<ApiSettingsScanPolicyPatchRequest>(kJson, {R"({"provider_policies":null})"});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->provider_policies.has_value());
}

TEST(BodyReader, UnknownKeysAreSkippedWhateverTheyHold) {
    auto r = read_json_body<ApiProxyCreateRequest>(
        kJson, {R"({"extra":[{"a":[1,{"b":null}]},{"a":1,"a":2}],"name":"p","protocol":"socks5","host":"h","port":1080})"});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, (ApiProxyCreateRequest{"p", "socks5", "h", 1080, std::nullopt, std::nullopt}));
}

TEST(BodyReader, NestingStopsAt127Levels) {
    // The body's own object is the first level.
    auto body = [](int arrays) {
        return R"({"note":"n","deep":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE((read_json_body<ApiMarkHandledRequest>(kJson, {body(126)}).has_value()));
    const BodyRefusal deep = refusal<ApiMarkHandledRequest>(body(127));
    EXPECT_EQ(deep.status, 400);
    EXPECT_TRUE(deep.text.starts_with(k400 + "recursion limit exceeded")) << deep.text;

    // The same limit for a value that is kept (any JSON value).
    auto kept = [](int arrays) {
        return R"({"provider_policies":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE((read_json_body<ApiSettingsScanPolicyPatchRequest>(kJson, {kept(126)}).has_value()));
    EXPECT_EQ(refusal<ApiSettingsScanPolicyPatchRequest>(kept(127)).status, 400);
}

TEST(BodyReader, HandoffPackageNeedsEveryFieldButItsId) {
    const std::string full =
        R"({"scope_type":"all","audience":"finance","include_sensitive_fields":false,"findings_count":2,)"
        R"("identified_savings_monthly":10.5,"estimated_co2e_kg_monthly":4.41,"summary_filename":"s.txt",)"
        R"("findings_filename":"f.csv","manifest_filename":"m.json","summary_text":"two","findings_csv":"a,b",)"
        R"("manifest_json":"{}"})";
    auto r = read_json_body<ApiHandoffPackageCreateRequest>(kJson, {full});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_FALSE(r->package_id.has_value());
    EXPECT_EQ(r->findings_count, 2);

    std::string without_csv = full;
    without_csv.replace(without_csv.find(R"("findings_csv":"a,b",)"), 21, "");
    EXPECT_TRUE(refusal<ApiHandoffPackageCreateRequest>(without_csv).text.starts_with(k422 + "missing field `findings_csv`"));
}

TEST(OptionalBody, MissingOrUndeclaredBodiesAreAnEmptyRequest) {
    const std::string valid = R"({"demo_mode":true})";
    EXPECT_EQ(read_optional_json_body<ApiScanRequest>(std::nullopt, {valid}).value(), ApiScanRequest{});
    EXPECT_EQ(read_optional_json_body<ApiScanRequest>("text/plain", {valid}).value(), ApiScanRequest{});
    EXPECT_EQ(read_optional_json_body<ApiScanRequest>(kJson, {""}).value(), ApiScanRequest{});
    EXPECT_EQ(read_optional_json_body<ApiScanRequest>(kJson, {valid}).value(), ApiScanRequest{.demo_mode = true});
    EXPECT_EQ(read_optional_json_body<ApiKubeconfigQuery>(kJson, {R"({"context":"prod"})"}).value(),
              (ApiKubeconfigQuery{std::nullopt, "prod"}));

    // The required reader refuses what the optional one tolerates.
    EXPECT_EQ(read_json_body<ApiScanRequest>("text/plain", {valid}).error().status, 415);
}

TEST(OptionalBody, JsonThatDoesNotFitIsRefusedNotScannedAsEverything) {
    auto wrong = read_optional_json_body<ApiScanRequest>(kJson, {R"({"aws_profile":"dev","demo_mode":"yes"})"});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().status, 422);
    EXPECT_TRUE(wrong.error().text.starts_with(k422 + "demo_mode: invalid type")) << wrong.error().text;

    EXPECT_EQ(read_optional_json_body<ApiScanRequest>(kJson, {"{\"aws_profile\":"}).error().status, 400);
    EXPECT_EQ(read_optional_json_body<ApiScanRequest>(kJson, {"{}", true}).error().status, 413);
}

}  // namespace
}  // namespace ovt::wire
