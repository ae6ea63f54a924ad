#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "governance/analyst.hpp"
#include "model/finding.hpp"
#include "model/wire/answers.hpp"
#include "scan/attribution.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// The local analyst's summary and drill-down and the enriched findings list:
// they read the findings with the account each came from, which the scan
// metadata holds, so they sit above the scan beside the commands.
namespace ovt {

// The newest completed scan of the window as the analyst's source.
struct AiAnalystSource {
    std::optional<std::int64_t> latest_scan_id;
    std::optional<std::int64_t> latest_scan_at;
    std::string basis;
    std::vector<models::WastedResource> findings;
    AttributionMap attribution;
    std::vector<std::string> notes;
};

// `history` newest first; `window_days` already clamped. Basis "empty" when
// the window holds no completed scan.
AiAnalystSource latest_ai_source_for_window(const std::vector<db::ScanHistoryItem>& history,
                                            std::int64_t window_days);

AiAnalystSummary compute_ai_analyst_summary(std::int64_t window_days, std::string basis,
                                            std::optional<std::int64_t> latest_scan_id,
                                            std::optional<std::int64_t> latest_scan_at,
                                            std::optional<std::int64_t> previous_scan_id,
                                            std::optional<std::int64_t> previous_scan_at,
                                            const std::optional<std::vector<models::WastedResource>>& previous_findings,
                                            std::uint64_t scan_count_in_window, std::vector<std::string> scanned_accounts,
                                            const std::vector<models::WastedResource>& findings,
                                            const AttributionMap& attribution,
                                            const std::optional<AttributionMap>& previous_attribution,
                                            std::vector<std::string> notes);

// Reads the history (and the current findings when the window has no
// completed scan) from the store.
Result<AiAnalystSummary> get_ai_analyst_summary(const db::Pool& pool, std::optional<std::int64_t> window_days);

Result<AiAnalystDrilldownResponse> get_ai_analyst_drilldown(const db::Pool& pool,
                                                            std::optional<std::int64_t> window_days,
                                                            std::string_view dimension, std::string_view key);

// Every current finding with its account, lifecycle flags and explanation.
Result<std::vector<EnrichedScanResult>> current_enriched_scan_results(const db::Pool& pool);

}  // namespace ovt
