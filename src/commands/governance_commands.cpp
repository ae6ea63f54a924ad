// The governance workspace and local analyst commands: statistics, enriched
// findings, owners, org units, lifecycle views, handoff packages and the
// analyst's summary, drill-down and answers.
#include "commands/analyst.hpp"
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "governance/stats.hpp"
#include "governance/workspace.hpp"
#include "scan/hooks.hpp"
#include "shell/exports.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"
#include "store/records_json.hpp"

namespace ovt::commands {

namespace {

// windowDays is optional and passed on unclamped. demoMode is also optional, and an absent flag
// counts as false.
shell::Answer get_governance_stats(const shell::CommandCall& call) {
    auto window = call.args.optional<std::int64_t>("windowDays");
    if (!window) return error_of(window);
    auto demo = call.args.optional<bool>("demoMode");
    if (!demo) return error_of(demo);
    if (demo->value_or(false)) {
        // Demo mode builds a history from the demo findings at the current time and never opens
        // the store. It computes statistics with an empty lifecycle list.
        auto history =
            governance_helpers::generate_demo_governance_history(*window, governance::now_ts(), scan::demo_findings()());
        return shell::answer_record(compute_governance_stats(std::move(history), {}, *window));
    }
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // A failure to read the history is the answer. The lifecycle list is read second.
        auto history = db::get_scan_history(pool);
        if (!history) return error_of(history);
        // A failed lifecycle read does not fail the command: the statistics are computed with an
        // empty lifecycle list instead.
        auto lifecycle = db::list_finding_lifecycle(pool);
        return shell::answer_record(compute_governance_stats(
            std::move(*history), lifecycle ? std::move(*lifecycle) : std::vector<db::FindingLifecycleRecord>{},
            *window));
    });
}

// Every current finding, enriched as current_enriched_scan_results builds it.
shell::Answer get_enriched_scan_results(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(current_enriched_scan_results(pool)); });
}

shell::Answer list_org_unit_records(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::list_org_units(pool)); });
}

shell::Answer upsert_org_unit_record(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    auto name = call.args.required<std::string>("name");
    if (!name) return error_of(name);
    auto parent = call.args.optional<std::string>("parentId");
    if (!parent) return error_of(parent);
    auto active = call.args.optional<bool>("isActive");
    if (!active) return error_of(active);
    // The decoded fields are assembled and checked before the store is opened. An input rejected
    // by check_org_unit_upsert is answered without touching the database.
    auto input = governance::check_org_unit_upsert({std::move(*id), std::move(*name), std::move(*parent), *active});
    if (!input) return error_of(input);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(governance::upsert_org_unit_record(pool, *input));
    });
}

shell::Answer list_finding_owner_records(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::list_finding_owners(pool)); });
}

shell::Answer upsert_finding_owner_record(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    auto display_name = call.args.required<std::string>("displayName");
    if (!display_name) return error_of(display_name);
    auto email = call.args.optional<std::string>("email");
    if (!email) return error_of(email);
    auto org_unit = call.args.optional<std::string>("orgUnitId");
    if (!org_unit) return error_of(org_unit);
    auto role = call.args.optional<std::string>("role");
    if (!role) return error_of(role);
    auto active = call.args.optional<bool>("isActive");
    if (!active) return error_of(active);
    // As with org units, the owner input is checked as a whole before the store opens. Only the
    // checked input reaches the upsert.
    auto input = governance::check_owner_upsert(
        {std::move(*id), std::move(*display_name), std::move(*email), std::move(*org_unit), std::move(*role), *active});
    if (!input) return error_of(input);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(governance::upsert_finding_owner_record(pool, *input));
    });
}

shell::Answer deactivate_finding_owner_record(const shell::CommandCall& call) {
    auto owner = call.args.required<std::string>("ownerId");
    if (!owner) return error_of(owner);
    auto transfer = call.args.optional<std::string>("transferToOwnerId");
    if (!transfer) return error_of(transfer);
    // Only the deactivated owner's id passes through check_owner_id; the transfer target is handed
    // on as sent, possibly absent.
    auto id = governance::check_owner_id(*owner);
    if (!id) return error_of(id);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(governance::deactivate_finding_owner_record(pool, *id, *transfer));
    });
}

shell::Answer assign_finding_owner_record(const shell::CommandCall& call) {
    auto resource = call.args.required<std::string>("resourceId");
    if (!resource) return error_of(resource);
    auto provider = call.args.required<std::string>("provider");
    if (!provider) return error_of(provider);
    auto owner = call.args.required<std::string>("ownerId");
    if (!owner) return error_of(owner);
    auto reason = call.args.optional<std::string>("reopenReason");
    if (!reason) return error_of(reason);
    // The resource, provider, owner and optional reopen reason are checked together. The store
    // opens only for an accepted assignment.
    auto input = governance::check_owner_assignment(
        {std::move(*resource), std::move(*provider), std::move(*owner), std::move(*reason)});
    if (!input) return error_of(input);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(governance::assign_finding_owner_record(pool, *input));
    });
}

shell::Answer list_finding_lifecycle_records(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::list_finding_lifecycle(pool)); });
}

shell::Answer get_org_unit_lifecycle_summary(const shell::CommandCall& call) {
    return with_store(call,
                      [](const db::Pool& pool) { return answer_result(governance::org_unit_lifecycle_summary(pool)); });
}

shell::Answer create_handoff_package_record(const shell::CommandCall& call) {
    auto payload = call.args.required<ApiHandoffPackageCreateRequest>("payload");
    if (!payload) return error_of(payload);
    // The three file names in the payload are replaced in place by their sanitised forms before
    // the package is created. The stored package therefore carries only sanitised names.
    for (std::string* name : {&payload->summary_filename, &payload->findings_filename, &payload->manifest_filename})
        *name = shell::sanitize_export_file_name(*name);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(governance::create_handoff_package(pool, *payload));
    });
}

shell::Answer list_handoff_package_records(const shell::CommandCall& call) {
    return with_store(call,
                      [](const db::Pool& pool) { return answer_result(governance::list_handoff_package_summaries(pool)); });
}

shell::Answer get_handoff_package_record(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("packageId");
    if (!id) return error_of(id);
    return with_store(call, [&](const db::Pool& pool) {
        // The package id is decoded as a required string and handed on unchecked.
        return answer_result(governance::get_handoff_package_detail(pool, *id));
    });
}

shell::Answer get_ai_analyst_summary(const shell::CommandCall& call) {
    auto window = call.args.optional<std::int64_t>("windowDays");
    if (!window) return error_of(window);
    // The window is passed on as decoded, possibly absent. The analyst summary function receives
    // the optional itself.
    return with_store(call, [&](const db::Pool& pool) { return answer_result(ovt::get_ai_analyst_summary(pool, *window)); });
}

shell::Answer get_ai_analyst_drilldown(const shell::CommandCall& call) {
    auto window = call.args.optional<std::int64_t>("windowDays");
    if (!window) return error_of(window);
    // dimension and key are both required strings and are handed to the drill-down unchanged along
    // with the optional window.
    auto dimension = call.args.required<std::string>("dimension");
    if (!dimension) return error_of(dimension);
    auto key = call.args.required<std::string>("key");
    if (!key) return error_of(key);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(ovt::get_ai_analyst_drilldown(pool, *window, *dimension, *key));
    });
}

shell::Answer ask_ai_analyst_local(const shell::CommandCall& call) {
    auto question = call.args.required<std::string>("question");
    if (!question) return error_of(question);
    auto window = call.args.optional<std::int64_t>("windowDays");
    if (!window) return error_of(window);
    // This command clamps the window itself. The same clamped days feed both the summary and the
    // local answer, so the answer describes the window the summary covered.
    const std::int64_t days = clamp_analyst_window(*window);
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // A failure to build the summary is the answer; no question is answered without it.
        auto summary = ovt::get_ai_analyst_summary(pool, days);
        if (!summary) return error_of(summary);
        // The answer is built locally from the question, the clamped days and the summary.
        return shell::answer_record(ai_analyst_runtime::answer_local_question(*question, days, *summary));
    });
}

}  // namespace

// Registers the sixteen governance and analyst commands; each name is the key the dispatcher
// routes by.
void register_governance_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_governance_stats", get_governance_stats);
    dispatcher.register_command("get_enriched_scan_results", get_enriched_scan_results);
    dispatcher.register_command("list_org_unit_records", list_org_unit_records);
    dispatcher.register_command("upsert_org_unit_record", upsert_org_unit_record);
    dispatcher.register_command("list_finding_owner_records", list_finding_owner_records);
    dispatcher.register_command("upsert_finding_owner_record", upsert_finding_owner_record);
    dispatcher.register_command("deactivate_finding_owner_record", deactivate_finding_owner_record);
    dispatcher.register_command("assign_finding_owner_record", assign_finding_owner_record);
    dispatcher.register_command("list_finding_lifecycle_records", list_finding_lifecycle_records);
    dispatcher.register_command("get_org_unit_lifecycle_summary", get_org_unit_lifecycle_summary);
    dispatcher.register_command("create_handoff_package_record", create_handoff_package_record);
    dispatcher.register_command("list_handoff_package_records", list_handoff_package_records);
    dispatcher.register_command("get_handoff_package_record", get_handoff_package_record);
    dispatcher.register_command("get_ai_analyst_summary", get_ai_analyst_summary);
    dispatcher.register_command("get_ai_analyst_drilldown", get_ai_analyst_drilldown);
    dispatcher.register_command("ask_ai_analyst_local", ask_ai_analyst_local);
}

}  // namespace ovt::commands
