// The proxy test: a global proxy route or a stored profile, a TCP precheck of
// a custom proxy, then one HEAD request through a client of its own built
// for the route. Takes no lock and changes no process variable.
#include <chrono>

#include <fmt/format.h>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "proxy/failure.hpp"
#include "proxy/precheck.hpp"
#include "proxy/proxy_helpers.hpp"
#include "store/accounts.hpp"
#include "util/text.hpp"

namespace ovt::commands {

namespace {

constexpr std::string_view kLabel = "Proxy test";
constexpr std::string_view kMissingUrl = "Custom proxy mode requires a proxy URL.";
constexpr std::chrono::milliseconds kConnectTimeout{3'000};
constexpr std::chrono::milliseconds kRequestTimeout{6'000};
constexpr std::size_t kMissingUrlLogChars = 220;
constexpr std::size_t kFailureLogChars = 280;

struct Route {
    std::string mode;
    std::string url;
};

void log_short_failure(const Route& route, std::string_view endpoint, std::string_view error, std::size_t max_chars) {
    log::log_startup_event(fmt::format("proxy test failed: mode={} endpoint={} error=\"{}\"", route.mode, endpoint,
                                       runtime_helpers::summarize_error_text(error, max_chars)));
}

net::ProxySetting client_proxy(const Route& route) {
    if (route.mode == "custom") return net::ProxySetting::via(route.url);
    if (route.mode == "system") return net::ProxySetting::from_environment();
    return net::ProxySetting::none();
}

shell::Answer test_proxy_connection(const shell::CommandCall& call) {
    auto mode = call.args.required<std::string>("proxyMode");
    if (!mode) return error_of(mode);
    auto url = call.args.optional<std::string>("proxyUrl");
    if (!url) return error_of(url);
    auto profile_id = call.args.optional<std::string>("proxyProfileId");
    if (!profile_id) return error_of(profile_id);

    Route route;
    if (*profile_id && !text::trim_view(**profile_id).empty()) {
        auto pool = shell::open_store(call.app);
        if (!pool) return error_of(pool);
        auto profile = db::get_proxy_profile(*pool, **profile_id);
        if (!profile) return error_of(profile);
        if (!*profile) return fail("proxy profile id not found");
        const db::ProxyProfile& p = **profile;
        route = {"custom", proxy_helpers::compose_proxy_url_from_parts(p.protocol, p.host, p.port, p.auth_username,
                                                                       p.auth_password)};
    } else {
        route = {proxy_helpers::normalize_proxy_mode(*mode), text::trim(url->value_or(""))};
    }

    auto target = net::endpoints::resolve("proxy_test_target");
    if (!target) return fail(fmt::format("Failed to initialize proxy test client: {}", target.error()));
    const std::string endpoint = proxy_helpers::proxy_endpoint_display(route.mode, route.url);
    log::log_startup_event(
        fmt::format("proxy test started: mode={} endpoint={} target={}", route.mode, endpoint, *target));

    if (route.mode == "custom") {
        if (route.url.empty()) {
            log_short_failure(route, "-", kMissingUrl, kMissingUrlLogChars);
            return fail(std::string(kMissingUrl));
        }
        if (auto reachable = precheck_proxy_connectivity(route.url); !reachable) {
            const std::string failure = format_connection_failure_message(
                kLabel, "proxy_connect", "proxy_unreachable", route.mode, route.url, reachable.error());
            log_short_failure(route, endpoint, failure, kFailureLogChars);
            return fail(failure);
        }
    }

    const auto started = std::chrono::steady_clock::now();
    net::ClientOptions options;
    options.proxy = client_proxy(route);
    options.connect_timeout = kConnectTimeout;
    options.timeout = kRequestTimeout;
    options.follow_redirects = false;  // one request per test
    auto client = net::HttpClient::build(std::move(options));
    if (!client) {
        if (route.mode == "custom") return fail(fmt::format("Invalid proxy configuration: {}", client.error()));
        return fail(fmt::format("Failed to initialize proxy test client: {}", client.error()));
    }

    auto reply = client->head(*target + "/").send();
    if (reply) {
        const auto latency =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        log::log_startup_event(fmt::format("proxy test success: mode={} endpoint={} status={} latency_ms={}",
                                           route.mode, endpoint, reply->status, latency));
        return nlohmann::ordered_json(fmt::format("Proxy test passed. mode={} endpoint={} target={} status={} latency={} ms",
                                                  route.mode, endpoint, *target, reply->status, latency));
    }
    const ConnectivityFailure failure = classify_cloud_connectivity_failure(reply.error(), route.mode);
    log::log_startup_event(fmt::format("proxy test failed: mode={} endpoint={} stage={} reason={} raw=\"{}\"",
                                       route.mode, endpoint, failure.stage, failure.reason,
                                       runtime_helpers::summarize_error_text(reply.error(), kFailureLogChars)));
    return fail(format_connection_failure_message(kLabel, failure.stage, failure.reason, route.mode, route.url,
                                                  failure.advice));
}

}  // namespace

void register_proxy_test_command(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("test_proxy_connection", test_proxy_connection);
}

}  // namespace ovt::commands
