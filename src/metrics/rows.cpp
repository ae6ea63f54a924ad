/*
 * Builds snapshot rows. push_monitor_metric is the single point that appends, and it gives each
 * row an id unique for its provider key and account through the shared key set.
 * push_finding_metrics turns findings into rows through it, and monitor_status_from_action maps
 * each finding's action to a status.
 */
#include "metrics/rows.hpp"

#include <fmt/format.h>

#include "model/provider_labels.hpp"
#include "util/text.hpp"

namespace ovt::metrics {

// The key combines the normalised provider, the account id (empty when absent) and the candidate
// id. A second "i-1" becomes "i-1#2", and a third becomes "i-1#3" once "i-1#2" is taken. Only the
// id is changed; the provider keeps the value passed in.
void push_monitor_metric(db::MonitorMetric row, UsedKeys& used, Rows& rows) {
    const std::string provider = normalize_provider_key(row.provider);
    const std::string_view account = row.account_id ? std::string_view(*row.account_id) : std::string_view();
    std::string candidate = row.id;
    for (std::uint32_t counter = 1;; ) {
        if (used.insert(fmt::format("{}::{}::{}", provider, account, candidate)).second) break;
        ++counter;
        candidate = fmt::format("{}#{}", row.id, counter);
    }
    row.id = std::move(candidate);
    rows.push_back(std::move(row));
}

void push_finding_metrics(std::vector<models::WastedResource> findings, const db::CloudProfile& account,
                          std::int64_t updated_at, std::string_view source, UsedKeys& used, Rows& rows) {
    const std::string provider = provider_label(account.provider);
    for (auto& f : findings) {
        db::MonitorMetric row;
        row.id = std::move(f.id);
        row.provider = provider;
        row.region = text::trim_view(f.region).empty() ? std::string("-") : std::move(f.region);
        row.resource_type = std::move(f.resource_type);
        // Splitting and rejoining collapses every run of white space to one space. An empty result
        // leaves the name unset rather than "".
        std::string name = text::take_chars(text::join(text::split_whitespace(f.details), " "), kNameChars);
        if (!name.empty()) row.name = std::move(name);
        row.status = monitor_status_from_action(f.action_type);
        row.updated_at = updated_at;
        row.source = std::string(source);
        row.account_id = account.id;
        push_monitor_metric(std::move(row), used, rows);
    }
}

std::string monitor_status_from_action(std::string_view action_type) {
    // The match ignores case, so "delete" also maps to "waste_candidate". Unknown or empty actions
    // fall to "finding".
    const std::string action = text::ascii_upper(action_type);
    if (action == "DELETE") return "waste_candidate";
    if (action == "ARCHIVE") return "archive_candidate";
    if (action == "RIGHTSIZE") return "rightsizing_candidate";
    return "finding";
}

}  // namespace ovt::metrics
