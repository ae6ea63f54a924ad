/*
 * Keys each finding by a trimmed provider, region, type, id and action string, and maps those keys
 * to the account that produced them. It also reads the account list and the attribution map back
 * out of a history row's scan metadata JSON. Both readers go through parse_meta, so missing,
 * unparsable or non-object metadata gives an empty result instead of an error.
 */
#include "scan/attribution.hpp"

#include <set>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Non-object roots are rejected as well, so callers can use find on the result without a type
// check.
std::optional<nlohmann::json> parse_meta(const std::optional<std::string>& scan_meta) {
    if (!scan_meta) return std::nullopt;
    auto parsed = json::parse_strict(*scan_meta);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// A missing member and a non-string member both give "", which is the same as a blank string.
std::string trimmed_string_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return text::trim(it->get_ref<const std::string&>());
}

}  // namespace

// Example: "aws", " us-east-1", "EBS", "vol-1", "delete" gives "aws|us-east-1|EBS|vol-1|delete",
// because the space before the region is trimmed.
std::string resource_attribution_key(const models::WastedResource& f) {
    return fmt::format("{}|{}|{}|{}|{}", text::trim_view(f.provider), text::trim_view(f.region),
                       text::trim_view(f.resource_type), text::trim_view(f.id), text::trim_view(f.action_type));
}

void attribute_results_for_account(const std::vector<models::WastedResource>& findings, std::size_t start,
                                   std::string_view account_id, std::string_view account_name,
                                   AttributionMap& attribution) {
    // `start` marks where this account's findings begin, so earlier accounts' findings keep their
    // own entries; a start at or past the end maps nothing.
    for (std::size_t i = start; i < findings.size(); ++i)
        attribution.insert_or_assign(resource_attribution_key(findings[i]),
                                     ScanFindingAttribution{std::string(account_id), std::string(account_name)});
}

std::vector<std::string> extract_scan_meta_accounts(const std::optional<std::string>& scan_meta) {
    std::vector<std::string> accounts;
    auto meta = parse_meta(scan_meta);
    if (!meta) return accounts;
    auto it = meta->find("scanned_accounts");
    if (it == meta->end() || !it->is_array()) return accounts;
    // Tracks trimmed keys, so [" a", "a", "b"] gives ["a", "b"]; the first occurrence keeps its
    // place.
    std::set<std::string> seen;
    for (const auto& entry : *it) {
        if (!entry.is_string()) continue;
        std::string key = text::trim(entry.get_ref<const std::string&>());
        if (key.empty() || !seen.insert(key).second) continue;
        accounts.push_back(std::move(key));
    }
    return accounts;
}

AttributionMap extract_scan_meta_attribution(const std::optional<std::string>& scan_meta) {
    AttributionMap map;
    auto meta = parse_meta(scan_meta);
    if (!meta) return map;
    auto it = meta->find("resource_attribution");
    if (it == meta->end() || !it->is_object()) return map;
    // Keys are used as they stand, without trimming; only the two account members are trimmed.
    for (const auto& [key, value] : it->items()) {
        if (!value.is_object()) continue;
        ScanFindingAttribution entry{trimmed_string_member(value, "account_id"),
                                     trimmed_string_member(value, "account_name")};
        // An entry is dropped only when both sides are blank; if one side is blank, it is kept as
        // "".
        if (entry.account_id.empty() && entry.account_name.empty()) continue;
        map.emplace(key, std::move(entry));
    }
    return map;
}

}  // namespace ovt
