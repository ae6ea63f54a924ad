#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/rest_common.hpp"

// Exoscale: the compute command API over signed GET queries; stopped
// machines, unattached volumes, unused public IPs and old snapshots.
namespace ovt::exoscale {

using Params = std::vector<std::pair<std::string, std::string>>;

class ExoscaleScanner {
public:
    // Both keys are trimmed; the endpoint completed ("/compute" ensured).
    ExoscaleScanner(std::string_view api_key, std::string_view secret_key, std::string_view endpoint,
                    const std::atomic<bool>* cancel = nullptr);

    const std::string& endpoint() const { return endpoint_; }

    // HMAC-SHA1 over the sorted, lower-cased, encoded pairs, in Base64.
    std::string sign_query(const Params& params) const;
    // The array reply.<response_key>.<list_key>, else none.
    static providers::JsonList command_items(const providers::Json& reply, std::string_view response_key,
                                             std::string_view list_key);

    Result<providers::Json> request_json(std::string_view command, const Params& args) const;
    Status check_auth() const;
    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    Result<providers::JsonList> list(std::string_view command, std::string_view list_key) const;

    std::string api_key_;
    std::string secret_key_;
    std::string endpoint_;
    std::string endpoint_error_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scanner of a credential text; none when the text is not JSON.
std::optional<ExoscaleScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel);

// The scan entry, the connection check and the live metrics of "exoscale".
void register_exoscale();

}  // namespace ovt::exoscale
