/*
 * Runs the shared candidate-path scans for providers described by a CandidateProfile. Each request
 * first returns any stored endpoint error, then goes through the provider's Authenticate, a
 * secure-URL check and send_json. request_any_json tries the given paths in order, and list hands
 * the first success to extract_items with the outer and inner wrapper keys. The four scans filter
 * those items by the profile's keys, skip items without an id or address, and build findings whose
 * details come from the profile's format text. The profile is held by reference, so it must
 * outlive the scanner.
 */
#include "providers/candidate_scanner.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt::providers {

namespace {

// A plain substring test, so "shutoff" matches both "shut" and "off". An empty word list gives
// false, while an empty word would match any text.
bool contains_any(std::string_view text, const std::vector<std::string_view>& words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The match ignores case: a "type" of "Volume-Backup" is lowercased and then contains "backup".
bool names_backup(const Json& item) {
    const std::string type = text::ascii_lower(str_field(item, {"type", "storage_type"}));
    return contains_any(type, {"backup", "snapshot"});
}

// A missing, zero or negative size falls back. For example, no size read gives 20.0 when the
// fallback is 20.0.
double size_or_default(std::optional<double> size, double fallback) { return size && *size > 0 ? *size : fallback; }

}  // namespace

// The token is trimmed once, when the authenticator is made. An empty result fails every request
// with `missing` before any header is set.
Authenticate bearer_token(std::string_view token, std::string missing) {
    return [token = text::trim(token), missing = std::move(missing)](net::Request& request) -> Status {
        if (token.empty()) return fail(missing);
        request.bearer_auth(token);
        return {};
    };
}

// A failed endpoint leaves endpoint_ empty and keeps its error, so construction does not fail and
// every later request returns that error instead.
CandidateScanner::CandidateScanner(const CandidateProfile& profile, Result<std::string> endpoint,
                                   Authenticate authenticate, const std::atomic<bool>* cancel)
    : profile_(profile),
      endpoint_(endpoint.value_or("")),
      endpoint_error_(endpoint ? std::string() : endpoint.error()),
      authenticate_(std::move(authenticate)),
      client_(scanner_client()),
      cancel_(cancel) {}

Result<Json> CandidateScanner::request_json(const std::string& path) const {
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    net::Request request = client_.get(endpoint_ + path);
    // Authentication runs before the secure-URL check, so a missing credential is reported even
    // when the address is insecure.
    if (auto auth = authenticate_(request); !auth) return fail(auth.error());
    if (auto secure = require_secure_url(request.url(), profile_.texts.label); !secure) return fail(secure.error());
    request.header("Accept", "application/json").cancel_flag(cancel_);
    return send_json(request, path, profile_.texts, cancel_);
}

Result<Json> CandidateScanner::request_any_json(const PathList& paths) const {
    return first_success(paths, profile_.texts.label, [this](const std::string& path) { return request_json(path); });
}

// Any one auth path answering with JSON is enough, and the body itself is discarded.
Status CandidateScanner::check_auth() const {
    auto reply = request_any_json(profile_.auth_paths);
    if (!reply) return fail(reply.error());
    return {};
}

Result<JsonList> CandidateScanner::list(const ListShape& shape) const {
    auto reply = request_any_json(shape.paths);
    if (!reply) return fail(reply.error());
    return extract_items(*reply, shape.outer, shape.inner);
}

Result<Findings> CandidateScanner::scan_instances() const {
    const auto& p = profile_.instances;
    auto items = list(p.list);
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // Only items whose lowercased status contains a stopped word are kept; for example,
        // "SHUTOFF" becomes "shutoff" and matches "shut". A missing status reads as empty and
        // never matches.
        if (!contains_any(text::ascii_lower(str_field(item, p.status)), p.stopped_words)) continue;
        std::string id = str_field(item, p.id);
        if (id.empty()) continue;
        std::string name = str_field(item, p.name);
        std::string size = str_field(item, p.size);
        if (size.empty()) size = "unknown";
        // The details text is a runtime format given two arguments: the name, or the id when the
        // name is empty, and the size text. Every stopped instance costs the profile's flat cost.
        std::string details = fmt::format(fmt::runtime(p.details), name.empty() ? id : name, size);
        out.push_back(finding(std::move(id), profile_.provider, str_field(item, p.region), "Instance", std::move(details),
                              p.cost));
    }
    return out;
}

Result<Findings> CandidateScanner::scan_volumes() const {
    const auto& p = profile_.volumes;
    auto items = list(p.list);
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // A volume counts as in use when an attachment field is non-empty or, if the profile asks
        // for it, when it has a non-empty "attachments" array.
        if (p.skip_backups && names_backup(item)) continue;
        if (!str_field(item, p.attached).empty()) continue;
        if (p.attachments_array && is_nonempty_array(member(item, "attachments"))) continue;
        std::string id = str_field(item, p.id);
        if (id.empty()) continue;
        const std::string name = str_field(item, p.name);
        // Cost is 0.08 per GB, so 50 GB gives 4.0. An unknown size counts as 20 GB, which gives
        // 1.6.
        const double size = size_or_default(parse_f64(item, p.size), 20.0);
        std::string details = fmt::format(fmt::runtime(p.details), name.empty() ? id : name, size_text(size));
        out.push_back(finding(std::move(id), profile_.provider, str_field(item, p.region), "Volume", std::move(details),
                              size * 0.08));
    }
    return out;
}

Result<Findings> CandidateScanner::scan_ips() const {
    const auto& p = profile_.ips;
    auto items = list(p.list);
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // Any non-empty assignment field means the address is in use. Each unassigned address
        // costs a flat 1.5.
        if (!str_field(item, p.assigned).empty()) continue;
        std::string address = str_field(item, p.address);
        if (address.empty()) continue;
        if (p.public_access_only) {
            // With public_access_only set, a missing "access" is still kept; only a non-empty
            // value other than "public", compared in any case, is skipped.
            const std::string access = str_field(item, {"access"});
            if (!access.empty() && text::ascii_lower(access) != "public") continue;
        }
        out.push_back(finding(std::move(address), profile_.provider, str_field(item, p.region), "Public IP",
                              std::string(p.details), 1.5));
    }
    return out;
}

Result<Findings> CandidateScanner::scan_snapshots() const {
    const auto& p = profile_.snapshots;
    auto items = list(p.list);
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // With backups_only set, an item passes if its type names a backup or snapshot, or if
        // member finds a "backup_of" entry.
        if (p.backups_only && !names_backup(item) && !member(item, "backup_of")) continue;
        std::string id = str_field(item, p.id);
        if (id.empty()) continue;
        // A creation time that is missing or does not parse drops the snapshot, and so does one
        // that older_than_30_days rejects.
        const auto created = parse_time(str_field(item, p.created));
        if (!created || !older_than_30_days(*created)) continue;
        const std::string name = str_field(item, p.name);
        // Cost is 0.02 per GB, so 100 GB gives 2.0 and an unknown size of 20 GB gives 0.4.
        const double size = size_or_default(parse_f64(item, p.size), 20.0);
        std::string details = fmt::format(fmt::runtime(p.details), name.empty() ? id : name, size_text(size));
        out.push_back(finding(std::move(id), profile_.provider, str_field(item, p.region), "Snapshot", std::move(details),
                              size * 0.02));
    }
    return out;
}

}  // namespace ovt::providers
