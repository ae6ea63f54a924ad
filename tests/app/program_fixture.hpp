#pragma once

// Running the orvanta-hub program in black-box tests: starting it with a
// test environment, talking to it over pipes, waiting for it.
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace ovt::testing {

std::filesystem::path program();

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int in_fd = -1;   // the child's standard input when asked for
    int err_fd = -1;  // its standard error when asked for
};

struct SpawnOptions {
    bool with_stdin = false;
    bool capture_stderr = false;
    // Runs the program through this command line ("setpriv", ..., "--").
    std::vector<std::string> launcher;
};

// Starts the program with the test's environment, `extra_env` ("NAME=value")
// replacing variables of the same name.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const SpawnOptions& options);
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, bool with_stdin = false);

// Reads to the end and closes the descriptor.
std::string read_all(int fd);

// Writes `input` to the child's standard input and closes it while its
// standard output is read to the end; returns that output.
std::string converse(Child& child, const std::string& input);

// Waits at most `limit` for the child; kills it when the time runs out.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);

// A number of /proc/<pid>/status ("VmRSS:" in KiB, "Threads:"), or -1.
long proc_status_field(pid_t pid, std::string_view name);

bool wait_for_text(const std::filesystem::path& file, const std::string& needle, std::chrono::seconds limit);

// A data home whose store already keeps the local API on a loopback address
// and an ephemeral port, so a test never listens on other addresses.
struct Installation {
    // `api_port` and `api_bind_host` as stored ("0": a port the system chooses).
    explicit Installation(const std::string& api_port = "0", const std::string& api_bind_host = "127.0.0.1");

    std::vector<std::string> env() const;
    // Stores more settings before the program starts; false when that failed.
    bool put_settings(const std::vector<std::pair<std::string, std::string>>& settings) const;
    std::filesystem::path store_dir() const { return dir / "data" / "com.orvanta.hub"; }
    std::filesystem::path db_file() const { return store_dir() / "ovt_pro.db"; }

    TempDir dir;
    std::filesystem::path log = dir / "ovt.log";
    bool seeded = false;
};

// The program in --stdio-bridge mode over `inst`, one request at a time;
// `extra_env` ("NAME=value") is added to the installation's environment.
class Bridge {
public:
    Bridge(const Installation& inst, std::vector<std::string> extra_env);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The answer line of the request ({"ok": ...} or {"err": ...}); null when none came in time.
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                        std::chrono::seconds limit = std::chrono::seconds(90));

private:
    Child child_;
    std::string buffer_;
    int next_id_ = 0;
};

// A documented route with every parameter segment (":id", "{id}") made
// "no-such-id", for calling it.
std::string concrete_route_path(const std::string& path);

}  // namespace ovt::testing
