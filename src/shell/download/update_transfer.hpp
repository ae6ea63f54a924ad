#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

// The working steps of the installer download: progress events, the range
// probe of one address, the ordering of the addresses by speed, the target
// file and the transfer of one installer into the download folder.
namespace ovt::shell {

// The process-wide cancel request of the installer download.
extern std::atomic<bool> UPDATE_DOWNLOAD_CANCELED;

// The error a transfer ends with when a cancel was requested.
inline constexpr std::string_view kUpdateCanceledMarker = "__update_canceled_by_user__";

// Limits and seams of the download; the defaults are the program's own.
struct UpdateDownloadOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds request_timeout{900'000};  // whole request, body included
    std::chrono::milliseconds probe_limit{6'000};        // headers, and the whole probe
    std::chrono::milliseconds chunk_wait{2'000};         // one wait for the next piece
    std::chrono::milliseconds failover_stall{14'000};    // silence before leaving an address
    std::chrono::milliseconds final_stall{40'000};       // silence before giving up the last one
    // Plain http to 127.0.0.0/8, ::1 or localhost (loopback test servers).
    bool allow_loopback_http = false;
    std::optional<std::filesystem::path> ca_file;  // trusted in place of the system store (tests)
    // Where the probe lines go; unset: the console (standard output).
    std::function<void(std::string_view line)> print;
};

// Only https addresses are fetched (plain http to loopback when allowed).
bool is_allowed_update_url(std::string_view url, const UpdateDownloadOptions& options);
inline constexpr std::string_view kHttpsOnlyText = "only https download addresses are accepted";

// "update-progress-detail" with the members downloaded_bytes, message,
// progress, stage, total_bytes (null when absent or 0) and url (empty when
// absent). A failed emission is dropped.
void emit_update_progress_detail(const App& app, std::string_view stage, std::uint64_t downloaded_bytes,
                                 std::optional<std::uint64_t> total_bytes, double progress,
                                 std::optional<std::string_view> url, std::string_view message);
// "update-progress" with the bare number.
void emit_update_progress(const App& app, double progress);

// Progress of a transfer: W/S*100 capped at 100 with a size; without one 0
// before any byte, then 1 to 95 over the first 40 MiB.
double update_progress_value(std::uint64_t written, std::uint64_t size);

// Bytes per second over the first 64 KiB of a GET of the first 256 KiB.
Result<double> probe_update_candidate(const net::HttpClient& client, const std::string& url,
                                      const UpdateDownloadOptions& options = {});

// The ordering rule over the probe outcomes of the candidates (same order):
// the successful ones by speed, fastest first (stable), then the failed ones;
// an empty result is the candidate list itself.
std::vector<std::string> rank_update_candidates(const std::vector<std::string>& candidates,
                                                const std::vector<Result<double>>& outcomes);

// The addresses by probed speed, fastest first (stable), then those whose
// probe failed; fewer than two are returned untouched, without a request.
std::vector<std::string> select_update_download_order(const net::HttpClient& client,
                                                      const std::vector<std::string>& candidates,
                                                      const UpdateDownloadOptions& options = {});

// The download folder joined with the address's last segment (cut before
// "?", "update.exe" when blank) stamped with the Unix time before its last
// dot: App-3.1.0.dmg -> App-3.1.0-<T>.dmg, setup -> setup-<T>.
Result<std::filesystem::path> make_update_file_path(const std::string& url);
// The same for a given folder and time (empty folder: no download folder).
Result<std::filesystem::path> make_update_file_path(const std::string& url, const std::filesystem::path& folder,
                                                    std::int64_t unix_seconds);

// Downloads the installer from one address into the download folder,
// through a temporary name renamed when complete; every other end removes
// what was written. Returns the saved path or the error text
// (kUpdateCanceledMarker after a cancel).
Result<std::filesystem::path> download_update_from_url(const net::HttpClient& client, const App& app,
                                                       const std::string& url, bool has_next,
                                                       const UpdateDownloadOptions& options = {});

}  // namespace ovt::shell
