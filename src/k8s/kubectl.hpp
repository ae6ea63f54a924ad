#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ovt {

struct KubectlOptions {
    // The failure texts always name the standard 30 seconds; tests shorten it.
    std::chrono::milliseconds deadline{30'000};
    // Standard output beyond this fails the call rather than yielding cut JSON.
    std::size_t output_cap = 256u * 1024u * 1024u;
};

// The path as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string kubeconfig_path_text(const std::filesystem::path& path);

// "--kubeconfig" <path>, then "--context" <trimmed name> when the name is not blank.
std::vector<std::string> kubectl_base_args(const std::filesystem::path& kubeconfig,
                                           std::optional<std::string_view> context);

// One `kubectl ... get <resource> [-A] -o json`: its standard output, or
// "failed to execute kubectl: {}", "kubectl get {} timed out after 30 seconds",
// "kubectl get {} failed: {}". The child is killed when the deadline passes.
Result<std::string> run_kubectl_json(const std::filesystem::path& kubeconfig, std::optional<std::string_view> context,
                                     std::string_view resource, bool all_namespaces, const KubectlOptions& options = {});

}  // namespace ovt
