#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ovt::platform {

struct ProcessOptions {
    // Full environment of the child. When absent: the program's environment
    // copy (platform::env) without the AWS credential variables.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> working_dir;
    std::chrono::milliseconds deadline{30'000};
    // Bytes kept of each of stdout and stderr; the rest is read and dropped.
    std::size_t output_cap = 16 * 1024 * 1024;
    std::optional<std::string> stdin_data;
};

struct ProcessResult {
    int exit_code = -1;        // -1 when killed by a signal
    int signal = 0;            // the signal that ended the child, if any
    bool timed_out = false;    // the deadline passed; the child was killed and reaped
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs argv[0] (looked up on PATH of the child's environment when it has no
// slash) with the argument vector, never through a shell. Fails only when the
// program cannot be started: "program not found: <name>" or the OS error.
// The child leads a process group of its own; at the deadline that group is
// killed with SIGKILL and the child reaped. Once the child has exited, what
// it left running gets a short grace to close the output pipes, then its
// group is killed too, so a background grandchild cannot hold the call.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The environment a child gets by default: the environment copy without the
// AWS credential variables.
std::map<std::string, std::string> child_environment();

// Looks a program up on the PATH of the environment copy.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace ovt::platform
