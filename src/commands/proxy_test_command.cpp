// The proxy test command: a global proxy route or a stored profile, tested
// by test_proxy_connection.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_test.hpp"
#include "store/accounts.hpp"
#include "util/text.hpp"

namespace ovt::commands {

namespace {

shell::Answer test_proxy_connection(const shell::CommandCall& call) {
    // proxyMode is required even when a profile id is given, though that branch then ignores it.
    auto mode = call.args.required<std::string>("proxyMode");
    if (!mode) return error_of(mode);
    auto url = call.args.optional<std::string>("proxyUrl");
    if (!url) return error_of(url);
    auto profile_id = call.args.optional<std::string>("proxyProfileId");
    if (!profile_id) return error_of(profile_id);

    struct {
        std::string mode;
        std::string url;
    } route;
    // A blank profile id counts as none, so the mode and URL arguments are tested instead.
    if (*profile_id && !text::trim_view(**profile_id).empty()) {
        auto pool = shell::open_store(call.app);
        if (!pool) return error_of(pool);
        auto profile = db::get_proxy_profile(*pool, **profile_id);
        if (!profile) return error_of(profile);
        if (!*profile) return fail("proxy profile id not found");
        const db::ProxyProfile& p = **profile;
        // A stored profile is always tested as a custom route, with its URL built from the
        // protocol, host, port, user name and password kept in the store.
        route.mode = "custom";
        route.url = proxy_helpers::compose_proxy_url_from_parts(p.protocol, p.host, p.port, p.auth_username,
                                                                p.auth_password);
    } else {
        // An absent proxyUrl becomes empty before trimming, and the mode is passed through
        // normalize_proxy_mode.
        route.mode = proxy_helpers::normalize_proxy_mode(*mode);
        route.url = text::trim(url->value_or(""));
    }

    auto tested = ovt::test_proxy_connection(route.mode, route.url);
    // A failed test is answered as a plain failure carrying its error; a success is answered as
    // the test result converted to JSON.
    if (!tested) return fail(std::move(tested.error()));
    return nlohmann::ordered_json(std::move(*tested));
}

}  // namespace

void register_proxy_test_command(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("test_proxy_connection", test_proxy_connection);
}

}  // namespace ovt::commands
