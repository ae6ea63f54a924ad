#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/wire/reports.hpp"
#include "model/wire/requests.hpp"
#include "util/result.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"

// Report files: the findings a report is made of, its Kubernetes action plan
// and the JSON, CSV and one-page PDF renderings.
namespace ovt::reports {

inline constexpr double CO2E_KG_PER_USD = 0.42;

// A failed step: the answer's status and its message.
struct ReportFailure {
    int status = 500;
    std::string message;

    bool operator==(const ReportFailure&) const = default;
};

template <class T>
using ReportResult = std::expected<T, ReportFailure>;

struct ReportSource {
    std::optional<std::int64_t> scan_history_id;
    std::int64_t scanned_at = 0;
    double total_waste = 0.0;
    std::string status;
    std::vector<nlohmann::json> findings;
};

// A text member of a finding; "" unless the finding is an object and the
// member a string.
std::string finding_text(const nlohmann::json& finding, std::string_view member);
// "estimated_monthly_cost" as a number, or a string that reads whole as one; else 0.
double finding_cost(const nlohmann::json& finding);

// One history row (by id, else the newest), or the current findings when the
// history is empty.
ReportResult<ReportSource> collect_report_source(const db::Pool& pool, std::optional<std::int64_t> scan_history_id,
                                                 std::int64_t now);
// The source of a history row; results that are not a JSON array give no findings.
ReportSource source_from_history(const db::ScanHistoryItem& row);

// The Kubernetes findings grouped by recommended action, most urgent first.
std::vector<K8sHighConfidenceActionRow> build_k8s_action_plan(const std::vector<nlohmann::json>& findings);

// The pretty-printed layout of the JSON report: members by name, two-space
// indent, no final line feed.
std::string write_pretty_json(const nlohmann::json& value);
// A float as the JSON report writes it: shortest round trip, ".0" after a
// whole number, exponent form from 1e16 up and below 1e-5.
void append_report_float(std::string& out, double v);

std::string build_report_json(const ReportSource& source, const std::vector<K8sHighConfidenceActionRow>& plan,
                              std::string_view report_id, bool include_esg, std::int64_t generated_at);
std::string csv_escape(std::string_view field);
std::string build_report_csv(const ReportSource& source, bool include_esg);
void push_pdf_obj(std::string& buffer, std::vector<std::size_t>& offsets, int number, std::string_view body);
std::string build_report_pdf(const ReportSource& source, const std::vector<K8sHighConfidenceActionRow>& plan,
                             bool include_esg, std::int64_t generated_at);

struct ReportFormat {
    std::string_view name;
    std::string_view content_type;
};
// "json", "csv" or "pdf" after trimming and ASCII lower-casing; "json" when absent.
std::optional<ReportFormat> normalize_report_format(const std::optional<std::string>& format);

struct GeneratedReport {
    ApiReportArtifact artifact;
    std::filesystem::path file_path;
};

// Collects, renders and writes one report into `reports_dir`. The file is
// created exclusively: a name already taken gets a new report id. Errors of
// the operating system carry no paths.
ReportResult<GeneratedReport> generate_report(const std::filesystem::path& db_path,
                                              const std::filesystem::path& reports_dir,
                                              const ApiGenerateReportRequest& request);

// The operating system's text for an error, with its number and no path.
std::string os_error_text(const std::error_code& ec);
// The whole file, or the operating system's error text.
Result<std::string> read_report_file(const std::filesystem::path& path);

}  // namespace ovt::reports
