/*
 * Records local telemetry events as audit rows. The "track_event" command takes a required event
 * name and a meta value, and report_telemetry writes them. Nothing leaves the machine.
 */
#include "shell/telemetry.hpp"

#include "json/writer.hpp"
#include "model/runtime_helpers.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "store/settings.hpp"

namespace ovt::shell {

void report_telemetry(const db::Pool& pool, std::string_view event, nlohmann::json meta) {
    try {
        // The enrichment happens only when a machine id can be had and meta is an object. Meta
        // such as 5 or "x" is stored as it stands.
        if (auto machine_id = db::get_or_create_machine_id(pool); machine_id && meta.is_object()) {
            meta["machine_id"] = *machine_id;
            meta["os"] = std::string(operating_system_name());
            meta["version"] = kAppVersion;
        }
        const std::string details =
            runtime_helpers::summarize_error_text(json::dump_compact(meta), kTelemetryDetailsMaxChars);
        (void)db::record_audit_log(pool, "TELEMETRY", event, details);
    } catch (...) {
        // Telemetry never fails its caller.
    }
}

void register_telemetry_commands(Dispatcher& dispatcher) {
    dispatcher.register_command("track_event", [](const CommandCall& call) -> Answer {
        auto event = call.args.required<std::string>("event");
        if (!event) return std::unexpected(event.error());
        auto meta = call.args.required<nlohmann::json>("meta");
        if (!meta) return std::unexpected(meta.error());
        auto pool = open_store(call.app);
        if (!pool) return std::unexpected(pool.error());
        report_telemetry(*pool, *event, std::move(*meta));
        // The command answers null even when the audit row could not be written.
        return answer_null();
    });
}

}  // namespace ovt::shell
