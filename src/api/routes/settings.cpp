/*
 * Reads and patches three settings documents, general, network and scan policy, stored as
 * key/value text in the application's store. Each request opens the store with db::init_db. A
 * patch requires at least one field, checks every given field while gathering the keys it will
 * write, saves them in one db::save_settings call only if all pass, and answers with the document
 * read back from the store. Reads fall back to fixed defaults for absent or unparsable values, and
 * the assistant tool routes reuse the same handlers, wrapping successes in a result/tool envelope.
 */
#include "api/routes/settings.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/bind_host.hpp"
#include "api/route_table.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/masking.hpp"
#include "proxy/proxy_helpers.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

// Each patch handler answers 400 with this when the body sets none of its fields.
constexpr std::string_view kNoField = "At least one settings field must be provided.";

// A whole-text unsigned decimal (optional "+") that fits U.
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
    // For std::uint16_t, "65535" gives 65535 and "70000" gives nullopt, since it exceeds the
    // type's maximum.
    const auto v = num::parse_unsigned_integer(s);
    if (!v || *v > std::numeric_limits<U>::max()) return std::nullopt;
    return static_cast<U>(*v);
}

ApiError store_error(std::string message) { return api_error(500, std::move(message)); }

// A new pool per call; nothing in this file keeps one between requests.
Result<db::Pool> open_store(const LocalApiState& state) { return db::init_db(state.app_handle.db_path()); }

// The keys a change writes, gathered while its fields are checked: a refused
// field leaves the store as it was, and the rest land together.
using SettingWrites = std::vector<std::pair<std::string, std::string>>;

// Empty on success; on failure a 500 ApiError carrying the store's message.
std::optional<ApiError> save_all(const db::Pool& pool, const SettingWrites& writes) {
    auto saved = db::save_settings(pool, writes);
    if (!saved) return store_error(std::move(saved.error()));
    return std::nullopt;
}

json tool_envelope(json result, std::string_view tool) {
    json out = json::object();
    out["result"] = std::move(result);
    out["tool"] = tool;
    return out;
}

ApiResult wrap_tool(ApiResult result, std::string_view tool) {
    // Errors pass through without the envelope; only a successful document is wrapped.
    if (!result) return result;
    return tool_envelope(std::move(*result), tool);
}

template <class Read>
ApiResult read_document(const LocalApiState& state, Read read) {
    // A store that cannot be opened answers 500 before the reader runs.
    auto pool = open_store(state);
    if (!pool) return std::unexpected(store_error(std::move(pool.error())));
    return read(*pool);
}

}  // namespace

std::string format_policy_number(double value) {
    // Fixed notation: 2.5 becomes "2.5" and 1e20 becomes "100000000000000000000". The 512-byte
    // buffer holds the widest fixed double, so fmt's default format is used only if to_chars still
    // reports an error.
    std::array<char, 512> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buf.data(), end);
}

// ---- general ----

json read_api_settings_general(const db::Pool& pool) {
    // One connection for the three keys; an unreadable store gives the defaults.
    auto values = db::get_settings(pool, {"currency", "api_timeout", "notification_trigger_mode"});
    // If the keys cannot be read at all, all three defaults are used together.
    if (!values) values = std::vector<std::string>{"USD", "10", "waste_only"};
    // A blank stored currency also falls back to USD.
    std::string currency = text::trim((*values)[0]);
    if (currency.empty()) currency = "USD";
    // A timeout that is not a plain unsigned decimal, such as "abc" or "-5", reads as 10.
    const std::uint64_t timeout = parse_unsigned<std::uint64_t>((*values)[1]).value_or(10);
    json doc = json::object();
    doc["api_timeout_seconds"] = timeout;
    doc["currency"] = std::move(currency);
    // The trigger mode is returned as stored, without the checks the patch applies.
    doc["notification_trigger_mode"] = std::move((*values)[2]);
    return doc;
}

ApiResult handle_api_settings_general(const LocalApiState& state) {
    return read_document(state, [](const db::Pool& pool) { return read_api_settings_general(pool); });
}

ApiResult handle_api_patch_settings_general(const LocalApiState& state, const ApiSettingsGeneralPatchRequest& patch) {
    // A body naming no field is refused before the store is opened.
    if (!patch.currency && !patch.api_timeout_seconds && !patch.notification_trigger_mode)
        return std::unexpected(api_error(400, kNoField));
    // The store is opened before the field checks, so a store failure answers 500 even when a
    // field would have been refused.
    auto pool = open_store(state);
    if (!pool) return std::unexpected(store_error(std::move(pool.error())));

    SettingWrites writes;
    if (patch.currency) {
        // " eur " is stored as "EUR"; an empty result or one longer than 8 characters is refused.
        std::string currency = text::ascii_upper(text::trim(*patch.currency));
        if (currency.empty() || currency.size() > 8)
            return std::unexpected(api_error(400, "currency must be 1-8 characters."));
        writes.emplace_back("currency", std::move(currency));
    }
    if (patch.api_timeout_seconds) {
        const std::uint64_t seconds = *patch.api_timeout_seconds;
        if (seconds < 1 || seconds > 600)
            return std::unexpected(api_error(400, "api_timeout_seconds must be between 1 and 600."));
        // Stored under the key api_timeout, not under the field's name, as plain decimal text.
        writes.emplace_back("api_timeout", std::to_string(seconds));
    }
    if (patch.notification_trigger_mode) {
        std::string mode = text::ascii_lower(text::trim(*patch.notification_trigger_mode));
        if (mode != "waste_only" && mode != "scan_complete")
            return std::unexpected(api_error(400, "notification_trigger_mode must be scan_complete or waste_only."));
        writes.emplace_back("notification_trigger_mode", std::move(mode));
    }
    // Any refusal above returns before this point, so either every gathered key is saved or none
    // is.
    if (auto failed = save_all(*pool, writes)) return std::unexpected(std::move(*failed));
    // The answer is reread from the store, so keys this patch did not set show their stored values
    // or defaults.
    return read_api_settings_general(*pool);
}

ApiResult handle_api_mcp_update_general_settings(const LocalApiState& state,
                                                 const ApiSettingsGeneralPatchRequest& patch) {
    return wrap_tool(handle_api_patch_settings_general(state, patch), "update_general_settings");
}

// ---- network ----

json read_api_settings_network(const db::Pool& pool, const LocalApiState& state) {
    // The stored mode goes through normalize_proxy_mode on read as well as on write.
    const std::string mode = proxy_helpers::normalize_proxy_mode(db::get_setting_or(pool, "proxy_mode", "none"));
    const std::string url = text::trim(db::get_setting_or(pool, "proxy_url", ""));
    const std::string bind_host = db::get_setting_or(pool, "api_bind_host", state.bind_host);
    const std::uint16_t port =
        parse_unsigned<std::uint16_t>(db::get_setting_or(pool, "api_port", std::to_string(state.port))).value_or(state.port);
    const std::string tls_text = db::get_setting_or(pool, "api_tls_enabled", "");
    // An empty stored TLS value means the default for the bind host from default_api_tls_enabled;
    // any other text goes through parse_bool_setting.
    const bool tls = text::trim(tls_text).empty() ? default_api_tls_enabled(bind_host) : parse_bool_setting(tls_text);

    json doc = json::object();
    doc["api_bind_host"] = text::trim(bind_host);
    doc["api_port"] = port;
    doc["api_tls_enabled"] = tls;
    doc["proxy_mode"] = mode;
    // The proxy URL is only returned masked, and only in custom mode with a non-empty URL;
    // otherwise the field is null.
    doc["proxy_url_masked"] = (mode == "custom" && !url.empty()) ? json(proxy_helpers::mask_proxy_url(url)) : json(nullptr);
    return doc;
}

ApiResult handle_api_settings_network(const LocalApiState& state) {
    return read_document(state, [&state](const db::Pool& pool) { return read_api_settings_network(pool, state); });
}

ApiResult handle_api_patch_settings_network(const LocalApiState& state, const ApiSettingsNetworkPatchRequest& patch) {
    if (!patch.proxy_mode && !patch.proxy_url && !patch.api_bind_host && !patch.api_port && !patch.api_tls_enabled)
        return std::unexpected(api_error(400, kNoField));
    auto pool = open_store(state);
    if (!pool) return std::unexpected(store_error(std::move(pool.error())));

    // Mode and URL are merged from the patch and the store, so the custom check sees the state
    // after the patch. Example: a stored URL of "" and a patch setting only proxy_mode custom is
    // refused with 400.
    const std::string current_mode = proxy_helpers::normalize_proxy_mode(db::get_setting_or(*pool, "proxy_mode", "none"));
    const std::string current_url = db::get_setting_or(*pool, "proxy_url", "");
    const std::string mode = patch.proxy_mode ? proxy_helpers::normalize_proxy_mode(*patch.proxy_mode) : current_mode;
    const std::string url = text::trim(patch.proxy_url ? *patch.proxy_url : current_url);
    if (mode == "custom" && url.empty())
        return std::unexpected(api_error(400, "proxy_url is required when proxy_mode=custom."));

    SettingWrites writes;
    if (patch.proxy_mode) writes.emplace_back("proxy_mode", mode);
    // In custom mode the trimmed URL is written even when only the mode changed; in any other mode
    // a patch that touches mode or URL stores an empty URL, so a URL sent while the mode is none
    // is not kept.
    if (mode == "custom") {
        writes.emplace_back("proxy_url", url);
    } else if (patch.proxy_mode || patch.proxy_url) {
        writes.emplace_back("proxy_url", "");
    }
    if (patch.api_bind_host) {
        std::string host = text::trim(*patch.api_bind_host);
        if (host.empty()) return std::unexpected(api_error(400, "api_bind_host cannot be empty."));
        // Besides being non-empty, the host must pass check_api_bind_host, whose message answers
        // 400.
        if (auto usable = check_api_bind_host(host); !usable) return std::unexpected(api_error(400, usable.error()));
        writes.emplace_back("api_bind_host", std::move(host));
    }
    if (patch.api_port) {
        // Only zero is refused at this point.
        if (*patch.api_port == 0) return std::unexpected(api_error(400, "api_port must be between 1 and 65535."));
        writes.emplace_back("api_port", std::to_string(*patch.api_port));
    }
    // TLS is stored as the text "1" or "0".
    if (patch.api_tls_enabled) writes.emplace_back("api_tls_enabled", *patch.api_tls_enabled ? "1" : "0");
    if (auto failed = save_all(*pool, writes)) return std::unexpected(std::move(*failed));
    return read_api_settings_network(*pool, state);
}

// ---- scan policy ----

json read_api_settings_scan_policy(const db::Pool& pool) {
    // The defaults 2.0, 5.0 and 7 apply both when a key is absent and when its text does not
    // parse.
    const double cpu = num::parse_decimal(db::get_setting_or(pool, "policy_cpu_percent", "2.0")).value_or(2.0);
    const double net = num::parse_decimal(db::get_setting_or(pool, "policy_net_mb", "5.0")).value_or(5.0);
    const std::int64_t days = num::parse_signed_integer(db::get_setting_or(pool, "policy_days", "7")).value_or(7);
    // A provider_policies value that fails strict parsing reads as an empty object.
    auto providers = ovt::json::parse_strict(db::get_setting_or(pool, "provider_policies", "{}"));

    json global = json::object();
    global["cpu_percent"] = cpu;
    global["lookback_days"] = days;
    global["network_mb"] = net;
    json doc = json::object();
    doc["global"] = std::move(global);
    doc["provider_policies"] = providers ? std::move(*providers) : json::object();
    return doc;
}

ApiResult handle_api_settings_scan_policy(const LocalApiState& state) {
    return read_document(state, [](const db::Pool& pool) { return read_api_settings_scan_policy(pool); });
}

ApiResult handle_api_patch_settings_scan_policy(const LocalApiState& state,
                                                const ApiSettingsScanPolicyPatchRequest& patch) {
    if (!patch.global && !patch.provider_policies) return std::unexpected(api_error(400, kNoField));
    auto pool = open_store(state);
    if (!pool) return std::unexpected(store_error(std::move(pool.error())));

    SettingWrites writes;
    if (patch.global) {
        const ApiSettingsGlobalPolicyPatchRequest& global = *patch.global;
        if (global.cpu_percent) {
            // Written as a negated comparison so NaN is refused along with zero and negatives.
            if (!(*global.cpu_percent > 0)) return std::unexpected(api_error(400, "global.cpu_percent must be > 0."));
            writes.emplace_back("policy_cpu_percent", format_policy_number(*global.cpu_percent));
        }
        if (global.network_mb) {
            // Same form: negatives and NaN are refused, zero is accepted.
            if (!(*global.network_mb >= 0)) return std::unexpected(api_error(400, "global.network_mb must be >= 0."));
            writes.emplace_back("policy_net_mb", format_policy_number(*global.network_mb));
        }
        if (global.lookback_days) {
            // Zero and negative day counts are refused; accepted values are stored as decimal
            // text.
            if (*global.lookback_days < 1)
                return std::unexpected(api_error(400, "global.lookback_days must be > 0."));
            writes.emplace_back("policy_days", std::to_string(*global.lookback_days));
        }
    }
    if (patch.provider_policies) {
        // Any non-object JSON, such as an array or null, is refused; an accepted object replaces
        // the stored text whole, serialized compactly.
        if (!patch.provider_policies->is_object())
            return std::unexpected(api_error(400, "provider_policies must be a JSON object."));
        writes.emplace_back("provider_policies", ovt::json::dump_compact(*patch.provider_policies));
    }
    if (auto failed = save_all(*pool, writes)) return std::unexpected(std::move(*failed));
    return read_api_settings_scan_policy(*pool);
}

ApiResult handle_api_mcp_update_scan_policy(const LocalApiState& state,
                                            const ApiSettingsScanPolicyPatchRequest& patch) {
    return wrap_tool(handle_api_patch_settings_scan_policy(state, patch), "update_scan_policy");
}

ApiResult handle_api_mcp_get_settings(const LocalApiState& state) {
    // One pool serves all three readers, and the combined document is always wrapped as
    // get_settings.
    auto pool = open_store(state);
    if (!pool) return std::unexpected(store_error(std::move(pool.error())));
    json result = json::object();
    result["general"] = read_api_settings_general(*pool);
    result["network"] = read_api_settings_network(*pool, state);
    result["scan_policy"] = read_api_settings_scan_policy(*pool);
    return tool_envelope(std::move(result), "get_settings");
}

// ---- routes ----

void register_settings_routes(Router& router) {
    // Wraps a read-only handler; its ApiResult goes to json_route as returned.
    const auto read = [](ApiResult (*handler)(const LocalApiState&)) {
        return json_route([handler](RouteContext& ctx) { return handler(ctx.state()); });
    };
    // A templated lambda, so Body is deduced from the handler's signature; the body is parsed
    // before the handler runs and an ApiError becomes its response.
    const auto patch = []<class Body>(ApiResult (*handler)(const LocalApiState&, const Body&)) {
        return json_route([handler](RouteContext& ctx) -> std::expected<json, ApiResponse> {
            auto body = ctx.json_body<Body>();
            if (!body) return std::unexpected(std::move(body.error()));
            auto result = handler(ctx.state(), *body);
            if (!result) return std::unexpected(result.error().to_response());
            return std::move(*result);
        });
    };
    mount(router, Method::Get, "/v1/settings/general", read(handle_api_settings_general));
    mount(router, Method::Patch, "/v1/settings/general", patch(handle_api_patch_settings_general));
    mount(router, Method::Get, "/v1/settings/network", read(handle_api_settings_network));
    mount(router, Method::Patch, "/v1/settings/network", patch(handle_api_patch_settings_network));
    mount(router, Method::Get, "/v1/settings/scan-policy", read(handle_api_settings_scan_policy));
    mount(router, Method::Patch, "/v1/settings/scan-policy", patch(handle_api_patch_settings_scan_policy));
    // The tool routes run the same validation as the plain PATCH routes and differ only in the
    // envelope.
    mount(router, Method::Get, "/v1/mcp/tools/settings", read(handle_api_mcp_get_settings));
    mount(router, Method::Patch, "/v1/mcp/tools/settings/general", patch(handle_api_mcp_update_general_settings));
    mount(router, Method::Patch, "/v1/mcp/tools/scan-policy", patch(handle_api_mcp_update_scan_policy));
}

}  // namespace ovt::api
