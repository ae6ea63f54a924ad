/*
 * Serves the notification trigger mode as a one-key JSON object. The GET handler reads the stored
 * setting and answers "waste_only" when none is stored. The PATCH handler trims and lowercases the
 * requested mode and refuses anything but the two known values with 400. It then saves the mode
 * and answers with the saved value.
 */
#include "api/routes/trigger_policy.hpp"

#include <string>
#include <utility>

#include "api/route_table.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

// Serves both as the stored setting key and as the answer's only field name.
constexpr std::string_view kKey = "notification_trigger_mode";

nlohmann::ordered_json policy_answer(std::string mode) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[std::string(kKey)] = std::move(mode);
    return out;
}

}  // namespace

RecordResult handle_api_get_notification_policy(const LocalApiState& state) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto mode = db::get_setting(*pool, kKey);
    return policy_answer(mode ? std::move(*mode) : std::string("waste_only"));
}

RecordResult handle_api_patch_notification_policy(const LocalApiState& state,
                                                  const ApiNotificationPolicyPatchRequest& body) {
    // A missing or invalid field is refused before the store is opened, so a bad body never
    // touches it.
    if (!body.notification_trigger_mode)
        return std::unexpected(api_error(400, "notification_trigger_mode is required."));
    // A request of " Scan_Complete " becomes "scan_complete", which passes the check below and is
    // stored in that form.
    std::string mode = text::ascii_lower(text::trim(*body.notification_trigger_mode));
    if (mode != "waste_only" && mode != "scan_complete")
        return std::unexpected(api_error(400, "notification_trigger_mode must be scan_complete or waste_only."));
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    if (auto saved = db::save_setting(*pool, kKey, mode); !saved)
        return std::unexpected(api_error(500, std::move(saved.error())));
    return policy_answer(std::move(mode));
}

void register_trigger_policy_routes(Router& router) {
    mount(router, Method::Get, "/v1/notifications/policy", read_route(handle_api_get_notification_policy));
    mount(router, Method::Patch, "/v1/notifications/policy", body_route(handle_api_patch_notification_policy));
}

}  // namespace ovt::api
