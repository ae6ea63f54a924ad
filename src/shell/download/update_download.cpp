/*
 * Downloads an update installer, checks it and opens it with the default application.
 * download_and_install_update reads the proxy route and signing key from the store, then validates
 * the request. It tries each network route in turn and, within a route, each candidate address in
 * the order select_update_download_order gives, until one download succeeds. Progress and failures
 * are sent to the window as stage events and logged. A shared cancel flag, cleared at the start
 * and raised by cancel_update_download, stops the attempts. The saved file then passes through
 * check_update_installer, and only a passing file is opened.
 */
#include "shell/download/update_download.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/rsa.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/exports.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCanceledAnswer = "Update download canceled by user.";

// A file mapped read-only, so a large installer is checked without being read into memory.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path) {
        // O_NOFOLLOW makes open fail when the last path component is a symbolic link; O_CLOEXEC
        // keeps the descriptor out of child processes.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) {
            error_ = std::error_code(errno, std::generic_category()).message();
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = std::error_code(errno, std::generic_category()).message();
            return;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        // An empty file is not mapped because mmap rejects a zero length; bytes() then gives an
        // empty view.
        if (size_ == 0) return;
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (data == MAP_FAILED) {
            error_ = std::error_code(errno, std::generic_category()).message();
            // Reset so a failed mapping reports zero size alongside its error.
            size_ = 0;
            return;
        }
        data_ = data;
    }
    // Handles every partial state the constructor can leave: no descriptor, a descriptor without a
    // mapping, or both.
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::optional<std::string> error_;
};

bool is_hex_digest(std::string_view text) {
    // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits of either case.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// ["a", "b"]: each address as shown, in double quotes, quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    for (const auto& item : items) {
        std::string q = "\"";
        // Each item is redacted before escaping. For example, an item a"b becomes "a\"b", and the
        // list x, y becomes ["x", "y"].
        for (char c : net::url::redact(item)) {
            if (c == '"' || c == '\\') q.push_back('\\');
            q.push_back(c);
        }
        quoted.push_back(q + "\"");
    }
    return "[" + text::join(quoted, ", ") + "]";
}

void emit_step(const App& app, std::string_view stage, double progress, std::string_view url, std::string_view message) {
    // Every step event is sent with a fixed 0 and no value in the two slots between stage and
    // progress.
    emit_update_progress_detail(app, stage, 0, std::nullopt, progress, url, message);
}

}  // namespace

std::vector<std::string> normalize_update_candidates(const std::string& url,
                                                     const std::optional<std::vector<std::string>>& candidate_urls) {
    std::vector<std::string> out;
    // Trims each address, drops blanks and exact repeats, and keeps the first occurrence. For
    // example, url " a " with candidates a, b and "" gives a, b.
    auto add = [&](std::string_view raw) {
        std::string value = text::trim(raw);
        if (value.empty()) return;
        if (std::find(out.begin(), out.end(), value) != out.end()) return;
        out.push_back(std::move(value));
    };
    add(url);
    if (candidate_urls)
        for (const auto& extra : *candidate_urls) add(extra);
    return out;
}

std::vector<UpdateRoute> build_update_routes(const std::string& mode, const std::string& url) {
    std::string label;
    // A custom mode with a blank URL is labelled system, although the route keeps mode custom.
    if (mode == "custom" && !text::trim_view(url).empty())
        label = fmt::format("custom / {}", proxy_helpers::mask_proxy_url(url));
    else if (mode == "none")
        label = "direct";
    else
        label = "system";
    std::vector<UpdateRoute> routes{{mode, url, label}};
    // Any mode other than none gets a direct route as a second try; none yields the single direct
    // route.
    if (mode != "none") routes.push_back({"none", "", "direct fallback"});
    return routes;
}

InstallerCheck check_update_installer(const fs::path& path, const std::optional<std::string>& sha256,
                                      const std::optional<std::string>& signature, std::string_view public_key_pem) {
    using Outcome = InstallerCheck::Outcome;
    // Checks run in a fixed order. A request with nothing to check, or a signature without a key,
    // is settled before the file is opened; then the digest is checked, then the signature. Passed
    // requires every supplied check to succeed.
    if (!sha256 && !signature)
        return {Outcome::Unchecked, "no SHA-256 digest or signature came with the request to verify it"};
    if (signature && text::trim_view(public_key_pem).empty())
        return {Outcome::Unchecked,
                fmt::format("no public key is set in {} to check its signature", kUpdateSigningKeySetting)};
    const MappedFile file(path);
    if (file.error()) return {Outcome::Unchecked, fmt::format("it could not be read for its check ({})", *file.error())};
    if (sha256) {
        const auto expected = crypto::from_hex(text::trim(*sha256));
        // A digest that does not parse as hex counts as a mismatch.
        if (!expected || crypto::sha256(file.bytes()) != *expected) return {Outcome::Failed, "SHA-256 digest check"};
    }
    if (signature) {
        const auto raw = crypto::base64_decode(text::trim(*signature));
        if (!raw) return {Outcome::Failed, "signature check"};
        const auto verified = crypto::rsa_sha256_verify(public_key_pem, file.bytes(), *raw);
        // An error here means the key itself could not be used, which leaves the file unchecked
        // rather than failed.
        if (!verified)
            return {Outcome::Unchecked,
                    fmt::format("the public key in {} cannot be used ({})", kUpdateSigningKeySetting, verified.error())};
        if (!*verified) return {Outcome::Failed, "signature check"};
    }
    return {Outcome::Passed, {}};
}

Status download_and_install_update(const App& app, const UpdateDownloadRequest& request,
                                   const UpdateDownloadOptions& options) {
    // Cleared first, so a cancel left over from an earlier download does not stop this one.
    UPDATE_DOWNLOAD_CANCELED.store(false);

    // The store is needed only for the route and the signing key.
    proxy_runtime::ResolvedProxy resolved;
    std::string signing_key;
    {
        // The pool lives only in this block and is released before any network work starts.
        auto pool = open_store(app);
        if (!pool) return fail(pool.error());
        resolved = proxy_runtime::resolve_proxy_runtime(*pool, request.proxy_choice);
        if (request.signature) {
            // The key is read only when a signature is to be checked. A missing setting leaves it
            // empty, which check_update_installer reports as unchecked.
            if (auto key = db::get_setting(*pool, kUpdateSigningKeySetting)) signing_key = text::trim(*key);
        }
    }
    const auto routes = build_update_routes(resolved.mode, resolved.url);

    const auto candidates = normalize_update_candidates(request.url, request.candidate_urls);
    // Validation comes after the store is opened, so a store failure is reported before a missing
    // URL or a bad digest.
    if (candidates.empty()) {
        log::log_startup_event("update download aborted: no candidate URL provided");
        return fail("No update download URL provided");
    }
    if (request.sha256 && !is_hex_digest(text::trim(*request.sha256)))
        return fail("The SHA-256 digest of the installer must be 64 hexadecimal characters.");
    if (request.signature && !crypto::base64_decode(text::trim(*request.signature)))
        return fail("The signature of the installer must be Base64 text.");

    log::log_startup_event(fmt::format("update install command started: candidates={} selected_route={}",
                                       candidates.size(), routes.front().label));
    emit_update_progress(app, 0.0);
    emit_step(app, "selecting_route", 0.0, "", "Selecting the fastest download route...");

    std::vector<std::string> route_errors;
    std::optional<fs::path> saved;
    // Routes are tried in order until one yields a saved file; all of a route's candidates are
    // tried before moving to the next route.
    for (std::size_t i = 0; i < routes.size() && !saved; ++i) {
        const auto& route = routes[i];
        log::log_startup_event(fmt::format("update route start: {}", route.label));
        // Held for the whole route: its probes and transfers.
        const auto guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
        emit_step(app, "route_policy_start", 0.0, "", fmt::format("Using network route: {}", route.label));

        auto client = net::HttpClient::build({.connect_timeout = options.connect_timeout,
                                              .timeout = options.request_timeout,
                                              .ca_file = options.ca_file});
        if (!client) {
            log::log_startup_event(
                fmt::format("update route client init failed: route={} error={}", route.label, client.error()));
            route_errors.push_back(fmt::format("{} => failed to initialize client: {}", route.label, client.error()));
            continue;
        }

        // select_update_download_order sets the order in which this route tries the candidates.
        const auto order = select_update_download_order(*client, candidates, options);
        log::log_startup_event(fmt::format("update route candidate order [{}]: {}", route.label, quoted_list(order)));

        std::vector<std::string> errors;
        for (std::size_t j = 0; j < order.size(); ++j) {
            const auto& address = order[j];
            // Addresses are shown and logged without user information or query.
            const std::string shown = net::url::redact(address);
            emit_update_progress(app, 0.0);
            emit_step(app, "candidate_start", 0.0, shown,
                      fmt::format("Trying download endpoint ({}/{})...", j + 1, order.size()));
            // The fourth argument tells whether another candidate follows this one.
            auto result = download_update_from_url(*client, app, address, j + 1 < order.size(), options);
            if (result) {
                log::log_startup_event(
                    fmt::format("update candidate succeeded: route={} endpoint={}", route.label, shown));
                saved = std::move(*result);
                break;
            }
            // A cancel returns at once, skipping the rest of this route and every later route.
            if (text::contains(result.error(), kUpdateCanceledMarker) || UPDATE_DOWNLOAD_CANCELED.load()) {
                log::log_startup_event(fmt::format("update download canceled: route={} endpoint={}", route.label, shown));
                emit_step(app, "canceled", 0.0, shown, "Download canceled by user.");
                return fail(std::string(kCanceledAnswer));
            }
            log::log_startup_event(fmt::format("update candidate failed: route={} endpoint={} error={}", route.label,
                                               shown, result.error()));
            emit_step(app, "candidate_failed", 0.0, shown, fmt::format("Endpoint failed: {}", result.error()));
            errors.push_back(fmt::format("{} => {}", shown, result.error()));
        }
        if (saved) break;
        // Errors accumulate as route => address => error, joined by | within a route and ||
        // between routes. For example: system => a => timeout | b => 404 || direct fallback => a
        // => timeout.
        route_errors.push_back(fmt::format("{} => {}", route.label, text::join(errors, " | ")));
        if (i + 1 < routes.size()) {
            emit_step(app, "route_policy_retry", 0.0, "",
                      fmt::format("Download failed via {}. Retrying with {}...", route.label, routes[i + 1].label));
        }
    }

    if (!saved) {
        // Covers a cancel raised while routes failed without a candidate error to report it, such
        // as when a client could not be built.
        if (UPDATE_DOWNLOAD_CANCELED.load()) {
            log::log_startup_event("update download canceled after route attempts");
            return fail(std::string(kCanceledAnswer));
        }
        const std::string joined = text::join(route_errors, " || ");
        log::log_startup_event(fmt::format("update download failed on all endpoints: {}", joined));
        return fail(fmt::format("Update download failed on all endpoints: {}", joined));
    }

    emit_update_progress(app, 100.0);
    emit_step(app, "download_complete", 100.0, "", "Download complete. Launching installer...");

    // Linux has no code-signature assessment; the digest or signature given stands in for it.
    const auto check = check_update_installer(*saved, request.sha256, request.signature, signing_key);
    switch (check.outcome) {
        // A failed check deletes the file; a removal error is ignored, and the answer names only
        // the check that failed.
        case InstallerCheck::Outcome::Failed: {
            std::error_code ec;
            fs::remove(*saved, ec);
            return fail(fmt::format("The downloaded installer failed the {} and was deleted.", check.reason));
        }
        case InstallerCheck::Outcome::Unchecked:
            // An unchecked file is kept and its path reported, but it is not opened.
            return fail(fmt::format("The installer was saved to {} but not opened: {}.", saved->string(), check.reason));
        case InstallerCheck::Outcome::Passed:
            break;
    }
    return open_path_with_default_app(app, *saved);
}

void cancel_update_download(const App& app) {
    // Told before the flag is raised, so the window hears of the request
    // before the running transfer reports its end.
    log::log_startup_event("update cancel requested by user");
    emit_step(app, "cancel_requested", 0.0, "", "Cancel requested. Stopping download...");
    UPDATE_DOWNLOAD_CANCELED.store(true);
}

// sha256 and signature are read as optional keys, beyond the three the table lists for this
// command.
void register_download_commands(Dispatcher& dispatcher) {
    dispatcher.register_command("download_and_install_update", [](const CommandCall& call) -> Answer {
        UpdateDownloadRequest request;
        auto url = call.args.required<std::string>("url");
        if (!url) return std::unexpected(url.error());
        request.url = std::move(*url);
        auto candidates = call.args.optional<std::vector<std::string>>("candidateUrls");
        if (!candidates) return std::unexpected(candidates.error());
        request.candidate_urls = std::move(*candidates);
        auto choice = call.args.optional<std::string>("proxyChoice");
        if (!choice) return std::unexpected(choice.error());
        request.proxy_choice = std::move(*choice);
        auto sha256 = call.args.optional<std::string>("sha256");
        if (!sha256) return std::unexpected(sha256.error());
        request.sha256 = std::move(*sha256);
        auto signature = call.args.optional<std::string>("signature");
        if (!signature) return std::unexpected(signature.error());
        request.signature = std::move(*signature);
        // The command is marked Long, so this call blocks its own thread. cancel_update_download
        // is marked Main and runs on the calling thread while this one works.
        if (auto done = download_and_install_update(call.app, request); !done) return std::unexpected(done.error());
        return answer_null();
    });
    dispatcher.register_command("cancel_update_download", [](const CommandCall& call) -> Answer {
        cancel_update_download(call.app);
        return answer_null();
    });
}

}  // namespace ovt::shell
