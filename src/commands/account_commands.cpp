// The cloud account commands: the stored accounts listed with their
// credentials masked, saved, updated and removed with an audit row each, and
// a set of credentials tested against its provider.
#include <fmt/format.h>

#include "aws/discovery.hpp"
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "json/reader.hpp"
#include "model/masking.hpp"
#include "model/wire/answers.hpp"
#include "proxy/connection_test.hpp"
#include "shell/telemetry.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

// An element of the UI account list: the stored fields, credentials masked.
template <>
struct json::Record<db::CloudProfile> {
    using T = db::CloudProfile;
    static constexpr std::string_view name = "struct CloudProfile";
    // Fields are written in this order. Credentials are written exactly as they stand in the
    // record, which is why list_cloud_profiles masks them first.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("name", &T::name),
        json::field("credentials", &T::credentials),
        json::field("created_at", &T::created_at),
        json::field("timeout_seconds", &T::timeout_seconds),
        json::field("policy_custom", &T::policy_custom),
        json::field("proxy_profile_id", &T::proxy_profile_id),
    };
};

}  // namespace ovt

namespace ovt::commands {

namespace {

// Save and update return this for any provider that trims to "aws" in any letter case, before the
// store is opened.
constexpr std::string_view kAwsRefusal =
    "AWS accounts must be saved as local AWS profiles. Use the AWS-specific add/import flow.";

// Only text that strictly parses with a JSON object at the top level counts; arrays, scalars and
// invalid text give false.
bool is_json_object_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    return parsed && parsed->is_object();
}

// Credentials sent back from the account editor: what the list showed masked
// stands for the stored value.
std::string restore_ui_credentials(const std::string& sent, const std::string& stored) {
    // Stored JSON objects are restored field by field; other stored text is treated as one secret,
    // and when restore_masked_secret gives nothing, the sent text is kept as entered.
    if (is_json_object_text(stored)) return restore_masked_credentials(sent, stored);
    return restore_masked_secret(sent, stored).value_or(sent);
}

// For example " AWS " and "Aws" both match.
bool is_aws_provider(std::string_view provider) { return text::iequals_ascii(text::trim_view(provider), "aws"); }

struct AccountFields {
    std::string provider;
    std::string name;
    std::string credentials;
    std::optional<std::int64_t> timeout;
    std::optional<std::string> policy;
    std::optional<std::string> proxy_profile_id;
};

// Arguments are decoded in order and the first decoding error is returned. timeout, policy and
// proxyProfileId may be absent.
Result<AccountFields> decode_account_fields(const shell::Args& args) {
    AccountFields f;
    auto provider = args.required<std::string>("provider");
    if (!provider) return error_of(provider);
    auto name = args.required<std::string>("name");
    if (!name) return error_of(name);
    auto credentials = args.required<std::string>("credentials");
    if (!credentials) return error_of(credentials);
    auto timeout = args.optional<std::int64_t>("timeout");
    if (!timeout) return error_of(timeout);
    auto policy = args.optional<std::string>("policy");
    if (!policy) return error_of(policy);
    auto proxy = args.optional<std::string>("proxyProfileId");
    if (!proxy) return error_of(proxy);
    return AccountFields{std::move(*provider), std::move(*name), std::move(*credentials),
                         *timeout,             std::move(*policy), std::move(*proxy)};
}

shell::Answer list_cloud_profiles(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        auto accounts = db::list_cloud_profiles(pool);
        if (!accounts) return error_of(accounts);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (auto& account : *accounts) {
            // Masking changes only the local copy that is written out; mark_unreadable_secret then
            // flags rows whose secret could not be opened.
            account.credentials = mask_credentials_text(account.credentials);
            nlohmann::ordered_json row = json::write_value(account);
            mark_unreadable_secret(row, account.secret_error, "credentials");
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

shell::Answer save_cloud_profile(const shell::CommandCall& call) {
    auto fields = decode_account_fields(call.args);
    if (!fields) return error_of(fields);
    // The refusal comes before the store is opened, so no row and no audit entry are written.
    if (is_aws_provider(fields->provider)) return fail(std::string(kAwsRefusal));
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // Credentials go through resolve_imported_credentials for the provider before they are
        // stored.
        auto id = db::save_cloud_profile(pool, fields->provider, fields->name,
                                         resolve_imported_credentials(fields->provider, fields->credentials), fields->timeout,
                                         fields->policy, fields->proxy_profile_id);
        // The audit row is written only after a successful save, and its result is discarded, so
        // an audit failure does not fail the command.
        if (!id) return error_of(id);
        (void)db::record_audit_log(pool, "CONNECT", fields->provider, fmt::format("Added account: {}", fields->name));
        return nlohmann::ordered_json(*id);
    });
}

shell::Answer update_cloud_profile(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    auto fields = decode_account_fields(call.args);
    if (!fields) return error_of(fields);
    if (is_aws_provider(fields->provider)) return fail(std::string(kAwsRefusal));
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // Reading with UnreadableSecret::mark lets a row whose secret cannot be opened come back
        // with secret_error set.
        auto stored = db::get_cloud_profile(pool, *id, db::UnreadableSecret::mark);
        if (!stored) return error_of(stored);
        // When no row has this id, the sent credentials pass to the update unchanged, with no
        // masked values restored.
        std::string credentials = fields->credentials;
        if (*stored && (*stored)->secret_error) {
            // Nothing stored can be kept: only new credentials replace them.
            if (text::trim_view(credentials) == kUnreadableSecret)
                return fail(fmt::format("{} The stored credentials of this account cannot be kept; enter them again.",
                                        *(*stored)->secret_error));
        } else if (*stored) {
            // Masked values sent back by the editor are replaced with the stored ones, so an
            // unedited field keeps its real secret.
            credentials = restore_ui_credentials(fields->credentials, (*stored)->credentials);
        }
        if (auto updated = db::update_cloud_profile(pool, *id, fields->provider, fields->name, credentials,
                                                    fields->timeout, fields->policy, fields->proxy_profile_id);
            !updated)
            return error_of(updated);
        (void)db::record_audit_log(pool, "UPDATE", fields->provider,
                                   fmt::format("Updated account: {}", fields->name));
        return shell::answer_null();
    });
}

shell::Answer delete_cloud_profile(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // The delete returns the removed account's name, which the audit row uses; that row is
        // logged under "System", not the provider.
        auto name = db::delete_cloud_profile(pool, *id);
        if (!name) return error_of(name);
        (void)db::record_audit_log(pool, "DISCONNECT", "System", fmt::format("Removed account: {}", *name));
        return shell::answer_null();
    });
}

shell::Answer test_connection(const shell::CommandCall& call) {
    auto provider = call.args.required<std::string>("provider");
    if (!provider) return error_of(provider);
    auto credentials = call.args.required<std::string>("credentials");
    if (!credentials) return error_of(credentials);
    auto region = call.args.optional<std::string>("region");
    if (!region) return error_of(region);
    auto silent = call.args.required<bool>("silent");
    if (!silent) return error_of(silent);
    auto proxy = call.args.optional<std::string>("proxyProfileId");
    if (!proxy) return error_of(proxy);

    // Without app state, the answer is the error from an attempt to open the store.
    const auto state = call.app.state();
    if (!state) return error_of(shell::open_store(call.app));
    ConnectionTestContext context;
    context.db_path = state->db_path;
    // Telemetry is passed in as a callback that forwards to shell::report_telemetry.
    context.report_telemetry = [](const db::Pool& pool, std::string_view event, const nlohmann::json& meta) {
        shell::report_telemetry(pool, event, meta);
    };
    // Credentials are resolved the same way as on save. region and proxyProfileId may be absent,
    // and silent is required.
    auto outcome = ovt::test_connection(context, *provider, resolve_imported_credentials(*provider, *credentials), *region,
                                       *silent, *proxy);
    if (!outcome) return error_of(outcome);
    return nlohmann::ordered_json(*outcome);
}

}  // namespace

// Each name is the string the dispatcher routes to the handler next to it.
void register_account_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("list_cloud_profiles", list_cloud_profiles);
    dispatcher.register_command("save_cloud_profile", save_cloud_profile);
    dispatcher.register_command("update_cloud_profile", update_cloud_profile);
    dispatcher.register_command("delete_cloud_profile", delete_cloud_profile);
    dispatcher.register_command("test_connection", test_connection);
}

}  // namespace ovt::commands
