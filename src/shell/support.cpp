/*
 * Gathers the support screen's diagnostics and serves them as the "get_support_snapshot" command.
 * The command opens the store and reads the active log file. It counts the stored feedback and
 * audit rows, copies five settings and keeps the newest log records. The snapshot is then turned
 * into the answer through its Record description.
 */
#include "shell/support.hpp"

#include "json/reader.hpp"
#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "store/settings.hpp"

namespace ovt::shell {

namespace {

// A missing setting and a failed read both give an empty string, so one bad key never fails the
// snapshot.
std::string setting_or_empty(const db::Pool& pool, std::string_view key) {
    auto value = db::get_setting(pool, key);
    return value ? std::move(*value) : std::string();
}

// A missing setting counts as an empty list. Text that does not parse, or parses to something
// other than an array, counts 0.
std::uint64_t count_feedback_records(const db::Pool& pool) {
    auto stored = db::get_setting(pool, "feedback_history_json");
    const std::string text = stored ? std::move(*stored) : std::string("[]");
    auto parsed = json::parse_strict(text);
    return parsed && parsed->is_array() ? parsed->size() : 0;
}

}  // namespace

// Only the log read and the audit query can fail the whole snapshot; the other reads fall back to
// empty values or 0.
Result<SupportSnapshot> build_support_snapshot(const db::Pool& pool, const std::filesystem::path& log_path) {
    auto log = build_system_log_response(log_path);
    if (!log) return std::unexpected(log.error());
    // The audit query asks for one page of 100 rows, so audit_rows never exceeds 100.
    auto audit = db::get_audit_logs(pool, std::nullopt, std::nullopt, kSupportAuditPage, 0);
    if (!audit) return std::unexpected(audit.error());

    SupportSnapshot snapshot;
    snapshot.feedback_records = count_feedback_records(pool);
    snapshot.settings.api_bind_host = setting_or_empty(pool, "api_bind_host");
    snapshot.settings.api_port = setting_or_empty(pool, "api_port");
    snapshot.settings.api_tls_enabled = setting_or_empty(pool, "api_tls_enabled");
    snapshot.settings.proxy_mode = setting_or_empty(pool, "proxy_mode");
    snapshot.settings.notification_trigger_mode = setting_or_empty(pool, "notification_trigger_mode");
    snapshot.generated_at = now_unix_ts();
    snapshot.app_version = kAppVersion;
    snapshot.audit_rows = audit->size();
    snapshot.system_log = std::move(log->overview);
    auto& records = log->records;
    // The records are taken from the end backwards. With 50 records, indexes 49 down to 30 are
    // moved out, so the newest come first. The moved-from entries stay behind in the log response.
    const std::size_t keep = std::min(records.size(), kSupportRecentLogRecords);
    for (std::size_t i = 0; i < keep; ++i) snapshot.recent_log_records.push_back(std::move(records[records.size() - 1 - i]));
    return snapshot;
}

void register_support_commands(Dispatcher& dispatcher) {
    dispatcher.register_command("get_support_snapshot", [](const CommandCall& call) -> Answer {
        auto pool = open_store(call.app);
        if (!pool) return std::unexpected(pool.error());
        auto snapshot = build_support_snapshot(*pool, log::active_log_path());
        if (!snapshot) return std::unexpected(snapshot.error());
        return answer_record(*snapshot);
    });
}

}  // namespace ovt::shell
