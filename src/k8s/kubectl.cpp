/*
 * Builds and runs one read-only `kubectl get` call and turns its outcome into a Result.
 * kubectl_base_args supplies the kubeconfig and optional context flags, and run_kubectl_json
 * appends the verb, resource and JSON output flags before handing the argument vector to the
 * platform process runner. Every text that leaves here, whether the path, stderr or stdout, passes
 * through utf8_lossy first.
 */
#include "k8s/kubectl.hpp"

#include <fmt/format.h>

#include "model/runtime_helpers.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Valid UTF-8 is returned unchanged; only otherwise is the text decoded and re-encoded, which
// replaces the bad bytes.
std::string utf8_lossy(std::string bytes) {
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::encode_utf8(text::decode_utf8(bytes));
}

}  // namespace

std::string kubeconfig_path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::vector<std::string> kubectl_base_args(const std::filesystem::path& kubeconfig,
                                           std::optional<std::string_view> context) {
    std::vector<std::string> args{"--kubeconfig", kubeconfig_path_text(kubeconfig)};
    if (context) {
        std::string trimmed = text::trim(*context);
        if (!trimmed.empty()) {
            args.emplace_back("--context");
            args.push_back(std::move(trimmed));
        }
    }
    return args;
}

Result<std::string> run_kubectl_json(const std::filesystem::path& kubeconfig, std::optional<std::string_view> context,
                                     std::string_view resource, bool all_namespaces, const KubectlOptions& options) {
    // For context "prod", resource "pods" and all namespaces, the vector becomes: kubectl
    // --kubeconfig <path> --context prod get pods -A -o json.
    std::vector<std::string> argv{"kubectl"};
    for (auto& arg : kubectl_base_args(kubeconfig, context)) argv.push_back(std::move(arg));
    argv.emplace_back("get");
    argv.emplace_back(resource);
    if (all_namespaces) argv.emplace_back("-A");
    argv.emplace_back("-o");
    argv.emplace_back("json");

    platform::ProcessOptions process;
    process.deadline = options.deadline;
    process.output_cap = options.output_cap;
    auto run = platform::run_process(argv, process);
    if (!run) return fail(fmt::format("failed to execute kubectl: {}", run.error()));
    if (run->timed_out) return fail(fmt::format("kubectl get {} timed out after 30 seconds", resource));
    // A nonzero exit or a signal is reported before truncation, so a failing kubectl shows its
    // stderr rather than the size message.
    if (run->exit_code != 0 || run->signal != 0) {
        const std::string stderr_text = utf8_lossy(std::move(run->stderr_text));
        return fail(fmt::format("kubectl get {} failed: {}", resource,
                                runtime_helpers::summarize_error_text(stderr_text, 500)));
    }
    if (run->stdout_truncated)
        return fail(fmt::format("kubectl get {} failed: output larger than {} bytes", resource, options.output_cap));
    return utf8_lossy(std::move(run->stdout_text));
}

}  // namespace ovt
