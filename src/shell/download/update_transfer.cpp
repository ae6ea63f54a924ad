/*
 * Downloads the update installer from one address at a time and ranks several candidate addresses
 * by a short speed probe. A Transfer drives one streaming GET through three callbacks: the head
 * opens a ".part" file, each chunk is written and reported, and each tick checks the cancel flag
 * and watches for stalls. A callback returning false stops the call, with the reason kept in
 * error_. On success the ".part" file is renamed to the stamped final name; on any other end it is
 * closed and unlinked. Progress goes to the window as events, and failed emissions are swallowed
 * so the transfer continues.
 */
#include "shell/download/update_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "proxy/proxy_runtime.hpp"
#include "util/text.hpp"

namespace ovt::shell {

// Only read here, at every receive pass of a Transfer; nothing in this code lowers it, so once
// raised it stops each later transfer until it is cleared elsewhere.
std::atomic<bool> UPDATE_DOWNLOAD_CANCELED{false};

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Inclusive last byte of the probe range, so the range 0..262143 asks for 262,144 bytes (256 KiB).
constexpr std::uint64_t kProbeRangeLast = 262'143;
// The probe stops reading once it has counted this many bytes (64 KiB).
constexpr std::uint64_t kProbeEnoughBytes = 65'536;
constexpr double kUnsizedSpan = 41'943'040.0;  // 40 MiB

// Turns an errno value into its message through the generic category.
std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string ascii_lower(std::string_view s) { return text::ascii_lower(s); }

bool is_loopback_host(std::string_view host) {
    host = std::string_view(text::trim_view(host));
    const std::string h = ascii_lower(host);
    if (h == "localhost" || h == "[::1]") return true;
    if (!h.starts_with("127.")) return false;
    // Four decimal parts, each 0..255.
    int parts = 0;
    std::size_t i = 0;
    // The last part ends at h.size(); then i becomes size+1 and the loop ends, so a trailing dot
    // leaves i == size and yields an empty part.
    while (i <= h.size()) {
        const std::size_t dot = std::min(h.find('.', i), h.size());
        const std::string_view part(h.data() + i, dot - i);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

// A missing, blank, signed or partly numeric header gives nullopt; "0" gives 0, which callers
// treat as an unknown size.
std::optional<std::uint64_t> content_length(const net::Response& reply) {
    const auto value = reply.header("Content-Length");
    if (!value) return std::nullopt;
    const std::string t = text::trim(*value);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
}

// Uses the injected printer when set, otherwise the console.
void print_line(const UpdateDownloadOptions& options, const std::string& line) {
    if (options.print)
        options.print(line);
    else
        proxy_runtime::print_console_line(line);
}

// Splits the nanosecond count into whole seconds plus the remainder before converting, which keeps
// precision for long spans: 1,500,000,000 ns gives 1 + 0.5 = 1.5.
double seconds_since(Steady::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start);
    return static_cast<double>(elapsed.count() / 1'000'000'000) +
           static_cast<double>(elapsed.count() % 1'000'000'000) / 1'000'000'000.0;
}

// One attempt at one address: the receive state and its file.
class Transfer {
public:
    // Keeps references to client, app, url and options, so they must outlive run();
    // download_update_from_url builds it on its stack for exactly that call.
    Transfer(const net::HttpClient& client, const App& app, const std::string& url, bool has_next,
             const UpdateDownloadOptions& options)
        : client_(client),
          app_(app),
          url_(url),
          shown_(net::url::redact(url)),
          has_next_(has_next),
          options_(options) {}

    // Whatever way run() ends, an open descriptor is closed and a leftover ".part" file is
    // removed; after a successful rename there is nothing left for it to do.
    ~Transfer() { discard(); }

    // Order of work: one streaming GET, then the checks on how it ended, then flush, close and
    // rename.
    Result<fs::path> run() {
        log::log_startup_event(fmt::format("update download start: endpoint={}", shown_));
        auto reply = client_.get(url_)
                         .stream({.on_head = [this](const net::Response& head) { return on_head(head); },
                                  .on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); },
                                  .on_tick = [this] { return on_tick(); }})
                         .send();
        // Before the file was opened nothing was written, so only the request error is reported;
        // afterwards the partial file is removed first and the error is logged.
        if (!reply) {
            if (!receiving_) return fail(fmt::format("Request failed: {}", reply.error()));
            discard();
            log::log_startup_event(
                fmt::format("update download stream error: endpoint={} error={}", shown_, reply.error()));
            return fail(reply.error());
        }
        // A callback returned false; error_ holds its reason, unless the stop came from a path
        // that did not set one.
        if (reply->stopped) return fail(error_.value_or("Download stopped"));
        // A reply whose head never came separately (a redirect that was not followed).
        if (!head_seen_ && !on_head(*reply)) return fail(error_.value_or("Download stopped"));

        // This also catches the case above where on_head just opened the file but no chunk ever
        // arrived, and the case of an empty body.
        if (written_ == 0) {
            discard();
            log::log_startup_event(fmt::format("update download failed: endpoint={} downloaded=0", shown_));
            return fail("Downloaded 0 bytes");
        }
        ::fsync(fd_);  // a failed flush is not an error of the download
        ::close(fd_);
        // Reset so that discard() and the destructor do not close the descriptor a second time.
        fd_ = -1;
        if (::rename(part_path_.c_str(), final_path_.c_str()) != 0) {
            // errno is copied before discard(), whose close and unlink calls may overwrite it.
            const int err = errno;
            discard();
            return fail(os_error_text(err));
        }
        // The saved file now has its final name; clearing the path leaves discard() nothing to
        // unlink.
        part_path_.clear();
        emit_update_progress_detail(app_, "downloaded", written_, size(), 100.0, shown_,
                                    "Download complete. Launching installer...");
        log::log_startup_event(fmt::format("update download completed: endpoint={} bytes={}", shown_, written_));
        return final_path_;
    }

private:
    // A size of 0 means unknown and is sent as an absent total.
    std::optional<std::uint64_t> size() const { return size_ > 0 ? std::optional(size_) : std::nullopt; }
    double progress() const { return update_progress_value(written_, size_); }

    // Records why, and returns false, the value that makes the stream stop.
    bool stop(std::string error) {
        error_ = std::move(error);
        return false;
    }

    // Closes and removes the unfinished file, if any.
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!part_path_.empty()) ::unlink(part_path_.c_str());
        part_path_.clear();
    }

    // The start of every pass of the receive loop.
    bool next_pass() {
        if (!UPDATE_DOWNLOAD_CANCELED.load()) return true;
        discard();
        emit_update_progress_detail(app_, "canceled", written_, size(), progress(), shown_, "Download canceled.");
        return stop(std::string(kUpdateCanceledMarker));
    }

    // Checks status and redirect target, finds the size, then opens the ".part" file and starts
    // both stall clocks.
    bool on_head(const net::Response& head) {
        head_seen_ = true;
        if (!head.ok()) {
            log::log_startup_event(fmt::format("update download http failure: endpoint={} status={}", shown_,
                                               net::status_text(head.status)));
            return stop(fmt::format("Download failed with HTTP {}", net::status_text(head.status)));
        }
        // A redirect must not lead away from https either.
        if (!head.url.empty() && !is_allowed_update_url(head.url, options_)) return stop(std::string(kHttpsOnlyText));

        // When Content-Length is missing or 0, a HEAD request to the same address tries again; if
        // that fails too the size stays 0 and progress uses the unsized curve.
        size_ = content_length(head).value_or(0);
        if (size_ == 0) {
            if (auto probe = client_.head(url_).send()) size_ = content_length(*probe).value_or(0);
        }
        emit_update_progress_detail(app_, "downloading_start", 0, size(), 0.0, shown_,
                                    size_ > 0 ? "Downloading installer..."
                                              : "Downloading installer (total size not provided by server)...");

        // The name comes from the requested address, not from a redirected head.url.
        auto target = make_update_file_path(url_);
        if (!target) return stop(target.error());
        std::error_code ec;
        // The error is ignored here; if the folder still does not exist, the open below fails and
        // reports it.
        fs::create_directories(target->parent_path(), ec);  // a missing download folder is made
        const fs::path part = target->string() + ".part";
        // O_TRUNC overwrites a leftover ".part" file of the same name, and O_NOFOLLOW refuses to
        // open through a symbolic link at that path.
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return stop(os_error_text(errno));
        fd_ = fd;
        part_path_ = part;
        final_path_ = *target;
        written_ = 0;
        last_data_ = pass_start_ = Steady::now();
        receiving_ = true;
        // A cancel raised before the head arrived removes the file just created.
        return next_pass();
    }

    // Chunks arriving before the file was opened are ignored; the write loop retries after EINTR
    // and continues after partial writes, and a zero-byte write counts as EIO.
    bool on_chunk(std::string_view chunk) {
        if (!receiving_) return true;
        // Any data resets both the silence clock and the current wait window.
        last_data_ = pass_start_ = Steady::now();
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = os_error_text(n < 0 ? errno : EIO);
                discard();
                log::log_startup_event(fmt::format("update download write error: endpoint={} error={}", shown_, why));
                return stop(why);
            }
            done += static_cast<std::size_t>(n);
        }
        // Counted only after the whole chunk reached the file.
        written_ += chunk.size();
        const double value = progress();
        // Each chunk sends both the bare number and the detailed event.
        emit_update_progress(app_, value);
        emit_update_progress_detail(app_, "downloading", written_, size(), value, shown_, "Downloading installer...");
        return next_pass();
    }

    // Between pieces: the cancel request, and the stall watch after every
    // wait of chunk_wait without data.
    bool on_tick() {
        if (!receiving_) return true;
        // With the defaults (chunk_wait 2 s, failover_stall 14 s, final_stall 40 s) the silence is
        // judged once per 2 s window. At 16 s of silence with a next address, the file is dropped
        // and the transfer fails over; on the last address it reports waiting and continues until
        // 40 s, then aborts.
        if (!next_pass()) return false;
        const auto now = Steady::now();
        if (now - pass_start_ < options_.chunk_wait) return true;
        pass_start_ = now;
        const auto stalled = now - last_data_;
        if (stalled < options_.failover_stall) return true;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(stalled).count();
        const bool final_wait = !has_next_ && stalled < options_.final_stall;
        const std::string message =
            has_next_    ? fmt::format("Download stalled for {}s. Switching endpoint...", secs)
            : final_wait ? fmt::format("No data for {}s. Waiting for endpoint response...", secs)
                         : fmt::format("Download stalled for {}s on the final endpoint.", secs);
        emit_update_progress_detail(app_, "downloading_stalled", written_, size(), progress(), shown_, message);
        // While waiting on the last address, the partial file is kept and the stream goes on.
        if (final_wait) return true;
        discard();
        if (has_next_) {
            log::log_startup_event(
                fmt::format("update download stalled: endpoint={} action=failover stalled_for={}s", shown_, secs));
            return stop(fmt::format("download stalled for {}s (switching endpoint)", secs));
        }
        log::log_startup_event(
            fmt::format("update download stalled: endpoint={} action=abort stalled_for={}s", shown_, secs));
        return stop(fmt::format("download stalled for {}s on final endpoint", secs));
    }

    const net::HttpClient& client_;
    const App& app_;
    // A reference to the caller's string, not a copy.
    const std::string& url_;
    const std::string shown_;  // the address in events and log lines: no user information, no query
    // Whether another address follows this one; it chooses between failover and the longer final
    // wait.
    const bool has_next_;
    const UpdateDownloadOptions& options_;

    bool head_seen_ = false;
    // True once the ".part" file is open; until then chunks and ticks do nothing.
    bool receiving_ = false;
    std::optional<std::string> error_;  // why a callback stopped the call
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;
    int fd_ = -1;
    fs::path part_path_;
    fs::path final_path_;
    // Time of the last chunk (or of the head), used to measure silence.
    Steady::time_point last_data_;
    // Start of the current chunk_wait window; the stall check runs at most once per window.
    Steady::time_point pass_start_;
};

}  // namespace

bool is_allowed_update_url(std::string_view url, const UpdateDownloadOptions& options) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string scheme = ascii_lower(url.substr(0, sep));
    if (scheme == "https") return true;
    if (scheme != "http" || !options.allow_loopback_http) return false;
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // An authority with user information is refused, so the host is never read from text that
    // precedes an '@'.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    // A bracketed host keeps its brackets so that "[::1]" matches; other hosts are cut at the port
    // colon.
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return is_loopback_host(host);
}

void emit_update_progress_detail(const App& app, std::string_view stage, std::uint64_t downloaded_bytes,
                                 std::optional<std::uint64_t> total_bytes, double progress,
                                 std::optional<std::string_view> url, std::string_view message) {
    try {
        // ordered_json keeps the members in the order they are inserted here.
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["downloaded_bytes"] = downloaded_bytes;
        payload["message"] = std::string(message);
        payload["progress"] = progress;
        payload["stage"] = std::string(stage);
        payload["total_bytes"] = total_bytes && *total_bytes > 0 ? nlohmann::ordered_json(*total_bytes) : nullptr;
        payload["url"] = std::string(url.value_or(""));
        app.emit("update-progress-detail", payload);
    } catch (...) {
        // The window may be gone; the download goes on.
    }
}

void emit_update_progress(const App& app, double progress) {
    try {
        app.emit("update-progress", nlohmann::ordered_json(progress));
    } catch (...) {
    }
}

// With a size, 150 of 100 bytes is capped at 100. Without one, 20 MiB gives 20/40*95 = 47.5, 1,000
// bytes is raised to 1, and 40 MiB or more stays at 95.
double update_progress_value(std::uint64_t written, std::uint64_t size) {
    if (size > 0) return std::min(100.0, static_cast<double>(written) / static_cast<double>(size) * 100.0);
    if (written == 0) return 0.0;
    const double part = std::min(static_cast<double>(written), kUnsizedSpan) / kUnsizedSpan * 95.0;
    return std::min(95.0, std::max(1.0, part));
}

// The speed is bytes over seconds since the request began, so connection time counts too.
// probe_limit bounds both the wait for the head and the whole probe.
Result<double> probe_update_candidate(const net::HttpClient& client, const std::string& url,
                                      const UpdateDownloadOptions& options) {
    if (!is_allowed_update_url(url, options)) return fail(std::string(kHttpsOnlyText));
    const auto start = Steady::now();
    const auto deadline = start + options.probe_limit;
    bool head_seen = false;
    std::uint64_t bytes = 0;
    std::optional<std::string> error;
    auto stop = [&](std::string why) {
        error = std::move(why);
        return false;
    };
    auto reply =
        client.get(url)
            .range(0, kProbeRangeLast)
            .stream({.on_head =
                         [&](const net::Response& head) {
                             head_seen = true;
                             if (Steady::now() - start > options.probe_limit)
                                 return stop("probe timeout while connecting");
                             if (!head.ok()) return stop(fmt::format("probe returned HTTP {}", net::status_text(head.status)));
                             // Returning false without an error stops before any read, so the
                             // probe then ends as an empty body.
                             return Steady::now() < deadline;  // past it: reading stops before the first read
                         },
                     .on_chunk =
                         [&](std::string_view chunk) {
                             if (Steady::now() > deadline) return stop("probe timeout while reading");
                             bytes += chunk.size();
                             // Reaching 64 KiB ends the read normally, without setting an error.
                             return bytes < kProbeEnoughBytes && Steady::now() < deadline;
                         },
                     .on_tick =
                         [&] {
                             if (!head_seen && Steady::now() - start >= options.probe_limit)
                                 return stop("probe timeout while connecting");
                             if (head_seen && Steady::now() >= deadline) return stop("probe timeout while reading");
                             return true;
                         }})
            .send();
    if (!reply) {
        return fail(head_seen ? fmt::format("probe stream read failed: {}", reply.error())
                              : fmt::format("probe request failed: {}", reply.error()));
    }
    if (error) return fail(*error);
    // This covers a reply whose head never came through the callback, so its status was not
    // checked there.
    if (!head_seen && !reply->ok()) return fail(fmt::format("probe returned HTTP {}", net::status_text(reply->status)));
    if (bytes == 0) return fail("probe returned empty body");
    const double secs = seconds_since(start);
    // A span too small to divide by is taken as one second.
    if (secs <= std::numeric_limits<double>::epsilon()) return static_cast<double>(bytes);
    return static_cast<double>(bytes) / secs;
}

// Outcomes missing for later candidates count as failed. Duplicates keep only their first, fastest
// place. For example, A=100, B failed and C=300 give C, A, B.
std::vector<std::string> rank_update_candidates(const std::vector<std::string>& candidates,
                                                const std::vector<Result<double>>& outcomes) {
    std::vector<std::pair<std::string, double>> fast;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i < outcomes.size() && outcomes[i])
            fast.emplace_back(candidates[i], *outcomes[i]);
        else
            failed.push_back(candidates[i]);
    }
    std::stable_sort(fast.begin(), fast.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> order;
    auto add = [&](const std::string& url) {
        if (std::find(order.begin(), order.end(), url) == order.end()) order.push_back(url);
    };
    for (const auto& entry : fast) add(entry.first);
    for (const auto& url : failed) add(url);
    // The order can be empty only when candidates is empty.
    return order.empty() ? candidates : order;
}

std::vector<std::string> select_update_download_order(const net::HttpClient& client,
                                                      const std::vector<std::string>& candidates,
                                                      const UpdateDownloadOptions& options) {
    if (candidates.size() < 2) return candidates;
    std::vector<Result<double>> outcomes;
    // Each probe may take up to probe_limit, so n addresses can take about n times that before the
    // download starts.
    for (const auto& url : candidates) {  // one after another, never two at once
        auto speed = probe_update_candidate(client, url, options);
        if (speed)
            print_line(options, fmt::format("Update probe success: {} speed={}B/s", net::url::redact(url), *speed));
        else
            print_line(options, fmt::format("Update probe failed: {} error={}", net::url::redact(url), speed.error()));
        outcomes.push_back(std::move(speed));
    }
    return rank_update_candidates(candidates, outcomes);
}

// The name is taken after the last '/' (the whole address when there is none) and cut at '?'. A
// negative time is stamped as 0, and the stamp goes before the last dot only: "a.tar.gz" becomes
// "a.tar-T.gz".
Result<fs::path> make_update_file_path(const std::string& url, const fs::path& folder, std::int64_t unix_seconds) {
    if (folder.empty()) return fail("Failed to get Downloads dir");
    const auto slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    name = name.substr(0, name.find('?'));
    if (text::trim_view(name).empty()) name = "update.exe";
    const std::int64_t stamp = std::max<std::int64_t>(0, unix_seconds);
    const auto dot = name.rfind('.');
    const std::string stamped = dot == std::string::npos
                                    ? fmt::format("{}-{}", name, stamp)
                                    : fmt::format("{}-{}{}", name.substr(0, dot), stamp, name.substr(dot));
    return folder / stamped;
}

// Uses the platform download folder and the current Unix time.
Result<fs::path> make_update_file_path(const std::string& url) {
    return make_update_file_path(url, platform::downloads_dir(), platform::now_unix());
}

Result<fs::path> download_update_from_url(const net::HttpClient& client, const App& app, const std::string& url,
                                          bool has_next, const UpdateDownloadOptions& options) {
    // Refused before any request or file is made.
    if (!is_allowed_update_url(url, options)) return fail(std::string(kHttpsOnlyText));
    Transfer transfer(client, app, url, has_next, options);
    return transfer.run();
}

}  // namespace ovt::shell
