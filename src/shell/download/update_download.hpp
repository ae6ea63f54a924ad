#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/download/update_transfer.hpp"
#include "util/result.hpp"

// The installer download commands: "download_and_install_update" fetches the
// installer from the addresses the front end supplies, over the operator's
// proxy route and then directly, and opens it once it has been verified;
// "cancel_update_download" stops a running download.
namespace ovt::shell {

class Dispatcher;

// The setting holding the PEM public key that installer signatures are checked with.
inline constexpr std::string_view kUpdateSigningKeySetting = "update_signing_public_key";

// The arguments of "download_and_install_update".
struct UpdateDownloadRequest {
    std::string url;
    std::optional<std::vector<std::string>> candidate_urls;
    std::optional<std::string> proxy_choice;
    // Checks that stand in for a code-signature assessment: the installer is
    // opened only when every one given passes, and not at all without one.
    std::optional<std::string> sha256;     // hex digest of the installer
    std::optional<std::string> signature;  // Base64 RSA-SHA256 signature of the installer
};

// One network route: proxy mode and URL, and its label in texts and events.
struct UpdateRoute {
    std::string mode;
    std::string url;
    std::string label;
    bool operator==(const UpdateRoute&) const = default;
};

// The trimmed primary address, then each further address trimmed, without
// blanks and without addresses already in the list (compared byte for byte).
std::vector<std::string> normalize_update_candidates(const std::string& url,
                                                     const std::optional<std::vector<std::string>>& candidate_urls);

// The route of the choice ("custom / <masked URL>", "direct" or "system"),
// then "direct fallback" unless the first one is already direct.
std::vector<UpdateRoute> build_update_routes(const std::string& mode, const std::string& url);

// The verdict on a saved installer.
struct InstallerCheck {
    enum class Outcome { Passed, Unchecked, Failed };
    Outcome outcome = Outcome::Unchecked;
    std::string reason;  // Unchecked / Failed: why, as a sentence part
};

// Checks the saved file against the digest and the signature that are given
// (`public_key_pem` empty: no key set). Reads the file without loading it whole.
InstallerCheck check_update_installer(const std::filesystem::path& path, const std::optional<std::string>& sha256,
                                      const std::optional<std::string>& signature, std::string_view public_key_pem);

// The body of "download_and_install_update": nothing once the installer has
// been handed to the opener, else the text the front end receives.
Status download_and_install_update(const App& app, const UpdateDownloadRequest& request,
                                   const UpdateDownloadOptions& options = {});

// The body of "cancel_update_download": raises the cancel request, logs it
// and tells the window.
void cancel_update_download(const App& app);

// Gives the two commands their bodies.
void register_download_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell
