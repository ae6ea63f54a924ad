/*
 * Maps command names to bodies and runs each request in the way the fixed table assigns. dispatch
 * looks the name up in both the table and the registered bodies. It then either runs the body at
 * once and replies, or wraps body, arguments and reply in a shared job for the task pool or a
 * long-work thread. A shared counter of queued and running jobs is raised before a job is handed
 * off and lowered after its reply, which lets wait_idle and the destructor block until all
 * off-thread work has answered. Bodies run inside run_guarded, so an exception becomes a failed
 * answer.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "shell/panic.hpp"

namespace ovt::shell {

namespace {

// One-letter aliases keep the table rows short.
constexpr auto M = CommandThread::Main;
constexpr auto T = CommandThread::Task;
constexpr auto L = CommandThread::Long;
constexpr std::size_t kPoolThreadsPerCore = 4;

// The element count is fixed at 70; more initializers than that fail to compile.
constexpr std::array<CommandInfo, 70> kCommands{{
    // Local AWS profiles and the account import.
    {"list_aws_profiles", M, ""},
    {"save_aws_profile", M, "name key secret region?"},
    {"save_aws_profile_reference", M, "name region?"},
    {"delete_aws_profile", M, "name"},
    {"discover_importable_cloud_accounts", M, ""},
    // Export files and the system opener.
    {"save_export_file", M, "filename base64Data openAfterSave?"},
    {"reveal_export_file", M, "path"},
    {"open_external_url", T, "url"},
    // System log viewer.
    {"read_system_logs", T, ""},
    {"get_system_log_overview", T, ""},
    {"open_system_log_file", T, ""},
    {"open_system_log_location", T, ""},
    // Local telemetry and the support snapshot.
    {"track_event", T, "event meta"},
    {"get_support_snapshot", T, ""},
    // Installer download.
    {"download_and_install_update", L, "url candidateUrls proxyChoice"},
    {"cancel_update_download", M, ""},
    // Cloud accounts.
    {"list_cloud_profiles", T, ""},
    {"save_cloud_profile", T, "provider name credentials timeout policy proxyProfileId"},
    {"update_cloud_profile", T, "id provider name credentials timeout policy proxyProfileId"},
    {"delete_cloud_profile", T, "id"},
    {"test_connection", T, "provider credentials region silent proxyProfileId"},
    // Notification channels.
    {"list_notification_channels", T, ""},
    {"save_notification_channel", T, "channel"},
    {"delete_notification_channel", T, "id"},
    {"test_notification_channel", T, "channel"},
    // Proxy profiles and the proxy test.
    {"list_proxy_profiles", T, ""},
    {"save_proxy_profile", T, "id name protocol host port authUsername authPassword"},
    {"delete_proxy_profile", T, "id"},
    {"apply_proxy_settings", T, ""},
    {"test_proxy_connection", T, "proxyMode proxyUrl proxyProfileId"},
    // Audit journal, settings, operator role.
    {"get_audit_logs", T, "dateFrom? dateTo? page"},
    {"clear_audit_logs", T, ""},
    {"get_setting", T, "key"},
    {"save_setting", T, "key value"},
    {"get_runtime_role_admin_guard", T, ""},
    {"get_runtime_operator_role", T, ""},
    // Scan rules and custom policies.
    {"get_provider_rules_config", T, "provider"},
    {"get_account_rules_config", T, "accountId"},
    {"update_account_rule_config", T, "accountId ruleId enabled params"},
    {"list_policies", T, ""},
    {"save_policy_cmd", T, "policy"},
    {"delete_policy_cmd", T, "id"},
    // Current findings and scan history.
    {"get_scan_results", T, ""},
    {"replace_scan_results", T, "resources"},
    {"clear_scan_results", T, ""},
    {"mark_resource_handled", T, "id provider note"},
    {"get_scan_history", T, ""},
    {"delete_scan_history", T, "id"},
    // Scan, metrics, cleanup, dashboard.
    {"run_scan", L,
     "awsProfile awsRegion selectedAccounts demoMode includeKubernetes kubeconfigPath kubeContext includeAiRuntime"},
    {"collect_metrics", L, "awsProfile awsRegion"},
    {"confirm_cleanup", L, "resources demoMode"},
    {"get_dashboard_stats", T, "demoMode"},
    {"get_resource_metrics", T, "demoMode"},
    {"get_monitor_snapshots", T, "demoMode windowDays"},
    // Governance workspace and local analyst.
    {"get_governance_stats", T, "windowDays demoMode"},
    {"get_enriched_scan_results", T, ""},
    {"list_org_unit_records", T, ""},
    {"upsert_org_unit_record", T, "id name parentId isActive"},
    {"list_finding_owner_records", T, ""},
    {"upsert_finding_owner_record", T, "id displayName email orgUnitId role isActive"},
    {"deactivate_finding_owner_record", T, "ownerId transferToOwnerId"},
    {"assign_finding_owner_record", T, "resourceId provider ownerId reopenReason"},
    {"list_finding_lifecycle_records", T, ""},
    {"get_org_unit_lifecycle_summary", T, ""},
    {"create_handoff_package_record", T, "payload"},
    {"list_handoff_package_records", T, ""},
    {"get_handoff_package_record", T, "packageId"},
    {"get_ai_analyst_summary", T, "windowDays"},
    {"get_ai_analyst_drilldown", T, "windowDays dimension key"},
    {"ask_ai_analyst_local", T, "question windowDays"},
}};

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Args::Args(std::string command, nlohmann::json object) : command_(std::move(command)), object_(std::move(object)) {
    // Anything other than an object is replaced, so lookups always search an object; a call whose
    // args are null or [1] sees no members.
    if (!object_.is_object()) object_ = nlohmann::json::object();
}

const nlohmann::json* Args::find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::size_t Dispatcher::pool_threads() {
    // Four threads per core, kept between 8 and 64. For example, 2 cores give 8, 6 cores give 24,
    // and 32 cores give 64 after clamping from 128. A hardware_concurrency of 0 gives 8.
    return std::clamp<std::size_t>(kPoolThreadsPerCore * std::thread::hardware_concurrency(), 8, 64);
}

Dispatcher::Dispatcher(App& app) : app_(app), tasks_(std::make_shared<Tasks>()), pool_(pool_threads()) {}

Dispatcher::~Dispatcher() { wait_idle(); }

void Dispatcher::register_command(std::string_view name, CommandBody body) {
    // Both checks throw at registration, so an unknown name or an empty body surfaces during setup
    // rather than at dispatch.
    if (!find_command(name)) throw std::logic_error(fmt::format("{} is not a command of the table", name));
    if (!body) throw std::logic_error(fmt::format("{} was given no body", name));
    // emplace leaves the map unchanged when the name is already taken, and .second reports that.
    if (!bodies_.emplace(std::string(name), std::move(body)).second)
        throw std::logic_error(fmt::format("{} has a body already", name));
}

bool Dispatcher::is_registered(std::string_view name) const { return bodies_.contains(name); }

namespace {

// Runs the body; an exception is logged as the panic line and answered.
Answer run_body(const CommandBody& body, const App& app, std::string_view name, nlohmann::json args) {
    const Args decoded{std::string(name), std::move(args)};
    // Preset because the body may throw before assigning; in that case the panic branch below
    // replaces it.
    Answer answer = fail("");
    const std::string panic = run_guarded([&] { answer = body(CommandCall{app, decoded}); });
    if (!panic.empty()) return fail(fmt::format("Command {} failed: {}", name, panic));
    return answer;
}

}  // namespace

void Dispatcher::dispatch(std::string_view name, nlohmann::json args, Reply reply) {
    const CommandInfo* info = find_command(name);
    const auto it = bodies_.find(name);
    // A name in the table whose group registered no body gets the same not-found reply as an
    // unknown name.
    if (!info || it == bodies_.end()) {
        reply(fail(command_not_found_text(name)));
        return;
    }
    if (info->thread == CommandThread::Main) {
        // Runs and replies before dispatch returns and outside the running count, so wait_idle
        // does not wait for it.
        reply(run_body(it->second, app_, name, std::move(args)));
        return;
    }

    struct Job {
        const CommandBody* body;
        const App* app;
        std::string name;
        nlohmann::json args;
        Reply reply;
    };
    // The job stores pointers to the body in bodies_ and to the App, so both must outlive the job.
    // Map nodes keep their address while other entries are added, and the destructor waits for
    // every counted job.
    auto job = std::make_shared<Job>(Job{&it->second, &app_, std::string(name), std::move(args), std::move(reply)});
    auto tasks = tasks_;
    {
        std::lock_guard lock(tasks->mutex);
        // The job is counted before the hand-off, so wait_idle cannot see zero while it sits in a
        // queue.
        ++tasks->running;
    }
    auto finished = [tasks] {
        std::lock_guard lock(tasks->mutex);
        if (--tasks->running == 0) tasks->idle.notify_all();
    };
    auto run = [job, finished] {
        Answer answer = run_body(*job->body, *job->app, job->name, std::move(job->args));
        // Guarded so that a reply that throws still reaches finished(); otherwise the count would
        // never drop and wait_idle would block forever.
        run_guarded([&] { job->reply(std::move(answer)); });
        finished();
    };
    if (info->thread == CommandThread::Task) {
        pool_.post(std::move(run));
        return;
    }
    try {
        long_work_.start([run = std::move(run)](std::stop_token) mutable { run(); });
    } catch (const std::system_error& e) {
        finished();
        job->reply(fail(fmt::format("Command {} failed: {}", job->name, e.what())));
    }
}

void Dispatcher::wait_idle() {
    std::unique_lock lock(tasks_->mutex);
    // The predicate guards against spurious wake-ups and returns at once when nothing is counted.
    tasks_->idle.wait(lock, [&] { return tasks_->running == 0; });
}

}  // namespace ovt::shell
