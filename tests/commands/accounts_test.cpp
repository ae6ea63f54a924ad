// Cloud account commands: the AWS refusal, masked lists, audit rows, masked
// credentials sent back, argument errors and the connection test.
#include <mutex>

#include "fixture.hpp"
#include "proxy/connection_test.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

// Forty characters, long enough that the listing masks it to its first three and last two
// characters, "sss***ss", as the lifecycle test expects.
const std::string kSecret40(40, 's');

// Builds the three members every cloud account command here needs; each test adds its optional
// members itself.
Json account(std::string provider, std::string name, std::string credentials) {
    return {{"provider", std::move(provider)}, {"name", std::move(name)}, {"credentials", std::move(credentials)}};
}

// Every refused call goes to the host whose store folder does not exist, so getting the exact
// refusal text shows the provider is checked before any store access.
TEST_F(CommandsTest, AwsIsRefusedBeforeTheStoreOpens) {
    const std::string refusal =
        "AWS accounts must be saved as local AWS profiles. Use the AWS-specific add/import flow.";
    // The spellings differ only in case and surrounding whitespace, so the provider match ignores
    // both, and save and update give the same text.
    for (const char* provider : {"aws", " AWS ", "Aws", "\taws\n"}) {
        SCOPED_TRACE(provider);
        auto saved = unreachable.call("save_cloud_profile", account(provider, "n", "{}"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), refusal);
        Json update = account(provider, "n", "{}");
        update["id"] = "x";
        auto updated = unreachable.call("update_cloud_profile", update);
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error(), refusal);
    }
    // Names that merely start with, extend or resemble "aws" are accepted, and each save adds one
    // CONNECT audit row, hence three.
    for (const char* provider : {"aws_local", "amazon", "awss"}) EXPECT_TRUE(ok("save_cloud_profile", account(provider, "n", "{}")).is_string());
    EXPECT_EQ(audit("CONNECT").size(), 3u);
}

TEST_F(CommandsTest, AccountLifecycleWithItsAuditRows) {
    // The provider keeps its spaces in the listing, and the secret is masked member by member
    // inside the JSON credentials.
    Json first = account(" Azure ", "prod", Json{{"client_id", "app-1"}, {"client_secret", kSecret40}}.dump());
    first["timeout"] = 30;
    first["policy"] = R"({"cpu_percent":3})";
    // The save reads camelCase proxyProfileId and plain timeout, which the listing returns as
    // proxy_profile_id and timeout_seconds.
    first["proxyProfileId"] = "__direct__";
    const std::string id = ok("save_cloud_profile", first).get<std::string>();
    const std::string second = ok("save_cloud_profile", account("gcp", "prod", "tok")).get<std::string>();
    EXPECT_NE(id, second);
    // Ids are 36 characters long and distinct even for two accounts sharing the name prod.
    EXPECT_EQ(id.size(), 36u);

    Json listed = ok("list_cloud_profiles");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["provider"], " Azure ");
    EXPECT_EQ(Json::parse(listed[0]["credentials"].get<std::string>()),
              (Json{{"client_id", "app-1"}, {"client_secret", "sss***ss"}}));
    EXPECT_EQ(listed[0]["timeout_seconds"], 30);
    EXPECT_EQ(listed[0]["proxy_profile_id"], "__direct__");
    // A three-character token is masked to a bare "***", while the longer token in the next test
    // keeps its ends.
    EXPECT_EQ(listed[1]["credentials"], "***");
    // Optional members never given are listed as null rather than left out.
    EXPECT_EQ(listed[1]["timeout_seconds"], nullptr);
    EXPECT_EQ(listed[1]["policy_custom"], nullptr);
    EXPECT_EQ(listed[1]["proxy_profile_id"], nullptr);
    // call_ordered keeps the written member order, so this pins the answer's layout, not just its
    // content.
    EXPECT_EQ(members(host.call_ordered("list_cloud_profiles")->at(0)),
              (Names{"id", "provider", "name", "credentials", "created_at", "timeout_seconds", "policy_custom",
                     "proxy_profile_id"}));

    // An update with the optional members left out (or misnamed) clears them.
    Json update = account(" Azure ", "renamed", listed[0]["credentials"].get<std::string>());
    // The credentials sent are the masked listing, which the update turns back into the stored
    // secret before writing.
    update["id"] = id;
    // This snake_case key is not the one the update reads, so the stored proxy ends up empty
    // despite "p1".
    update["proxy_profile_id"] = "p1";
    EXPECT_EQ(ok("update_cloud_profile", update), nullptr);
    auto stored = db::get_cloud_profile(*pool, id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->name, "renamed");
    EXPECT_EQ((*stored)->timeout_seconds, std::nullopt);
    EXPECT_EQ((*stored)->policy_custom, std::nullopt);
    EXPECT_EQ((*stored)->proxy_profile_id, std::nullopt);

    // An unknown id is not an error: the update answers null and still writes an UPDATE audit row
    // naming "ghost".
    update["id"] = "no-such-id";
    update["name"] = "ghost";
    EXPECT_EQ(ok("update_cloud_profile", update), nullptr);
    // Deleting an unknown id also succeeds; its audit row names "Unknown Account".
    EXPECT_EQ(ok("delete_cloud_profile", {{"id", "no-such-id"}}), nullptr);
    EXPECT_EQ(ok("delete_cloud_profile", {{"id", id}}), nullptr);
    EXPECT_EQ(ok("list_cloud_profiles").size(), 1u);

    // Pairs each audit row's target with its details, using "<null>" for missing details so an
    // absent value still shows in the comparison.
    auto details = [&](std::string_view action) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row : audit(action)) out.emplace_back(row.target, row.details.value_or("<null>"));
        return out;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Save rows take the provider as target, update rows the provider sent, and deletion rows
    // System with the name held at deletion time.
    EXPECT_EQ(details("CONNECT"), (Rows{{" Azure ", "Added account: prod"}, {"gcp", "Added account: prod"}}));
    EXPECT_EQ(details("UPDATE"), (Rows{{" Azure ", "Updated account: renamed"}, {" Azure ", "Updated account: ghost"}}));
    EXPECT_EQ(details("DISCONNECT"),
              (Rows{{"System", "Removed account: Unknown Account"}, {"System", "Removed account: renamed"}}));
}

// Each credential shape is saved, listed masked, and sent back unchanged; the store must end with
// the original secret, not the mask.
TEST_F(CommandsTest, MaskedCredentialsSentBackKeepTheStoredSecrets) {
    const std::string json_creds = Json{{"client_id", "app-1"}, {"client_secret", kSecret40}}.dump();
    const std::string token = "dop_v1_0123456789abcdef";
    const std::string quoted = "\"a-json-string-secret\"";
    const std::string json_id = ok("save_cloud_profile", account("azure", "a", json_creds)).get<std::string>();
    const std::string token_id = ok("save_cloud_profile", account("digitalocean", "b", token)).get<std::string>();
    const std::string quoted_id = ok("save_cloud_profile", account("x", "c", quoted)).get<std::string>();

    const Json listed = ok("list_cloud_profiles");
    // The token keeps its first three and last two characters, "dop" and "ef".
    EXPECT_EQ(listed[1]["credentials"], "dop***ef");
    EXPECT_EQ(listed[2]["credentials"], "\"a-***t\"");  // a JSON string is masked whole
    // Updates with the given credentials and returns what the store now holds, read directly
    // rather than through a command.
    auto send_back = [&](const std::string& id, const std::string& provider, const std::string& credentials) {
        Json update = account(provider, "n", credentials);
        update["id"] = id;
        EXPECT_EQ(ok("update_cloud_profile", update), nullptr);
        return (*db::get_cloud_profile(*pool, id))->credentials;
    };
    // Parsed before comparing, since the stored JSON text may differ in spacing or member order
    // from the input.
    EXPECT_EQ(Json::parse(send_back(json_id, "azure", listed[0]["credentials"])), Json::parse(json_creds));
    EXPECT_EQ(send_back(token_id, "digitalocean", listed[1]["credentials"]), token);
    EXPECT_EQ(send_back(quoted_id, "x", listed[2]["credentials"]), quoted);

    // A changed member is taken, the masked one beside it keeps its secret.
    const std::string edited = Json{{"client_id", "app-2"}, {"client_secret", "sss***ss"}}.dump();
    // client_id changed from app-1 to app-2 is written, while the masked client_secret is matched
    // back to the forty-character original.
    EXPECT_EQ(Json::parse(send_back(json_id, "azure", edited)), (Json{{"client_id", "app-2"}, {"client_secret", kSecret40}}));
    // An unmasked new token replaces the old one outright.
    EXPECT_EQ(send_back(token_id, "digitalocean", "new-token-value"), "new-token-value");
}

// Malformed arguments are rejected while decoding, before the command runs; only the prefix is
// compared, since the decoder's text after the colon is not pinned here.
TEST_F(CommandsTest, AccountArgumentErrorsComeFromTheFrame) {
    struct Case {
        Json args;
        std::string error;
    };
    // A missing key, a string or fractional timeout, and numeric credentials each name the
    // offending key.
    const std::vector<Case> cases{
        {{{"name", "n"}, {"credentials", "c"}},
         "invalid args `provider` for command `save_cloud_profile`: command save_cloud_profile missing required key "
         "provider"},
        {{{"provider", "azure"}, {"name", "n"}, {"credentials", "c"}, {"timeout", "30"}},
         "invalid args `timeout` for command `save_cloud_profile`: "},
        {{{"provider", "azure"}, {"name", "n"}, {"credentials", "c"}, {"timeout", 1.5}},
         "invalid args `timeout` for command `save_cloud_profile`: "},
        {{{"provider", "azure"}, {"name", "n"}, {"credentials", 5}},
         "invalid args `credentials` for command `save_cloud_profile`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_TRUE(refused("save_cloud_profile", c.args).starts_with(c.error));
    }
    // No refused call leaves an audit row.
    EXPECT_EQ(audit_count(), 0u);
    EXPECT_EQ(refused("delete_cloud_profile"),
              "invalid args `id` for command `delete_cloud_profile`: command delete_cloud_profile missing required key id");
}

// Adds a connection check named commands-echo whose outcome is steered by the credentials string.
class ConnectionCommand : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // SetUp runs before every test, but the static once_flag makes the registration happen a
        // single time per process.
        static std::once_flag once;
        std::call_once(once, [] {
            register_connection_check("commands-echo", [](const ConnectionCheckInput& in) {
                const std::string creds(in.credentials);
                // Credentials "ok:X" succeed with message X; anything else fails with the
                // credentials and the region, or "-" when none is given.
                if (creds.starts_with("ok:")) return ConnectionCheckOutcome::success(creds.substr(3));
                return ConnectionCheckOutcome::failure(creds + " region=" + in.region.value_or("-"));
            });
        });
    }
    // Leaves silent out when given nullopt, so the missing-key error can be tested.
    Json test_args(std::string credentials, std::optional<bool> silent) {
        Json args{{"provider", "commands-echo"}, {"credentials", std::move(credentials)}, {"region", "eu-west-1"}};
        if (silent) args["silent"] = *silent;
        return args;
    }
    // Counts TELEMETRY audit rows whose target marks a failed connection test.
    std::size_t telemetry_rows() const {
        std::size_t n = 0;
        for (const auto& row : audit("TELEMETRY")) n += row.target == "app_test_connection_error";
        return n;
    }
};

TEST_F(ConnectionCommand, AnswersTheTestsSentenceAndRecordsFailuresUnlessSilent) {
    // Success answers with the check's message alone.
    EXPECT_EQ(ok("test_connection", test_args("ok:Echo Connection Successful!", false)), "Echo Connection Successful!");
    // A silent failure still returns the error but records no telemetry row.
    EXPECT_EQ(refused("test_connection", test_args("denied", true)), "denied region=eu-west-1");
    EXPECT_EQ(telemetry_rows(), 0u);
    // Both log lines are written whatever the flag says.
    const Names started = log_lines("cloud connection test started: ");
    const Names failed = log_lines("cloud connection test failed: ");
    // Two starts, the success and the silent failure, but only one failure line.
    ASSERT_EQ(started.size(), 2u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(contains(started[1], " silent=true proxy_mode=none proxy=-"));
    EXPECT_TRUE(failed[0].ends_with(R"( error="denied region=eu-west-1")")) << failed[0];

    // The same failure without silent writes one telemetry row whose details JSON holds the
    // provider and the error.
    EXPECT_EQ(refused("test_connection", test_args("denied", false)), "denied region=eu-west-1");
    ASSERT_EQ(telemetry_rows(), 1u);
    const Json meta = Json::parse(audit("TELEMETRY").back().details.value_or("{}"));
    EXPECT_EQ(meta["provider"], "commands-echo");
    EXPECT_EQ(meta["error"], "denied region=eu-west-1");

    // silent has no default: leaving it out is an argument error.
    EXPECT_EQ(refused("test_connection", test_args("ok:x", std::nullopt)),
              "invalid args `silent` for command `test_connection`: command test_connection missing required key silent");
    // Testing a connection stores no account.
    EXPECT_TRUE(ok("list_cloud_profiles").empty());
}

}  // namespace
}  // namespace ovt::commands::test
