/*
 * Gathers the scan a report is built from and writes the JSON report text. collect_report_source
 * picks a history row, or the current results when there is no history, into a ReportSource whose
 * findings stay raw JSON. finding_text and finding_cost read those findings leniently, and
 * build_k8s_action_plan groups the Kubernetes ones by action. build_report_json assembles the
 * document and hands it to write_pretty_json, which writes floats through append_report_float.
 */
#include "reports/report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "k8s/categories.hpp"
#include "model/finding_json.hpp"
#include "store/findings.hpp"
#include "util/decimal_text.hpp"

namespace ovt::reports {

using nlohmann::json;

// Returns empty for a non-object finding, a missing member or a non-string value; a number is not
// converted.
std::string finding_text(const json& finding, std::string_view member) {
    if (!finding.is_object()) return {};
    const auto it = finding.find(member);
    if (it == finding.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

double finding_cost(const json& finding) {
    if (!finding.is_object()) return 0.0;
    const auto it = finding.find("estimated_monthly_cost");
    if (it == finding.end()) return 0.0;
    // Numbers are read directly and text through parse_decimal, so "12.5" gives 12.5. Unparsable
    // text, null, booleans and missing members give 0.
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return num::parse_decimal(it->get_ref<const std::string&>()).value_or(0.0);
    return 0.0;
}

ReportSource source_from_history(const db::ScanHistoryItem& row) {
    ReportSource source;
    source.scan_history_id = row.id;
    source.scanned_at = row.scanned_at;
    source.total_waste = row.total_waste;
    source.status = row.status;
    // Parsing with exceptions off yields a discarded value on bad JSON. That value is not an
    // array, so such a row gives no findings rather than an error.
    const json parsed = json::parse(row.results_json, nullptr, false);
    if (parsed.is_array()) source.findings.assign(parsed.begin(), parsed.end());
    return source;
}

ReportResult<ReportSource> collect_report_source(const db::Pool& pool, std::optional<std::int64_t> scan_history_id,
                                                 std::int64_t now) {
    auto history = db::get_scan_history(pool);
    if (!history) return std::unexpected(ReportFailure{500, std::move(history.error())});
    // Newest first. The sort is stable, so rows with equal scan times keep the store's order, and
    // that order decides which row counts as latest.
    std::stable_sort(history->begin(), history->end(),
                     [](const auto& a, const auto& b) { return a.scanned_at > b.scanned_at; });
    if (scan_history_id) {
        const auto it = std::find_if(history->begin(), history->end(),
                                     [&](const auto& row) { return row.id == *scan_history_id; });
        // An unknown id gives 404 rather than falling back to another scan.
        if (it == history->end()) return std::unexpected(ReportFailure{404, "scan history id not found"});
        return source_from_history(*it);
    }
    // Without an id, the newest scan is used.
    if (!history->empty()) return source_from_history(history->front());

    auto current = db::get_scan_results(pool);
    if (!current) return std::unexpected(ReportFailure{500, std::move(current.error())});
    ReportSource source;
    // With no history, the current results are used: no history id, status current, scanned at
    // now, and total waste summed from the findings because no stored total exists.
    source.scanned_at = now;
    source.status = "current";
    const json items = ovt::json::write_sorted_value(*current);
    source.findings.assign(items.begin(), items.end());
    for (const auto& finding : *current) source.total_waste += finding.estimated_monthly_cost;
    return source;
}

std::vector<K8sHighConfidenceActionRow> build_k8s_action_plan(const std::vector<json>& findings) {
    std::map<std::string, K8sHighConfidenceActionRow, std::less<>> groups;
    for (const auto& finding : findings) {
        const std::string type = finding_text(finding, "resource_type");
        if (!is_k8s_finding(type)) continue;
        // The category comes from the resource type and, with the action type, selects the
        // profile.
        const K8sActionProfile profile = k8s_action_profile(classify_k8s_category(type), finding_text(finding, "action_type"));
        // Groups key on the action key alone, so the first finding of a group sets its
        // recommendation and priority.
        auto [it, added] = groups.try_emplace(std::string(profile.action_key));
        K8sHighConfidenceActionRow& row = it->second;
        if (added) {
            row.action_key = profile.action_key;
            row.recommendation = profile.recommendation;
            row.priority = profile.priority;
        }
        ++row.findings;
        const double cost = finding_cost(finding);
        // Every finding counts, but only positive finite costs add to the waste.
        if (cost > 0 && std::isfinite(cost)) row.estimated_monthly_waste += cost;
    }
    std::vector<K8sHighConfidenceActionRow> rows;
    rows.reserve(groups.size());
    for (auto& [key, row] : groups) rows.push_back(std::move(row));
    // Lower priority number comes first, then more waste, then more findings, then the action key,
    // so ties always sort the same way.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        if (a.estimated_monthly_waste != b.estimated_monthly_waste)
            return a.estimated_monthly_waste > b.estimated_monthly_waste;
        if (a.findings != b.findings) return a.findings > b.findings;
        return a.action_key < b.action_key;
    });
    return rows;
}

void append_report_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Zero keeps its sign: -0.0 stays -0.0.
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Shortest digits and exponent, then laid out by magnitude.
    char buf[40];
    // Scientific to_chars gives the shortest digits that read back to the same double; for example
    // 1234.5 gives 1.2345e+03. These digits and the exponent are then laid out again.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const double magnitude = std::fabs(v);
    out += sign;
    // Very large or very small magnitudes stay exponential with an unpadded exponent: 1e-7 is
    // written 1e-7 and 2.5e20 is written 2.5e20.
    if (magnitude >= 1e16 || magnitude < 1e-5) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
        return;
    }
    // 0.00125 arrives as 1.25e-03, giving digits 125 and exponent -3, so two zeros go after 0. to
    // make 0.00125.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // When all digits fit before the point, zeros fill up to the exponent and .0 is added, so
    // 1.5e+03 gives 1500.0. Otherwise the point splits the digits, as in 1234.5.
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
    }
}

namespace {

void append_pretty(std::string& out, const json& v, int depth) {
    const auto indent = [&out](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    // Indents two spaces per level. Empty arrays and objects stay on one line, and non-float
    // scalars are written compactly.
    switch (v.type()) {
        case json::value_t::number_float: append_report_float(out, v.get<double>()); return;
        case json::value_t::array:
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it != v.begin()) out += ",\n";
                indent(depth + 1);
                append_pretty(out, *it, depth + 1);
            }
            out += '\n';
            indent(depth);
            out += ']';
            return;
        case json::value_t::object:
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            // Objects iterate in nlohmann::json's key order, which is sorted.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it != v.begin()) out += ",\n";
                indent(depth + 1);
                ovt::json::append_string(out, it.key());
                out += ": ";
                append_pretty(out, it.value(), depth + 1);
            }
            out += '\n';
            indent(depth);
            out += '}';
            return;
        default: ovt::json::append_compact(out, v); return;
    }
}

}  // namespace

std::string write_pretty_json(const json& value) {
    std::string out;
    append_pretty(out, value, 0);
    return out;
}

std::string build_report_json(const ReportSource& source, const std::vector<K8sHighConfidenceActionRow>& plan,
                              std::string_view report_id, bool include_esg, std::int64_t generated_at) {
    json doc = json::object();
    // Without ESG the member is still present, as null.
    doc["estimated_co2e_kg_monthly"] = include_esg ? json(source.total_waste * CO2E_KG_PER_USD) : json(nullptr);
    doc["findings"] = json(source.findings);
    doc["generated_at"] = generated_at;
    doc["k8s_action_plan"] = ovt::json::write_sorted_value(plan);
    doc["report_id"] = report_id;
    // This is null when the report came from current results.
    doc["scan_history_id"] = source.scan_history_id ? json(*source.scan_history_id) : json(nullptr);
    doc["scan_status"] = source.status;
    doc["total_waste"] = source.total_waste;
    return write_pretty_json(doc);
}

}  // namespace ovt::reports
