/*
 * Serves the stored cloud-account routes. Each handler opens the store with `open_route_store`,
 * reads or writes cloud profiles through the `db` functions, and answers with a JSON record or an
 * `ApiError`. Create and update trim their text fields, lowercase the provider and refuse "aws".
 * After a write they list the profiles again to answer with the row as stored. The connection test
 * reads no stored row: it passes the given credentials to `test_connection` and reports its
 * message.
 */
#include "api/routes/accounts.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/route_table.hpp"
#include "api/routes/route_helpers.hpp"
#include "model/wire/answers.hpp"
#include "proxy/connection_test.hpp"
#include "store/accounts.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using json_t = nlohmann::ordered_json;

constexpr std::string_view kAwsRefused = "AWS accounts must be managed via local AWS profile flows.";
constexpr std::string_view kNotFound = "cloud account id not found";

// Trimming before lowercasing means " AWS " becomes "aws" and is caught by the aws refusal.
std::string normalize_provider(std::string_view provider) { return text::ascii_lower(text::trim(provider)); }

json_t account_record(const db::CloudProfile& profile) { return record_json(to_api_cloud_account_record(profile)); }

// The returned pointer points into `rows` and is valid only while that vector lives.
const db::CloudProfile* find_account(const std::vector<db::CloudProfile>& rows, std::string_view id) {
    for (const auto& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// The stored row with `id` as the answer, or `missing` (500) when the re-read finds none.
RecordResult reload_account(const db::Pool& pool, std::string_view id, std::string_view missing) {
    // The answer is built from a fresh listing rather than from the request's own fields, so it
    // shows what the store now holds.
    auto rows = db::list_cloud_profiles(pool);
    if (!rows) return std::unexpected(api_error(500, std::move(rows.error())));
    const auto* row = find_account(*rows, id);
    if (!row) return std::unexpected(api_error(500, std::string(missing)));
    return account_record(*row);
}

// Shared by both listings; `map` picks the shape of each row, a summary or a full record, and rows
// keep the store's order.
template <class Map>
RecordResult list_accounts(const LocalApiState& state, Map map) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto rows = db::list_cloud_profiles(*pool);
    if (!rows) return std::unexpected(api_error(500, std::move(rows.error())));
    json_t out = json_t::array();
    for (const auto& row : *rows) out.push_back(map(row));
    return out;
}

}  // namespace

RecordResult handle_api_accounts(const LocalApiState& state) {
    return list_accounts(state, [](const db::CloudProfile& row) {
        return record_json(to_api_account_summary(row));
    });
}

RecordResult handle_api_list_cloud_accounts(const LocalApiState& state) {
    return list_accounts(state, account_record);
}

RecordResult handle_api_get_cloud_account(const LocalApiState& state, std::string_view account_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto rows = db::list_cloud_profiles(*pool);
    if (!rows) return std::unexpected(api_error(500, std::move(rows.error())));
    const auto* row = find_account(*rows, account_id);
    if (!row) return std::unexpected(api_error(404, std::string(kNotFound)));
    return account_record(*row);
}

// The three required fields are checked after trimming, so a whitespace-only value counts as
// missing. Timeout, policy and proxy pass through unchecked. A save the store refuses is answered
// 400, not 500.
RecordResult handle_api_create_cloud_account(const LocalApiState& state, const ApiCloudAccountCreateRequest& body) {
    const std::string provider = normalize_provider(body.provider);
    const std::string name = text::trim(body.name);
    const std::string credentials = text::trim(body.credentials);
    if (provider.empty() || name.empty() || credentials.empty())
        return std::unexpected(api_error(400, "provider, name, and credentials are required."));
    if (provider == "aws") return std::unexpected(api_error(400, std::string(kAwsRefused)));

    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto id = db::save_cloud_profile(*pool, provider, name, credentials, body.timeout_seconds, body.policy_custom,
                                     body.proxy_profile_id);
    if (!id) return std::unexpected(api_error(400, std::move(id.error())));
    return reload_account(*pool, *id, "created cloud account could not be reloaded");
}

RecordResult handle_api_update_cloud_account(const LocalApiState& state, std::string_view account_id,
                                          const ApiCloudAccountUpdateRequest& body) {
    // A PATCH with no fields is refused before the store is opened.
    if (!body.provider && !body.name && !body.credentials && !body.timeout_seconds && !body.policy_custom &&
        !body.proxy_profile_id)
        return std::unexpected(api_error(400, "At least one field must be provided for update."));
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto rows = db::list_cloud_profiles(*pool);
    if (!rows) return std::unexpected(api_error(500, std::move(rows.error())));
    const auto* stored = find_account(*rows, account_id);
    if (!stored) return std::unexpected(api_error(404, std::string(kNotFound)));

    // Each text field falls back to the stored value when absent. A sent field is trimmed and must
    // stay non-empty, so "name": "  " is refused with 400 rather than keeping the old name.
    const std::string provider = body.provider ? normalize_provider(*body.provider) : stored->provider;
    if (provider == "aws") return std::unexpected(api_error(400, std::string(kAwsRefused)));
    // An account without a provider could never be scanned.
    if (provider.empty()) return std::unexpected(api_error(400, "provider cannot be empty."));
    const std::string name = body.name ? text::trim(*body.name) : stored->name;
    if (name.empty()) return std::unexpected(api_error(400, "name cannot be empty."));
    const std::string credentials = body.credentials ? text::trim(*body.credentials) : stored->credentials;
    if (credentials.empty()) return std::unexpected(api_error(400, "credentials cannot be empty."));
    // A credentials text that cannot be opened is not written back as empty.
    if (!body.credentials && stored->secret_error)
        return std::unexpected(api_error(400, *stored->secret_error));

    // These replace the stored value only when present, so a PATCH cannot set a timeout, policy or
    // proxy back to none.
    const auto timeout = body.timeout_seconds ? body.timeout_seconds : stored->timeout_seconds;
    const auto policy = body.policy_custom ? body.policy_custom : stored->policy_custom;
    const auto proxy = body.proxy_profile_id ? body.proxy_profile_id : stored->proxy_profile_id;
    const std::string id = stored->id;
    if (auto updated = db::update_cloud_profile(*pool, id, provider, name, credentials, timeout, policy, proxy);
        !updated)
        return std::unexpected(api_error(400, std::move(updated.error())));
    return reload_account(*pool, id, "updated cloud account could not be reloaded");
}

RecordResult handle_api_delete_cloud_account(const LocalApiState& state, std::string_view account_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    // No lookup happens first; the store decides whether an unknown id is an error, and any error
    // it returns is answered 400. On success the answer echoes the requested id.
    if (auto deleted = db::delete_cloud_profile(*pool, account_id); !deleted)
        return std::unexpected(api_error(400, std::move(deleted.error())));
    return deleted_answer(account_id);
}

RecordResult handle_api_test_cloud_account(const LocalApiState& state, const ApiCloudAccountTestRequest& body) {
    const std::string provider = normalize_provider(body.provider);
    const std::string credentials = text::trim(body.credentials);
    if (provider.empty() || credentials.empty())
        return std::unexpected(api_error(400, "provider and credentials are required."));
    // Only the database path is filled in; the two other members are left default-constructed.
    const ConnectionTestContext context{state.app_handle.db_path(), {}, {}};
    auto outcome = test_connection(context, provider, credentials, body.region, true, body.proxy_profile_id);
    json_t out = json_t::object();
    // A failed test is still a normal answer: `message` holds the error text and `ok` is false.
    out["message"] = outcome ? *outcome : outcome.error();
    out["ok"] = outcome.has_value();
    out["provider"] = provider;
    return out;
}

// The literal "test" is preferred over ":account_id" whatever the order of mounting. Because of
// that, GET "/v1/cloud-accounts/test" reaches the node that has only POST and gets 405, never the
// get handler.
void register_account_routes(Router& router) {
    mount(router, Method::Get, "/v1/accounts", read_route(handle_api_accounts));
    mount(router, Method::Get, "/v1/cloud-accounts", read_route(handle_api_list_cloud_accounts));
    mount(router, Method::Post, "/v1/cloud-accounts", body_route(handle_api_create_cloud_account));
    mount(router, Method::Post, "/v1/cloud-accounts/test", body_route(handle_api_test_cloud_account));
    mount(router, Method::Get, "/v1/cloud-accounts/:account_id",
          id_route("account_id", handle_api_get_cloud_account));
    mount(router, Method::Patch, "/v1/cloud-accounts/:account_id",
          id_body_route("account_id", handle_api_update_cloud_account));
    mount(router, Method::Delete, "/v1/cloud-accounts/:account_id",
          id_route("account_id", handle_api_delete_cloud_account));
}

}  // namespace ovt::api
