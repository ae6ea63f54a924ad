/*
 * Runs one cloud-account connection test end to end. It opens the database, resolves the account's
 * proxy route and installs it in the environment under a guard. A custom proxy is probed first,
 * then a ConnectionCheckInput goes to the provider's registered check. Start, success and failure
 * are logged with the masked proxy endpoint; a Failure is also reported through the optional
 * telemetry callback, while an EndTest outcome returns at once without either. Cancellation from
 * the caller's stop_token reaches the precheck and the check through one shared atomic flag.
 */
#include "proxy/connection_test.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/provider_labels.hpp"
#include "model/runtime_helpers.hpp"
#include "proxy/failure.hpp"
#include "proxy/precheck.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// A check that throws becomes a Failure carrying the exception text. With no check registered,
// credentials of nine bytes or fewer get the too-short message and longer ones get the
// not-available text; both are failures.
ConnectionCheckOutcome run_check(const ConnectionCheckInput& input) {
    if (auto check = find_connection_check(input.provider)) {
        try {
            return (*check)(input);
        } catch (const std::exception& e) {
            return ConnectionCheckOutcome::failure(e.what());
        }
    }
    if (input.credentials.size() <= 9) return ConnectionCheckOutcome::failure("Credentials seem too short");
    // Without a check nothing was verified: that is no passed test.
    return ConnectionCheckOutcome::failure(provider_not_available_text(input.provider));
}

}  // namespace

Result<std::string> test_connection(const ConnectionTestContext& context, std::string_view provider,
                                    std::string_view credentials, const std::optional<std::string>& region,
                                    std::optional<bool> silent, const std::optional<std::string>& proxy_profile_id) {
    auto pool = db::init_db(context.db_path);
    if (!pool) return fail(pool.error());
    const bool quiet = silent.value_or(false);
    const std::string_view silent_text = quiet ? "true" : "false";
    const std::string label = provider_label(provider);

    // Declared before on_stop so the callback is unregistered before the flag it writes is
    // destroyed.
    std::atomic<bool> canceled{false};
    std::stop_callback on_stop(context.stop, [&canceled] { canceled = true; });

    const auto route = proxy_runtime::resolve_proxy_runtime(*pool, proxy_profile_id);
    auto guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url, context.stop);
    // An absent guard is reported to the caller as cancellation, before anything is logged.
    if (!guard) return fail("Connection test canceled.");
    const std::string proxy_shown = proxy_helpers::proxy_endpoint_display(route.mode, route.url);

    log::log_startup_event(fmt::format("cloud connection test started: provider={} silent={} proxy_mode={} proxy={}",
                                       label, silent_text, route.mode, proxy_shown));
    auto log_failed = [&](const std::string& error) {
        log::log_startup_event(
            fmt::format("cloud connection test failed: provider={} silent={} proxy_mode={} proxy={} error=\"{}\"",
                        label, silent_text, route.mode, proxy_shown,
                        runtime_helpers::summarize_error_text(error, 320)));
    };

    // Only a custom route with a non-blank URL is probed. A failed probe is reported as stage
    // proxy_connect, reason proxy_unreachable, and no provider check runs.
    const std::string proxy_url = text::trim(route.url);
    if (route.mode == "custom" && !proxy_url.empty()) {
        auto reachable = precheck_proxy_connectivity(proxy_url, kProxyPrecheckTimeout, &canceled);
        if (!reachable) {
            std::string error = format_connection_failure_message(label, "proxy_connect", "proxy_unreachable",
                                                                  route.mode, route.url, reachable.error());
            log_failed(error);
            return fail(std::move(error));
        }
    }

    proxy_runtime::print_console_line(fmt::format("Testing connection for {}", provider));
    // The input holds views into provider, credentials and route, so route must stay alive until
    // run_check returns.
    const ConnectionCheckInput input{provider, credentials, region, route.mode, route.url, &canceled};
    ConnectionCheckOutcome outcome = run_check(input);
    if (outcome.kind == ConnectionCheckOutcome::Kind::EndTest) return fail(std::move(outcome.text));

    if (outcome.kind == ConnectionCheckOutcome::Kind::Success) {
        log::log_startup_event(
            fmt::format("cloud connection test success: provider={} silent={} proxy_mode={} proxy={} message=\"{}\"",
                        label, silent_text, route.mode, proxy_shown,
                        runtime_helpers::summarize_error_text(outcome.text, 220)));
        return std::move(outcome.text);
    }
    log_failed(outcome.text);
    // Telemetry is skipped when silent is true or no reporter was supplied; a success never
    // records an event.
    if (!quiet && context.report_telemetry) {
        const nlohmann::json meta{{"provider", std::string(provider)}, {"error", outcome.text}};
        context.report_telemetry(*pool, "app_test_connection_error", meta);
    }
    return fail(std::move(outcome.text));
}

}  // namespace ovt
