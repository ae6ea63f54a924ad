/*
 * Checks scan requests and notification settings before they are stored, and reduces error texts
 * for display. validate_scan_request trims each text field and passes it to validate_ascii_input
 * or looks_like_email, stopping at the first failure. The channel normalizers fold trigger modes,
 * thresholds and account choices into one stored form each. The recipient parser gathers addresses
 * from several config keys. The Unix time helpers clamp instants before 1970 to zero.
 */
#include "model/runtime_helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "util/text.hpp"

namespace ovt::runtime_helpers {

namespace {

// Limits are byte lengths of the trimmed text, except the two counts: at most 64 selected accounts
// and 5 report emails.
constexpr std::size_t kTextFieldMaxBytes = 256;
constexpr std::size_t kSelectedAccountsLimit = 64;
constexpr std::size_t kSelectedAccountMaxBytes = 128;
constexpr std::size_t kReportEmailsLimit = 5;
constexpr std::size_t kEmailMaxBytes = 254;

// Unused slots in phrases are empty strings, which the search skips.
struct TransportGroup {
    std::array<std::string_view, 7> phrases;
    std::string_view result;
};

// Tested in order; the first group with a hit wins.
constexpr std::array<TransportGroup, 5> kTransportGroups{{
    {{"connection refused", "actively refused", "积极拒绝", "目标计算机积极拒绝"}, "Connection refused by target host"},
    {{"timed out", "timeout", "连接超时", "连接尝试失败"}, "Connection timed out"},
    {{"dns", "lookup", "could not resolve", "name or service not known", "找不到主机", "无法解析", "名称解析"},
     "DNS resolution failed"},
    {{"forcibly closed", "connection reset", "强迫关闭", "现有的连接"}, "Connection reset by peer"},
    {{"network is unreachable", "host is unreachable", "无法访问"}, "Network unreachable"},
}};

// Trims, then lower-cases ASCII letters only, so " Waste_Found " folds to "waste_found".
std::string fold_mode(const std::string& mode) { return text::ascii_lower(text::trim_view(mode)); }

}  // namespace

Status validate_ascii_input(std::string_view label, std::string_view value, std::size_t max_bytes) {
    // Length is checked first, in bytes, before any character test.
    if (value.size() > max_bytes) return fail(fmt::format("{} exceeds max length {}", label, max_bytes));
    // A multi-byte character has every byte >= 0x80, so a byte test decides.
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // Tab, newline and DEL (127) fail as well.
        if (b < 32 || b > 126)
            return fail(fmt::format("{} contains unsupported characters; use plain ASCII text", label));
    }
    return {};
}

bool looks_like_email(std::string_view value) {
    if (value.empty() || value.size() > kEmailMaxBytes) return false;
    if (text::contains_whitespace(value)) return false;
    const auto at = value.find('@');
    // Exactly one at-sign is allowed; a second one anywhere after the first rejects the address.
    if (at == std::string_view::npos || value.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view local = value.substr(0, at);
    const std::string_view domain = value.substr(at + 1);
    if (local.empty() || domain.empty()) return false;
    if (domain.front() == '.' || domain.back() == '.') return false;
    return domain.find('.') != std::string_view::npos;
}

Status validate_scan_request(const ApiScanRequest& request) {
    // Absent or blank fields are skipped, and only the trimmed text is length-checked.
    const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
        {"aws_profile", &request.aws_profile},
        {"aws_region", &request.aws_region},
        {"kubeconfig_path", &request.kubeconfig_path},
        {"kube_context", &request.kube_context},
    };
    for (const auto& [label, field] : fields) {
        if (!field->has_value()) continue;
        const std::string_view trimmed = text::trim_view(**field);
        if (trimmed.empty()) continue;
        if (auto ok = validate_ascii_input(label, trimmed, kTextFieldMaxBytes); !ok) return ok;
    }

    if (request.selected_accounts) {
        // The count limit is checked before any entry, so a list that is too long fails even when
        // every id is fine.
        if (request.selected_accounts->size() > kSelectedAccountsLimit)
            return fail(fmt::format("selected_accounts exceeds limit {}", kSelectedAccountsLimit));
        for (const auto& entry : *request.selected_accounts) {
            const std::string_view trimmed = text::trim_view(entry);
            // Unlike the single text fields, a blank account id is an error, not skipped.
            if (trimmed.empty()) return fail("selected_accounts contains an empty id");
            if (auto ok = validate_ascii_input("selected_accounts[*]", trimmed, kSelectedAccountMaxBytes); !ok)
                return ok;
        }
    }

    if (request.report_emails) {
        if (request.report_emails->size() > kReportEmailsLimit)
            return fail(fmt::format("report_emails exceeds limit {}", kReportEmailsLimit));
        for (const auto& entry : *request.report_emails) {
            const std::string_view trimmed = text::trim_view(entry);
            // Entries are trimmed first because looks_like_email rejects white space; the message
            // quotes the trimmed text.
            if (!looks_like_email(trimmed)) return fail(fmt::format("invalid report_emails item: {}", trimmed));
        }
    }
    return {};
}

std::string summarize_error_text(std::string_view text, std::size_t max_chars) {
    // A zero limit gives an empty string, not "...". Example: "a  b\n c" with max_chars 3 joins to
    // "a b c" (5 characters) and is cut to "a b...".
    if (max_chars == 0) return {};
    const std::string joined = text::join(text::split_whitespace(text), " ");
    if (text::char_count(joined) <= max_chars) return joined;
    return text::take_chars(joined, max_chars) + "...";
}

std::string normalize_transport_error_detail(std::string_view text) {
    const std::string_view trimmed = text::trim_view(text);
    if (trimmed.empty()) return "Unknown network transport error";
    const std::string lower = text::to_lower(trimmed);
    // Group order decides overlaps: "dns lookup timed out" hits the timeout group before the DNS
    // group and yields "Connection timed out". Matching is by substring on the lower-cased text.
    for (const auto& group : kTransportGroups) {
        for (const auto phrase : group.phrases) {
            if (!phrase.empty() && lower.find(phrase) != std::string::npos) return std::string(group.result);
        }
    }
    return std::string(trimmed);
}

Result<std::string> normalize_channel_trigger_mode_for_storage(const std::optional<std::string>& mode) {
    if (!mode) return "scan_complete";
    const std::string folded = fold_mode(*mode);
    // Absent, blank and "inherit" are all stored as "scan_complete", and "waste_found" is stored
    // as "waste_only". Anything else is rejected.
    if (folded.empty() || folded == "inherit" || folded == "scan_complete") return "scan_complete";
    if (folded == "waste_only" || folded == "waste_found") return "waste_only";
    return fail("channel trigger_mode must be scan_complete or waste_only.");
}

std::string_view resolve_effective_notification_trigger_mode(const std::optional<std::string>& mode) {
    if (mode) {
        const std::string folded = fold_mode(*mode);
        // Unlike the storage normalizer, an unknown mode falls back to "scan_complete" instead of
        // failing.
        if (folded == "waste_only" || folded == "waste_found") return "waste_only";
    }
    return "scan_complete";
}

Result<std::optional<double>> normalize_channel_min_savings_for_storage(std::optional<double> value) {
    if (!value) return std::optional<double>{};
    // NaN and infinities are rejected before the sign test because NaN < 0 is false and would get
    // past it.
    if (!std::isfinite(*value)) return fail("channel min_savings must be a finite number.");
    if (*value < 0.0) return fail("channel min_savings must be >= 0.");
    // Zero and values up to machine epsilon are stored as absent, the same as having no threshold.
    if (*value <= std::numeric_limits<double>::epsilon()) return std::optional<double>{};
    return value;
}

Result<std::optional<std::int64_t>> normalize_channel_min_findings_for_storage(std::optional<std::int64_t> value) {
    if (!value) return std::optional<std::int64_t>{};
    if (*value < 0) return fail("channel min_findings must be >= 0.");
    // Zero is stored as absent, the same as an unset threshold.
    if (*value == 0) return std::optional<std::int64_t>{};
    return value;
}

// Non-string values and non-string array elements are ignored. Example: [" b", "a", "b", 3] gives
// ["a", "b"], while [] or any list holding "__all_channels__" gives that single entry.
std::vector<std::string> normalize_account_notification_choices(nlohmann::json value) {
    std::vector<std::string> ids;
    auto take = [&](const std::string& candidate) {
        std::string trimmed = text::trim(candidate);
        if (!trimmed.empty()) ids.push_back(std::move(trimmed));
    };
    if (value.is_string()) {
        take(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (element.is_string()) take(element.get_ref<const std::string&>());
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty() || std::find(ids.begin(), ids.end(), kAllChannels) != ids.end())
        return {std::string(kAllChannels)};
    return ids;
}

std::vector<std::string> parse_notification_channel_email_recipients(std::string_view config) {
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so the result is empty.
    const nlohmann::json doc = nlohmann::json::parse(config, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> out;
    if (!doc.is_object()) return out;

    std::vector<std::string> texts;
    // The array keys are read before the single-string keys, so their addresses come first in the
    // output.
    for (const char* key : {"emails", "recipients"}) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_array()) continue;
        for (const auto& element : *it)
            if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    for (const char* key : {"email_to", "email", "to"}) {
        const auto it = doc.find(key);
        if (it != doc.end() && it->is_string()) texts.push_back(it->get<std::string>());
    }

    std::set<std::string> seen;
    for (const auto& t : texts) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= t.size(); ++i) {
            // Each text may hold several addresses separated by newline, comma or semicolon.
            // Scanning one step past the end emits the last piece.
            if (i < t.size() && t[i] != '\n' && t[i] != ',' && t[i] != ';') continue;
            const std::string_view piece = text::trim_view(std::string_view(t).substr(start, i - start));
            start = i + 1;
            if (piece.empty() || !looks_like_email(piece)) continue;
            if (seen.insert(text::ascii_lower(piece)).second) out.emplace_back(piece);
        }
    }
    return out;
}

}  // namespace ovt::runtime_helpers

namespace ovt {

std::int64_t unix_seconds_at(std::chrono::system_clock::time_point at) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    // duration_cast truncates toward zero, and any instant at or before the epoch gives 0.
    return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

std::int64_t now_unix_ts() { return unix_seconds_at(std::chrono::system_clock::now()); }

}  // namespace ovt
