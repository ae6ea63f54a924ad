/*
 * Holds the relay addresses and their cool-down state, and sends one JSON POST to the relay with
 * fallback between addresses. Everything shares one process-wide `Routes` value behind a single
 * mutex. Callers read the addresses through `ordered_first_party_api_bases`, which puts addresses
 * still cooling down last. `post_first_party_api_json` then walks that order and marks each
 * address failed or healthy as it goes. `send_scan_report_email` builds the report body on top of
 * it, and `escape_remote_text` makes the relay's error body fit for a one-line message.
 */
#include "notify/relay.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

#ifndef OVT_REPORT_RELAY_BASES
#define OVT_REPORT_RELAY_BASES ""
#endif

namespace ovt {

namespace {

constexpr std::size_t kMaxReportFindings = 50;
constexpr std::chrono::milliseconds kReportConnectTimeout{3'000};
constexpr std::chrono::milliseconds kReportTimeout{10'000};

// Shared routing state. `mutex` guards both members. The transparent `std::less<>` lets `find`
// take a `string_view` without building a `std::string` first.
struct Routes {
    std::mutex mutex;
    // Empty until `set_first_party_api_bases` runs. From then on it replaces the build list, even
    // when the replacement is an empty vector.
    std::optional<std::vector<std::string>> bases;  // none: the build's list
    // Address to the Unix second at which its cool-down ends. An entry whose time has passed stays
    // in the map until marked healthy or cleared.
    std::map<std::string, std::int64_t, std::less<>> cooldown_until;
};

// A function-local static, so the state is built on first use and shared by every caller in the
// process.
Routes& routes() {
    static Routes r;
    return r;
}

// Splits the comma list and trims each part, dropping blank parts. For example, " a, ,b" gives
// {"a","b"}, and an empty list gives no addresses.
std::vector<std::string> built_in_bases() {
    std::vector<std::string> out;
    for (const auto& part : text::split(OVT_REPORT_RELAY_BASES, ',')) {
        std::string base = text::trim(part);
        if (!base.empty()) out.push_back(std::move(base));
    }
    return out;
}

// The one clock of the cool-down, 0 before 1970.
std::int64_t now_seconds() { return std::max<std::int64_t>(platform::now_unix(), 0); }

// Statuses that send the request on to the next address: 403, 404, 405, 429 and 500–599. Any other
// status, 4xx included, is returned to the caller as the answer.
bool moves_on(int status) {
    return status == 403 || status == 404 || status == 405 || status == 429 || (status >= 500 && status <= 599);
}

// NaN or infinity becomes JSON null, so the report body carries no non-finite number.
nlohmann::json number_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

std::vector<std::string> first_party_api_bases() {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    // Returns a copy, so callers may reorder it without holding the lock.
    return r.bases ? *r.bases : built_in_bases();
}

void set_first_party_api_bases(std::vector<std::string> bases) {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    r.bases = std::move(bases);
}

std::vector<std::string> ordered_first_party_api_bases() {
    std::vector<std::string> bases = first_party_api_bases();
    // The lock is taken only after `first_party_api_bases` has returned, because that call takes
    // the same non-recursive mutex.
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    const std::int64_t now = now_seconds();
    // The stable partition keeps the configured order within each group. For example, with [A,B,C]
    // and only B cooling down, the result is [A,C,B].
    std::stable_partition(bases.begin(), bases.end(), [&](const std::string& base) {
        const auto it = r.cooldown_until.find(base);
        return it == r.cooldown_until.end() || it->second <= now;
    });
    return bases;
}

void mark_first_party_route_failed(std::string_view base) {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    // Each failure restarts the cool-down at now plus 45 s, rather than extending an earlier one.
    r.cooldown_until.insert_or_assign(std::string(base), now_seconds() + kRouteCooldownSeconds);
}

void mark_first_party_route_healthy(std::string_view base) {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    if (auto it = r.cooldown_until.find(base); it != r.cooldown_until.end()) r.cooldown_until.erase(it);
}

std::int64_t first_party_route_cooldown_until(std::string_view base) {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    const auto it = r.cooldown_until.find(base);
    // A past time is still returned until the entry is removed, so a nonzero value does not by
    // itself mean the address is cooling down.
    return it == r.cooldown_until.end() ? 0 : it->second;
}

void clear_first_party_route_cooldowns() {
    auto& r = routes();
    std::lock_guard lock(r.mutex);
    r.cooldown_until.clear();
}

Result<RelayAnswer> post_first_party_api_json(std::string_view path, const nlohmann::json& body,
                                              std::chrono::milliseconds connect_timeout,
                                              std::chrono::milliseconds timeout, const net::ProxySetting& proxy) {
    // The order is fixed once per call, so failures marked during this loop do not reorder the
    // rest of the walk. With no addresses the loop is skipped and the call fails with an empty
    // error list.
    const std::vector<std::string> bases = ordered_first_party_api_bases();
    const std::string text = json::dump_compact(body);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        const std::string& base = bases[i];
        net::ClientOptions options;
        options.connect_timeout = connect_timeout;
        options.timeout = timeout;
        options.proxy = proxy;
        // A fresh client per address. A build failure ends the whole call at once instead of
        // moving to the next address.
        auto client = net::HttpClient::build(std::move(options));
        if (!client) return fail(fmt::format("Failed to initialize API client: {}", client.error()));

        RelayAnswer answer;
        net::Request request = client->post(base + std::string(path));
        request.body(text, "application/json");
        request.stream({.on_head = [&](const net::Response& head) {
                            answer.status = head.status;
                            return true;
                        },
                        .on_chunk = [&](std::string_view chunk) {
                            // Appends only what still fits under `kRelayBodyLimit`. Returning
                            // false once the limit is reached stops the read. For example, at 4000
                            // bytes held, a 500-byte chunk adds 96 bytes and ends streaming.
                            answer.body.append(chunk.substr(0, kRelayBodyLimit - answer.body.size()));
                            return answer.body.size() < kRelayBodyLimit;
                        }});
        auto reply = request.send();
        if (!reply) {
            mark_first_party_route_failed(base);
            errors.push_back(fmt::format("{} => network error: {}", base, reply.error()));
            continue;
        }
        // The final reply's status overrides the one captured from the head.
        answer.status = reply->status;
        // The last address is never skipped on status. Its 403 or 5xx is returned as an answer,
        // and the address is marked healthy.
        if (moves_on(answer.status) && i + 1 < bases.size()) {
            mark_first_party_route_failed(base);
            errors.push_back(fmt::format("{} => HTTP {}", base, answer.status));
            continue;
        }
        // Reached for any status that does not move on, 4xx included, which clears the address's
        // cool-down.
        mark_first_party_route_healthy(base);
        return answer;
    }
    // Reached only when the last address, or every address, fails at the network level. The
    // message joins each address's error with " | ".
    return fail(fmt::format("All first-party API routes failed: {}", text::join(errors, " | ")));
}

Status send_scan_report_email(const std::vector<std::string>& recipients, std::string_view scan_id,
                              const std::vector<models::WastedResource>& findings, const net::ProxySetting& proxy) {
    // Recipients are trimmed, and blank ones dropped, before the empty check.
    std::vector<std::string> to;
    for (const auto& r : recipients) {
        std::string address = text::trim(r);
        if (!address.empty()) to.push_back(std::move(address));
    }
    if (to.empty()) return fail("No valid report recipients provided");

    // The total and `resources_found` cover every finding, while the list stops at 50. For
    // example, 120 findings give a count of 120 and 50 listed entries.
    double total = 0.0;
    for (const auto& f : findings) total += f.estimated_monthly_cost;
    nlohmann::json listed = nlohmann::json::array();
    for (std::size_t i = 0; i < findings.size() && i < kMaxReportFindings; ++i) {
        const auto& f = findings[i];
        listed.push_back({{"provider", f.provider},
                          {"region", f.region},
                          {"resource_type", f.resource_type},
                          {"details", f.details},
                          {"action_type", f.action_type},
                          {"estimated_monthly_cost", number_or_null(f.estimated_monthly_cost)}});
    }
    const nlohmann::json body{
        {"to", to},
        {"scan_id", scan_id},
        {"summary", fmt::format("Scheduled scan {} completed with {} findings and ${:.2f}/mo potential savings.",
                                scan_id, findings.size(), total)},
        {"resources_found", findings.size()},
        {"total_savings", number_or_null(total)},
        {"findings", std::move(listed)},
    };
    auto answer = post_first_party_api_json(kReportEmailPath, body, kReportConnectTimeout, kReportTimeout, proxy);
    if (!answer) return fail(fmt::format("Failed to call report API: {}", answer.error()));
    // Any 2xx counts as sent. Other statuses fail with the status text and the escaped relay body.
    if (answer->status >= 200 && answer->status <= 299) return {};
    return fail(fmt::format("Report API returned {}: {}", net::status_text(answer->status),
                            escape_remote_text(answer->body)));
}

// Maps each byte one to one except backslash and control bytes. For example, a\nb followed by byte
// 0x01 becomes a\\nb\\x01, and 0x7F becomes \\x7f. Bytes from 0x80 up pass through unchanged.
std::string escape_remote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (b < 0x20 || b == 0x7F) out += fmt::format("\\x{:02x}", b);
        else out.push_back(c);
    }
    return out;
}

}  // namespace ovt
