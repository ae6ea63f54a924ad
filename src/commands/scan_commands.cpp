// The scan command: one whole scan, its progress sent to the window as
// "scan-progress" events.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/finding_json.hpp"
#include "scan/run.hpp"

namespace ovt::commands {

namespace {

// Every argument is read and checked before any field is set, so a failed decode returns only the
// first error and no partial request.
Result<ScanRequest> decode_scan_request(const shell::Args& args) {
    ScanRequest request;
    auto profile = args.optional<std::string>("awsProfile");
    if (!profile) return error_of(profile);
    auto region = args.optional<std::string>("awsRegion");
    if (!region) return error_of(region);
    auto selected = args.optional<std::vector<std::string>>("selectedAccounts");
    if (!selected) return error_of(selected);
    // The three switches demoMode, includeKubernetes and includeAiRuntime are required; the AWS,
    // account and Kubernetes settings may be absent and stay unset.
    auto demo = args.required<bool>("demoMode");
    if (!demo) return error_of(demo);
    auto kubernetes = args.required<bool>("includeKubernetes");
    if (!kubernetes) return error_of(kubernetes);
    auto kubeconfig = args.optional<std::string>("kubeconfigPath");
    if (!kubeconfig) return error_of(kubeconfig);
    auto context = args.optional<std::string>("kubeContext");
    if (!context) return error_of(context);
    auto ai_runtime = args.required<bool>("includeAiRuntime");
    if (!ai_runtime) return error_of(ai_runtime);
    request.aws_profile = std::move(*profile);
    request.aws_region = std::move(*region);
    request.selected_accounts = std::move(*selected);
    request.demo_mode = *demo;
    request.include_kubernetes = *kubernetes;
    request.kubeconfig_path = std::move(*kubeconfig);
    request.kube_context = std::move(*context);
    request.include_ai_runtime = *ai_runtime;
    return request;
}

// A bad request is refused before the app state is consulted, and the scan runs only with a
// database path from that state.
shell::Answer run_scan(const shell::CommandCall& call) {
    auto request = decode_scan_request(call.args);
    if (!request) return error_of(request);
    const auto state = call.app.state();
    if (!state) return error_of(shell::open_store(call.app));
    const shell::App* app = &call.app;
    // The callback holds the App by pointer and passes each event name and payload to emit
    // unchanged, so it must not outlive this call.
    const ScanApp scan_app{state->db_path, [app](std::string_view event, const nlohmann::ordered_json& payload) {
                               app->emit(event, payload);
                           }};
    // The scan's result, or its error, is the command's answer.
    return answer_result(ovt::run_scan(scan_app, *request));
}

}  // namespace

void register_scan_commands(shell::Dispatcher& dispatcher) { dispatcher.register_command("run_scan", run_scan); }

}  // namespace ovt::commands
