/*
 * Runs a one-shot proxy test. It folds the mode and URL, resolves the test target and, for
 * "custom", first checks that the proxy accepts TCP. It then sends a single HEAD request through a
 * client built for this route and reports the status and latency. Each start, pass and failure is
 * logged as a startup event, with the endpoint masked and error text shortened. Failures are
 * turned into one sentence by the connection-failure helpers, which also form the returned error.
 */
#include "proxy/proxy_test.hpp"

#include <chrono>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "proxy/failure.hpp"
#include "proxy/precheck.hpp"
#include "proxy/proxy_helpers.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

constexpr std::string_view kLabel = "Proxy test";
constexpr std::string_view kMissingUrl = "Custom proxy mode requires a proxy URL.";
constexpr std::chrono::milliseconds kConnectTimeout{3'000};
constexpr std::chrono::milliseconds kRequestTimeout{6'000};
// These cap the length of error text in log lines; the returned messages are not shortened.
constexpr std::size_t kMissingUrlLogChars = 220;
constexpr std::size_t kFailureLogChars = 280;

struct Route {
    std::string mode;
    std::string url;
};

// The error is shortened to max_chars before it enters the log line.
void log_short_failure(const Route& route, std::string_view endpoint, std::string_view error, std::size_t max_chars) {
    log::log_startup_event(fmt::format("proxy test failed: mode={} endpoint={} error=\"{}\"", route.mode, endpoint,
                                       runtime_helpers::summarize_error_text(error, max_chars)));
}

// The route goes into the client's own proxy setting rather than the process variables. "system"
// reads the environment when the client is built, and any other mode connects directly.
net::ProxySetting client_proxy(const Route& route) {
    if (route.mode == "custom") return net::ProxySetting::via(route.url);
    if (route.mode == "system") return net::ProxySetting::from_environment();
    return net::ProxySetting::none();
}

}  // namespace

Result<std::string> test_proxy_connection(std::string_view mode, const std::optional<std::string>& url) {
    // An absent URL is treated as empty, and an unknown mode folds to "none".
    const Route route{proxy_helpers::normalize_proxy_mode(mode), text::trim(url.value_or(""))};
    auto target = net::endpoints::resolve("proxy_test_target");
    // A target that cannot be resolved fails before any log line is written.
    if (!target) return std::unexpected(fmt::format("Failed to initialize proxy test client: {}", target.error()));
    const std::string endpoint = proxy_helpers::proxy_endpoint_display(route.mode, route.url);
    log::log_startup_event(
        fmt::format("proxy test started: mode={} endpoint={} target={}", route.mode, endpoint, *target));

    if (route.mode == "custom") {
        // An empty custom URL fails before the precheck, and "-" is logged as its endpoint.
        if (route.url.empty()) {
            log_short_failure(route, "-", kMissingUrl, kMissingUrlLogChars);
            return std::unexpected(std::string(kMissingUrl));
        }
        // The precheck uses its default 5 s limit. On failure, the stage is "proxy_connect", the
        // reason is "proxy_unreachable", and the precheck's own error text stands in as the
        // advice.
        if (auto reachable = precheck_proxy_connectivity(route.url); !reachable) {
            const std::string failure = format_connection_failure_message(
                kLabel, "proxy_connect", "proxy_unreachable", route.mode, route.url, reachable.error());
            log_short_failure(route, endpoint, failure, kFailureLogChars);
            return std::unexpected(failure);
        }
    }

    // The clock starts before the client is built, so the reported latency includes client setup
    // as well as the request.
    const auto started = std::chrono::steady_clock::now();
    net::ClientOptions options;
    options.proxy = client_proxy(route);
    options.connect_timeout = kConnectTimeout;
    options.timeout = kRequestTimeout;
    options.follow_redirects = false;  // one request per test
    auto client = net::HttpClient::build(std::move(options));
    if (!client) {
        // For "custom", a build failure is blamed on the proxy configuration; for other modes, on
        // client setup.
        if (route.mode == "custom") return std::unexpected(fmt::format("Invalid proxy configuration: {}", client.error()));
        return std::unexpected(fmt::format("Failed to initialize proxy test client: {}", client.error()));
    }

    auto reply = client->head(*target + "/").send();
    // Any reply passes, including 4xx and 5xx statuses; only a transport error fails.
    if (reply) {
        const auto latency =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        log::log_startup_event(fmt::format("proxy test success: mode={} endpoint={} status={} latency_ms={}",
                                           route.mode, endpoint, reply->status, latency));
        return fmt::format("Proxy test passed. mode={} endpoint={} target={} status={} latency={} ms",
                                                  route.mode, endpoint, *target, reply->status, latency);
    }
    // The transport error is classified by mode into a stage, reason and advice. The raw text goes
    // to the log only, and the returned sentence carries the advice.
    const ConnectivityFailure failure = classify_cloud_connectivity_failure(reply.error(), route.mode);
    log::log_startup_event(fmt::format("proxy test failed: mode={} endpoint={} stage={} reason={} raw=\"{}\"",
                                       route.mode, endpoint, failure.stage, failure.reason,
                                       runtime_helpers::summarize_error_text(reply.error(), kFailureLogChars)));
    return std::unexpected(format_connection_failure_message(kLabel, failure.stage, failure.reason, route.mode, route.url,
                                                  failure.advice));
}

}  // namespace ovt
