#include "model/wire/answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "model/wire/reports.hpp"
#include "model/wire/scan_records.hpp"

namespace ovt {
namespace {

// Rows shaped like the store's db::ScanHistoryItem, db::HandoffPackageRecord,
// db::CloudProfile and db::ProxyProfile.
struct HistoryRow {
    std::int64_t id = 0;
    std::int64_t scanned_at = 0;
    double total_waste = 0.0;
    std::int64_t resource_count = 0;
    std::string status;
    std::string results_json;
    std::optional<std::string> scan_meta;
};

struct PackageRow {
    std::string id, scope_type, audience;
    bool include_sensitive_fields = false;
    std::int64_t findings_count = 0;
    double identified_savings_monthly = 0.0, estimated_co2e_kg_monthly = 0.0;
    std::string summary_filename, findings_filename, manifest_filename, summary_text, findings_csv, manifest_json;
    std::int64_t created_at = 0;
};

struct ProfileRow {
    std::string id, provider, name, credentials;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::string> policy_custom, proxy_profile_id;
};

struct ProxyRow {
    std::string id, name, protocol, host;
    std::int64_t port = 0;
    std::optional<std::string> auth_username, auth_password;
    std::int64_t created_at = 0;
};

std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [k, v] : parsed.items()) keys.push_back(k);
    return keys;
}

struct OrderCase {
    std::string record;
    std::string declared;  // json::write_text
    std::string sorted;    // json::write_sorted_text
    std::vector<std::string> members;
};

template <class T>
OrderCase order_case(std::string name, const T& v, std::vector<std::string> members) {
    return {std::move(name), json::write_text(v), json::write_sorted_text(v), std::move(members)};
}

TEST(AnswerWriters, DeclarationOrderAgainstSortedOrder) {
    const ApiScanJob job{"j", "failed", std::nullopt, 1, 2, 3, std::nullopt, 0.5, std::vector<std::string>{"aws:a"},
                         "boom", std::nullopt};
    const ApiReportArtifact artifact{"r1", "csv", "text/csv", "ovt-report-1-2.csv", 10, 3, std::nullopt, true};
    const PackageRow pkg{"p", "all", "finance", true, 2, 1.5, 0.63, "s.txt", "f.csv", "m.json", "sum", "a,b", "{}", 4};
    const OrderCase cases[] = {
        order_case("ApiScanJob", job,
                   {"id", "status", "trigger_source", "created_at", "started_at", "finished_at", "resources_found",
                    "estimated_monthly_savings", "selected_accounts", "error", "report_email_status"}),
        order_case("ApiScanAccepted", ApiScanAccepted{"j", "queued", "Scan job accepted"},
                   {"scan_id", "status", "message"}),
        order_case("ApiScanHistorySummary", map_scan_history_summary(HistoryRow{1, 2, 3.0, 4, "completed", "[]", {}}),
                   {"id", "scanned_at", "total_waste", "resource_count", "status", "results_count", "scan_meta"}),
        order_case("ApiReportArtifact", artifact,
                   {"report_id", "format", "content_type", "filename", "size_bytes", "created_at", "scan_history_id",
                    "include_esg"}),
        order_case("ApiHandoffPackageSummary", map_handoff_package_summary(pkg),
                   {"package_id", "scope_type", "audience", "include_sensitive_fields", "findings_count",
                    "identified_savings_monthly", "estimated_co2e_kg_monthly", "created_at", "artifacts"}),
        order_case("K8sActionPlanResponse",
                   K8sActionPlanResponse{1, 7, 2, 9.5, {K8sHighConfidenceActionRow{"k", "scale down", 1, 2, 9.5}}},
                   {"generated_at", "window_days", "total_findings", "total_estimated_monthly_waste",
                    "high_confidence_actions"}),
        order_case("K8sHighConfidenceActionRow", K8sHighConfidenceActionRow{"k", "r", 1, 2, 3.0},
                   {"action_key", "recommendation", "priority", "findings", "estimated_monthly_waste"}),
        order_case("ScanReportEmailPayload",
                   ScanReportEmailPayload{{"a@b.io"}, "j", "Found 1", 1, 2.0, {nlohmann::json{{"id", "i-1"}}}},
                   {"to", "scan_id", "summary", "resources_found", "total_savings", "findings"}),
        order_case("ApiCapabilityGroup", ApiCapabilityGroup{"scans", "active", {"GET /v1/scans"}},
                   {"name", "status", "routes"}),
        order_case("ScanFindingAttribution", ScanFindingAttribution{"a1", "Prod"}, {"account_id", "account_name"}),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(c.declared), c.members) << c.record;
        std::vector<std::string> by_name = c.members;
        std::sort(by_name.begin(), by_name.end());
        EXPECT_EQ(keys_of(c.sorted), by_name) << c.record;
        EXPECT_EQ(nlohmann::json::parse(c.declared), nlohmann::json::parse(c.sorted)) << c.record;
    }
    // The two forms of one job, byte for byte.
    EXPECT_EQ(json::write_sorted_text(job),
              R"({"created_at":1,"error":"boom","estimated_monthly_savings":0.5,"finished_at":3,"id":"j",)"
              R"("report_email_status":null,"resources_found":null,"selected_accounts":["aws:a"],"started_at":2,)"
              R"("status":"failed","trigger_source":null})");
    EXPECT_EQ(json::write_sorted_text(ApiScanAccepted{"j", "queued", "Scan job accepted"}),
              R"({"message":"Scan job accepted","scan_id":"j","status":"queued"})");
}

TEST(AnswerWriters, AbsentAndNonFiniteValuesAreNullAndEmptyListsAreArrays) {
    GovernanceStatsResponse empty_window{};
    empty_window.scorecard.closure_rate_pct = std::numeric_limits<double>::quiet_NaN();
    empty_window.scorecard.overdue_rate_pct = 12.345678901234567;
    const auto v = nlohmann::json::parse(json::write_text(empty_window));
    EXPECT_EQ(v["scorecard"].size(), 26u);
    EXPECT_TRUE(v["scorecard"]["last_scan_at"].is_null());
    EXPECT_TRUE(v["scorecard"]["closure_rate_pct"].is_null());
    EXPECT_EQ(v["scorecard"]["overdue_rate_pct"].get<double>(), 12.345678901234567);
    EXPECT_EQ(v["scorecard"]["scan_runs"], 0);
    for (const char* list : {"daily", "providers", "accounts"}) EXPECT_EQ(v[list], nlohmann::json::array()) << list;
    EXPECT_EQ(v["error_taxonomy"]["categories"], nlohmann::json::array());

    EXPECT_EQ(json::write_text(AiAnalystBreakdownRow{"aws", "AWS", 10.0, 2, 100.0, std::nullopt, std::nullopt}),
              R"({"key":"aws","label":"AWS","estimated_monthly_waste":10.0,"findings":2,"share_pct":100.0,)"
              R"("delta_monthly_waste":null,"delta_findings":null})");
    EXPECT_EQ(json::write_text(K8sGpuSummaryResponse{"/k", std::nullopt, {}, {"TOTAL", 0.0, 0.0, 0.0, 0.0}}),
              R"({"kubeconfig_path":"/k","context":null,"nodes":[],"totals":{"node":"TOTAL","allocatable_gpus":0.0,)"
              R"("requested_gpus":0.0,"limits_gpus":0.0,"request_ratio_pct":0.0}})");

    EnrichedScanResult finding{};
    const auto f = nlohmann::json::parse(json::write_text(finding));
    EXPECT_EQ(f.size(), 19u);
    EXPECT_TRUE(f["lifecycle_status"].is_null() && f["account_id"].is_null());
    EXPECT_EQ(f["owner_assigned"], false);

    NotificationTestDiagnostics failed{};
    failed.duration_ms = 12;
    const auto d = nlohmann::json::parse(json::write_text(failed));
    EXPECT_EQ(d.size(), 15u);
    EXPECT_TRUE(d["http_status"].is_null());
    EXPECT_EQ(d["trace"], nlohmann::json::array());
    failed.http_status = 503;
    EXPECT_EQ(nlohmann::json::parse(json::write_text(failed))["http_status"], 503);

    EXPECT_EQ(json::write_text(std::vector<ApiAccountSummary>{}), "[]");
}

TEST(MapScanHistorySummary, CountsTheStoredArrayAndPassesTheMetadataOn) {
    struct Case {
        std::string results;
        std::optional<std::string> meta;
        std::uint64_t count;
        nlohmann::json meta_value;
    } cases[] = {
        {"[]", std::nullopt, 0, nullptr},
        {"{}", "null", 0, nullptr},
        {R"([{"id":"a"},{"id":"b"},3])", R"({"accounts":["aws:a"]})", 3, {{"accounts", {"aws:a"}}}},
        {"not json", "{broken", 0, nullptr},
        {"", " [1] ", 0, {1}},
    };
    for (const auto& c : cases) {
        // The stored count is not consulted.
        const auto s = map_scan_history_summary(HistoryRow{7, 70, 1.25, 99, "completed", c.results, c.meta});
        EXPECT_EQ(s.results_count, c.count) << c.results;
        EXPECT_EQ(s.scan_meta, c.meta_value) << c.meta.value_or("<none>");
        EXPECT_EQ(s.resource_count, 99);
    }

    const auto detail = map_scan_history_detail(HistoryRow{7, 70, 1.5, 2, "completed", "nope", R"({"a":1})"});
    EXPECT_EQ(json::write_text(detail),
              R"({"id":7,"scanned_at":70,"total_waste":1.5,"resource_count":2,"status":"completed",)"
              R"("results":null,"scan_meta":{"a":1}})");
}

TEST(MapHandoffPackageDetail, ManifestParsedOrEmptyAndArtifactPointersRenamed) {
    PackageRow row{"p1", "account", "ops", false, 1, 2.0, 0.84, "s.txt", "f.csv", "m.json", "text", "id\na", "", 9};
    struct Case {
        std::string manifest;
        nlohmann::json value;
    } cases[] = {
        {"", nlohmann::json::object()},
        {"{oops", nlohmann::json::object()},
        {R"({"a":1} trailing)", nlohmann::json::object()},
        {R"( {"version":1} )", {{"version", 1}}},
        {"[1,2]", {1, 2}},
    };
    for (const auto& c : cases) {
        row.manifest_json = c.manifest;
        EXPECT_EQ(map_handoff_package_detail(row).manifest_json, c.value) << c.manifest;
    }
    row.manifest_json = "not json";
    EXPECT_EQ(json::write_text(map_handoff_package_detail(row)),
              R"({"package_id":"p1","scope_type":"account","audience":"ops","include_sensitive_fields":false,)"
              R"("findings_count":1,"identified_savings_monthly":2.0,"estimated_co2e_kg_monthly":0.84,"created_at":9,)"
              R"("artifacts":{"summary_txt":"s.txt","findings_csv":"f.csv","manifest_json":"m.json"},)"
              R"("summary_text":"text","findings_csv":"id\na","manifest_json":{}})");
}

TEST(MaskedAccounts, ApiRecordAndUiListNeverCarryASecret) {
    ProfileRow json_creds{"a1", "aws", "Prod",
                          R"({"access_key_id":"AKIAIOSFODNN7EXAMPLE","secret_access_key":"wJalrXUtnFEMI/K7MDENG/bPxRfiCY","region":"us-east-1","session_token":"short"})",
                          5, 30, std::nullopt, "px1"};
    const ApiCloudAccountRecord api = to_api_cloud_account_record(json_creds);
    EXPECT_EQ(json::write_text(api),
              R"({"id":"a1","provider":"aws","name":"Prod","timeout_seconds":30,"policy_custom":null,)"
              R"("proxy_profile_id":"px1","created_at":5,"credentials_masked":{"access_key_id":"AKIAIOSFODNN7EXAMPLE",)"
              R"("region":"us-east-1","secret_access_key":"wJa***CY","session_token":"***"}})");

    const ProfileRow listed = masked_cloud_profile(json_creds);
    EXPECT_EQ(listed.credentials,
              R"({"access_key_id":"AKIAIOSFODNN7EXAMPLE","region":"us-east-1","secret_access_key":"wJa***CY","session_token":"***"})");
    EXPECT_EQ(listed.id, "a1");

    ProfileRow token{"a2", "cloudflare", "CF", "  cf-token-0123456789abcdef  ", 6, {}, {}, {}};
    EXPECT_EQ(to_api_cloud_account_record(token).credentials_masked, (nlohmann::json{{"raw", "cf-***ef"}}));
    EXPECT_EQ(masked_cloud_profile(token).credentials, "cf-***ef");
    token.credentials = "abc";
    EXPECT_EQ(masked_cloud_profile(token).credentials, "***");
    EXPECT_EQ(to_api_account_summary(token).name, "CF");
}

TEST(MaskedProxies, PasswordShownOnlyAsAFlagOrMasked) {
    struct Case {
        std::optional<std::string> password;
        bool has_password;
        std::optional<std::string> listed;
    } cases[] = {
        {std::nullopt, false, std::nullopt},
        {"", false, std::nullopt},
        {" \t ", false, std::nullopt},
        {"hunter2", true, "***"},
        {"correct-horse-battery", true, "cor***ry"},
    };
    for (const auto& c : cases) {
        const ProxyRow row{"px", "office", "http", "10.0.0.1", 3128, "bob", c.password, 8};
        const ApiProxyRecord api = to_api_proxy_record(row);
        EXPECT_EQ(api.has_auth_password, c.has_password) << c.password.value_or("<none>");
        EXPECT_EQ(json::write_text(api).find("hunter2"), std::string::npos);
        EXPECT_EQ(masked_proxy_profile(row).auth_password, c.listed) << c.password.value_or("<none>");
    }
}

TEST(MaskedValues, SentBackMaskedKeepsTheStoredSecret) {
    const std::string stored = R"({"client_id":"app","client_secret":"s3cr3t-value-long","tenant_id":"t"})";
    // As listed: nothing changed.
    EXPECT_EQ(restore_masked_credentials(mask_credentials_text(stored), stored), stored);
    // A credential that is a bare JSON scalar is the secret itself: masked whole.
    EXPECT_EQ(mask_credentials_text("123456789012345"), "123***45");
    EXPECT_EQ(mask_credentials_text("\"tok-abcdefghijk\""), "\"to***k\"");
    // The tenant edited, the secret left masked.
    EXPECT_EQ(restore_masked_credentials(R"({"client_id":"app","client_secret":"s3c***ng","tenant_id":"t2"})", stored),
              R"({"client_id":"app","client_secret":"s3cr3t-value-long","tenant_id":"t2"})");
    // A new secret typed in is kept.
    EXPECT_EQ(restore_masked_credentials(R"({"client_id":"app","client_secret":"new-secret"})", stored),
              R"({"client_id":"app","client_secret":"new-secret"})");
    // A plain token.
    EXPECT_EQ(restore_masked_credentials("tok***yz", "tok-0123456789-xyz"), "tok-0123456789-xyz");
    EXPECT_EQ(restore_masked_credentials("other", "tok-0123456789-xyz"), "other");

    EXPECT_EQ(restore_masked_secret("***", "hunter2"), "hunter2");
    EXPECT_EQ(restore_masked_secret("hunter3", "hunter2"), "hunter3");
    EXPECT_EQ(restore_masked_secret(std::nullopt, "hunter2"), std::nullopt);
    EXPECT_EQ(restore_masked_secret("", std::nullopt), "");

    const CloudImportCandidate found{"env:aws", "aws", "AWS (env)",
                                     R"({"access_key_id":"AKIA1","secret_access_key":"abcdefghijklmnop"})",
                                     std::nullopt, "env:AWS_ACCESS_KEY_ID", "cloud_profile"};
    EXPECT_EQ(masked_import_candidate(found).credentials, R"({"access_key_id":"AKIA1","secret_access_key":"abc***op"})");
}

}  // namespace
}  // namespace ovt
