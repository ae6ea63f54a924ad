/*
 * Turns one report source into a JSON, CSV or single-page PDF document and saves it under a fresh
 * name in the reports directory. generate_report checks the format, opens the database, picks the
 * source scan with collect_report_source and builds the K8s action plan once. Then, for each
 * naming attempt, it builds the bytes and hands them to write_new_file, which refuses to overwrite
 * an existing file. The PDF builder writes its five objects through push_pdf_obj, whose recorded
 * offsets become the cross-reference table, so objects must be pushed in number order.
 * read_report_file reads a saved report back whole.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "model/runtime_helpers.hpp"
#include "platform/uuid.hpp"
#include "reports/report.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt::reports {

using nlohmann::json;

// ---- CSV ----

std::string csv_escape(std::string_view field) {
    // Only a field holding a comma, double quote or newline gets quoted; any other text, the empty
    // field included, is returned as it is.
    if (field.find_first_of(",\"\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        // Each quote is doubled inside the quoted field, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string build_report_csv(const ReportSource& source, bool include_esg) {
    // The currency column is the literal USD on every row; the seven header columns match the
    // seven values written per finding.
    std::string out = "provider,resource_id,name,resource_type,region,estimated_monthly_cost,currency\n";
    for (const auto& finding : source.findings) {
        // Missing or non-string members become empty fields and an unreadable cost becomes 0.00,
        // because finding_text and finding_cost fall back rather than fail.
        fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{:.2f},USD\n",
                       csv_escape(finding_text(finding, "provider")), csv_escape(finding_text(finding, "id")),
                       csv_escape(finding_text(finding, "name")), csv_escape(finding_text(finding, "resource_type")),
                       csv_escape(finding_text(finding, "region")), finding_cost(finding));
    }
    // The ESG figure goes in a second two-column section after a blank line. It is derived from
    // the scan's total waste, not from the rows above.
    if (include_esg)
        fmt::format_to(std::back_inserter(out), "\nsummary_metric,value\nestimated_co2e_kg_monthly,{:.2f}\n",
                       source.total_waste * CO2E_KG_PER_USD);
    return out;
}

// ---- PDF ----

namespace {

constexpr std::size_t kPdfMaxLines = 45;
constexpr std::size_t kPdfMaxFindings = 30;
// With ESG the header takes six lines, and the blank line and heading two more, so 30 findings
// bring it to 38. The plan's blank line and heading make 40, so only 5 of up to 12 plan rows
// survive the 45-line cut.
constexpr std::size_t kPdfMaxPlanRows = 12;

// ASCII only (one "?" per character from U+0080 up), with the string
// delimiters of a PDF text escaped.
std::string pdf_text(std::string_view line) {
    std::string ascii;
    // Decoding first means a multi-byte character yields one '?', not one per byte; for example
    // café becomes caf?.
    for (char32_t c : text::decode_utf8(line)) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    std::string out;
    for (char c : ascii) {
        // Backslash and parentheses would end or alter a PDF literal string, so each gets a
        // backslash: (x) becomes \(x\).
        if (c == '\\' || c == '(' || c == ')') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

void push_pdf_obj(std::string& buffer, std::vector<std::size_t>& offsets, int number, std::string_view body) {
    // The offset is taken before the object is appended, so it points at the object's first byte
    // as the cross-reference table needs. The nth call is listed as object n.
    offsets.push_back(buffer.size());
    fmt::format_to(std::back_inserter(buffer), "{} 0 obj\n{}\nendobj\n", number, body);
}

std::string build_report_pdf(const ReportSource& source, const std::vector<K8sHighConfidenceActionRow>& plan,
                             bool include_esg, std::int64_t generated_at) {
    std::vector<std::string> lines;
    lines.emplace_back("Orvanta Hub Report");
    lines.push_back(fmt::format("Generated at (unix): {}", generated_at));
    // A source built from current results has no history id and prints none.
    lines.push_back(source.scan_history_id ? fmt::format("Scan history ID: {}", *source.scan_history_id)
                                           : std::string("Scan history ID: none"));
    lines.push_back(fmt::format("Status: {}", source.status));
    lines.push_back(fmt::format("Potential Monthly Savings: ${:.2f}", source.total_waste));
    if (include_esg)
        lines.push_back(fmt::format("Estimated CO2e Reduction: {:.2f} kg/month", source.total_waste * CO2E_KG_PER_USD));
    lines.emplace_back();
    lines.emplace_back("Top Findings:");
    for (std::size_t i = 0; i < source.findings.size() && i < kPdfMaxFindings; ++i) {
        const json& finding = source.findings[i];
        lines.push_back(fmt::format("- {} | {} | ${:.2f}", finding_text(finding, "provider"),
                                    finding_text(finding, "resource_type"), finding_cost(finding)));
    }
    if (!plan.empty()) {
        lines.emplace_back();
        lines.emplace_back("K8s High-Confidence Action Plan:");
        for (std::size_t i = 0; i < plan.size() && i < kPdfMaxPlanRows; ++i) {
            const auto& row = plan[i];
            lines.push_back(fmt::format("{}. {} | findings {} | ${:.2f} | {}", row.priority, row.action_key,
                                        row.findings, row.estimated_monthly_waste, row.recommendation));
        }
    }
    // Lines beyond the cap are dropped from the end, so plan rows are lost before findings.
    if (lines.size() > kPdfMaxLines) lines.resize(kPdfMaxLines);

    // Opens a text block in Helvetica at 11 points, placed at 50,780 from the bottom-left with 14
    // points between lines; the T* after each line steps down by that leading.
    std::string stream = "BT\n/F1 11 Tf\n50 780 Td\n14 TL\n";
    for (const auto& line : lines) fmt::format_to(std::back_inserter(stream), "({}) Tj\nT*\n", pdf_text(line));
    stream += "ET\n";

    std::string buffer = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    push_pdf_obj(buffer, offsets, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    push_pdf_obj(buffer, offsets, 2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    push_pdf_obj(buffer, offsets, 3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                 "/Contents 5 0 R >>");
    push_pdf_obj(buffer, offsets, 4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The Length is the exact byte count of the content stream between stream and endstream.
    push_pdf_obj(buffer, offsets, 5, fmt::format("<< /Length {} >>\nstream\n{}endstream", stream.size(), stream));

    // The table's own offset is kept for the startxref line at the end.
    const std::size_t xref = buffer.size();
    // The count includes entry 0, the free-list head, so five objects give 6, matching the fixed
    // /Size 6 in the trailer.
    fmt::format_to(std::back_inserter(buffer), "xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    // Each entry is the offset padded to ten digits, then generation 00000 and n, for a fixed
    // 20-byte line.
    for (std::size_t offset : offsets) fmt::format_to(std::back_inserter(buffer), "{:010} 00000 n \n", offset);
    fmt::format_to(std::back_inserter(buffer), "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
    return buffer;
}

// ---- generation ----

std::optional<ReportFormat> normalize_report_format(const std::optional<std::string>& format) {
    // An absent format means json. A given one is trimmed and lowercased, so " PDF " is accepted
    // as pdf, while an empty or unknown name gives nullopt.
    const std::string name = format ? text::ascii_lower(text::trim(*format)) : std::string("json");
    if (name == "json") return ReportFormat{"json", "application/json"};
    if (name == "csv") return ReportFormat{"csv", "text/csv"};
    if (name == "pdf") return ReportFormat{"pdf", "application/pdf"};
    return std::nullopt;
}

// The message followed by the numeric code, as in No such file or directory (os error 2).
std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

Result<std::string> read_report_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read at once, before any other call can change it.
    if (fd < 0) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried rather than reported.
            if (errno == EINTR) continue;
            // The error is captured before close, whose own failure could overwrite errno.
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(os_error_text(ec));
        }
        // Zero means end of file, so an empty file yields an empty string.
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

namespace {

// The number of name clashes tolerated before giving up; each retry draws a new random id.
constexpr int kNameAttempts = 8;

// Creates the file only if no file of that name exists and writes it whole.
// EEXIST is passed back so the caller can pick another name.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL makes creation fail with EEXIST instead of replacing an existing report, with the
    // check and the creation done as one step.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes where it stopped until every
    // byte is out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
    // An error from close is returned too, since written data can still fail at that point. An
    // empty error_code means success.
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace

ReportResult<GeneratedReport> generate_report(const std::filesystem::path& db_path,
                                              const std::filesystem::path& reports_dir,
                                              const ApiGenerateReportRequest& request) {
    const auto format = normalize_report_format(request.format);
    if (!format) return std::unexpected(ReportFailure{400, "format must be one of: json, csv, pdf."});
    // ESG figures are included unless the request says false.
    const bool include_esg = request.include_esg.value_or(true);

    auto pool = db::init_db(db_path);
    if (!pool) return std::unexpected(ReportFailure{500, std::move(pool.error())});
    auto source = collect_report_source(*pool, request.scan_history_id, now_unix_ts());
    if (!source) return std::unexpected(std::move(source.error()));
    // The plan depends only on the findings, so it is built once for all naming attempts.
    const auto plan = build_k8s_action_plan(source->findings);

    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string report_id = platform::new_uuid_v4();
        // The name joins the scan time, the first 8 characters of the report id and the format, as
        // in ovt-report-<scanned_at>-<8 id chars>.pdf.
        const std::string filename =
            fmt::format("ovt-report-{}-{}.{}", source->scanned_at, report_id.substr(0, 8), format->name);
        const std::int64_t now = now_unix_ts();
        // The bytes are rebuilt on each attempt because the JSON and PDF carry that attempt's
        // report id or generation time. The CSV carries neither but is rebuilt the same way.
        std::string bytes;
        if (format->name == "json")
            bytes = build_report_json(*source, plan, report_id, include_esg, now);
        else if (format->name == "csv")
            bytes = build_report_csv(*source, include_esg);
        else
            bytes = build_report_pdf(*source, plan, include_esg, now);

        const std::filesystem::path path = reports_dir / filename;
        if (const auto ec = write_new_file(path, bytes)) {
            // Only a name clash leads to a retry; any other write failure ends generation with
            // 500.
            if (ec == std::errc::file_exists) continue;
            return std::unexpected(ReportFailure{500, os_error_text(ec)});
        }
        GeneratedReport out;
        // The artifact's creation time is read again here, so it can differ from the time written
        // inside the file.
        out.artifact = ApiReportArtifact{report_id,
                                         std::string(format->name),
                                         std::string(format->content_type),
                                         filename,
                                         bytes.size(),
                                         now_unix_ts(),
                                         source->scan_history_id,
                                         include_esg};
        out.file_path = path;
        return out;
    }
    // Reached only when all eight names already existed.
    return std::unexpected(
        ReportFailure{500, os_error_text(std::make_error_code(std::errc::file_exists))});
}

}  // namespace ovt::reports
