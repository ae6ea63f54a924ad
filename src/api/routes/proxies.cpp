/*
 * Serves the proxy profile routes and the proxy connection test. Reads open the store through
 * open_route_store, load rows with UnreadableSecret::mark, and shape them with proxy_record.
 * Writes go through save_proxy_profile with the database path, then reload the saved row with
 * read_proxy so the answer has the stored form. An update merges the sent fields over the stored
 * profile. The test route builds its proxy URL either from a stored profile or from the request.
 */
#include "api/routes/proxies.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/route_table.hpp"
#include "model/wire/answers.hpp"
#include "proxy/profiles.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_test.hpp"
#include "store/accounts.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using json_t = nlohmann::ordered_json;

constexpr std::string_view kNotFound = "proxy id not found";

// When the stored secret could not be read, has_auth_password is forced to true on top of the
// converted record.
json_t proxy_record(const db::ProxyProfile& profile) {
    json_t row = record_json(to_api_proxy_record(profile));
    // A password is stored, it just cannot be opened.
    if (profile.secret_error) row["has_auth_password"] = true;
    return row;
}

// The stored profile as the answer; `missing` names the answer when there is none.
RecordResult read_proxy(const db::Pool& pool, std::string_view id, int missing_status, std::string_view missing) {
    auto row = db::get_proxy_profile(pool, id, db::UnreadableSecret::mark);
    if (!row) return std::unexpected(api_error(500, std::move(row.error())));
    if (!*row) return std::unexpected(api_error(missing_status, std::string(missing)));
    return proxy_record(**row);
}

// A credential member of a change: trimmed when it carries text, else the stored value.
std::optional<std::string> merged_credential(const std::optional<std::string>& sent,
                                             const std::optional<std::string>& stored) {
    if (sent) {
        std::string trimmed = text::trim(*sent);
        if (!trimmed.empty()) return trimmed;
    }
    return stored;
}

}  // namespace

RecordResult handle_api_list_proxies(const LocalApiState& state) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto rows = db::list_proxy_profiles(*pool);
    if (!rows) return std::unexpected(api_error(500, std::move(rows.error())));
    json_t out = json_t::array();
    for (const auto& row : *rows) out.push_back(proxy_record(row));
    return out;
}

RecordResult handle_api_get_proxy(const LocalApiState& state, std::string_view proxy_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    return read_proxy(*pool, proxy_id, 404, kNotFound);
}

// Passing std::nullopt as the id makes this a new profile. The returned id is used to reload the
// row, and a save error is answered as 400.
RecordResult handle_api_create_proxy(const LocalApiState& state, const ApiProxyCreateRequest& body) {
    auto id = save_proxy_profile(state.app_handle.db_path(), std::nullopt, body.name, body.protocol, body.host,
                                 body.port, body.auth_username, body.auth_password);
    if (!id) return std::unexpected(api_error(400, std::move(id.error())));
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    return read_proxy(*pool, *id, 500, "created proxy profile could not be reloaded");
}

RecordResult handle_api_update_proxy(const LocalApiState& state, std::string_view proxy_id,
                                     const ApiProxyUpdateRequest& body) {
    // A PATCH with no fields at all is rejected before the store is opened.
    if (!body.name && !body.protocol && !body.host && !body.port && !body.auth_username && !body.auth_password)
        return std::unexpected(api_error(400, "At least one field must be provided for update."));
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto found = db::get_proxy_profile(*pool, proxy_id, db::UnreadableSecret::mark);
    if (!found) return std::unexpected(api_error(500, std::move(found.error())));
    if (!*found) return std::unexpected(api_error(404, std::string(kNotFound)));
    const db::ProxyProfile& stored = **found;

    const auto password = merged_credential(body.auth_password, stored.auth_password);
    // A password that cannot be opened is never written back as none.
    if (stored.secret_error && password == stored.auth_password)
        return std::unexpected(api_error(400, *stored.secret_error));
    // The id is taken from the stored row, not from the path text, and is copied before the save
    // so it can be reused for the reload.
    const std::string id = stored.id;
    // Each field the body sends replaces the stored one, and unsent fields keep their stored
    // values. The username is merged the same way as the password.
    auto saved = save_proxy_profile(state.app_handle.db_path(), id, body.name.value_or(stored.name),
                                    body.protocol.value_or(stored.protocol), body.host.value_or(stored.host),
                                    body.port.value_or(stored.port),
                                    merged_credential(body.auth_username, stored.auth_username), password);
    if (!saved) return std::unexpected(api_error(400, std::move(saved.error())));
    // The reload uses the pool opened before the save.
    return read_proxy(*pool, id, 500, "updated proxy profile could not be reloaded");
}

RecordResult handle_api_delete_proxy(const LocalApiState& state, std::string_view proxy_id) {
    // Unlike the other handlers, this one opens the store directly, and an open failure here is
    // answered as 400.
    auto pool = db::init_db(state.app_handle.db_path());
    if (!pool) return std::unexpected(api_error(400, std::move(pool.error())));
    if (auto deleted = db::delete_proxy_profile(*pool, proxy_id); !deleted)
        return std::unexpected(api_error(400, std::move(deleted.error())));
    return deleted_answer(proxy_id);
}

RecordResult handle_api_test_proxy(const LocalApiState& state, const ApiProxyTestRequest& body) {
    // Without a profile id, the mode is the normalized proxy_mode or "none", and the URL is the
    // trimmed proxy_url.
    std::string mode = body.proxy_mode ? proxy_helpers::normalize_proxy_mode(*body.proxy_mode) : "none";
    std::string url = text::trim(body.proxy_url.value_or(""));
    // A profile id overrides both the request's mode and its URL: the mode becomes "custom", and
    // the URL is composed from the stored parts.
    if (body.proxy_profile_id) {
        auto pool = open_route_store(state);
        if (!pool) return std::unexpected(std::move(pool.error()));
        auto profile = db::get_proxy_profile(*pool, *body.proxy_profile_id);
        if (!profile) return std::unexpected(api_error(500, std::move(profile.error())));
        if (!*profile) return std::unexpected(api_error(404, "proxy profile id not found"));
        const db::ProxyProfile& p = **profile;
        mode = "custom";
        url = proxy_helpers::compose_proxy_url_from_parts(p.protocol, p.host, p.port, p.auth_username,
                                                          p.auth_password);
    }
    // Custom mode needs a URL; this also rejects a profile whose parts compose to an empty URL.
    if (mode == "custom" && url.empty())
        return std::unexpected(api_error(400, "proxy_url is required when proxy_mode=custom."));
    // An empty URL is passed as no URL rather than as an empty string.
    auto tested = test_proxy_connection(mode, url.empty() ? std::nullopt : std::optional<std::string>(url));
    json_t out = json_t::object();
    // The test's outcome is never an HTTP error: success and failure both answer 200, with ok
    // telling them apart and message carrying either the success text or the error text.
    out["message"] = tested ? *tested : tested.error();
    out["ok"] = tested.has_value();
    // The endpoint is shown masked by mask_proxy_url, and as "-" when there is no URL.
    out["proxy_endpoint"] = url.empty() ? std::string("-") : proxy_helpers::mask_proxy_url(url);
    out["proxy_mode"] = mode;
    return out;
}

void register_proxy_routes(Router& router) {
    // The two fixed POST paths cannot collide with the :proxy_id routes, which are mounted only
    // for GET, PATCH and DELETE.
    mount(router, Method::Post, "/v1/proxies/test", body_route(handle_api_test_proxy));
    mount(router, Method::Get, "/v1/proxies", read_route(handle_api_list_proxies));
    mount(router, Method::Post, "/v1/proxies", body_route(handle_api_create_proxy));
    mount(router, Method::Get, "/v1/proxies/:proxy_id", id_route("proxy_id", handle_api_get_proxy));
    mount(router, Method::Patch, "/v1/proxies/:proxy_id", id_body_route("proxy_id", handle_api_update_proxy));
    mount(router, Method::Delete, "/v1/proxies/:proxy_id", id_route("proxy_id", handle_api_delete_proxy));
}

}  // namespace ovt::api
