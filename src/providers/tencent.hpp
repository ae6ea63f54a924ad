#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "providers/asia1_common.hpp"

// Tencent Cloud: API calls signed with TC3-HMAC-SHA256, and COS requests
// signed with the q-sign-algorithm=sha1 query signature.
namespace ovt::tencent {

class TencentScanner {
public:
    // Texts kept as given.
    TencentScanner(std::string_view secret_id, std::string_view secret_key, std::string_view region,
                   const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }

    // One signed call of `action` at the service's API. A reply outside
    // 200-299 fails it; an error inside "Response" is returned as it stands.
    Result<providers::Json> post(std::string_view service, std::string_view action, std::string_view version,
                                 const providers::Json& body) const;
    // The Authorization value of one call to `host` at `timestamp` (Unix seconds).
    std::string sign_cvm(std::string_view service, std::string_view host, std::string_view payload,
                         std::int64_t timestamp) const;
    // "Response"."Error" is an object.
    static bool has_tencent_api_error(const providers::Json& reply);

    // The COS query signature of one request, valid for 600 seconds from now.
    std::string sign_cos(std::string_view method, std::string_view path_to_sign) const;
    // One signed COS GET of `path` at `base`; a failure to get any reply is the error.
    Result<providers::asia::TextReply> cos_get_text(const std::string& base, std::string_view path,
                                                   std::string_view path_to_sign) const;

    Result<providers::Findings> scan_cvm() const;
    Result<providers::Findings> scan_cbs() const;
    Result<providers::Findings> scan_eips() const;
    Result<providers::Findings> scan_clb() const;
    Result<providers::Findings> scan_cdb() const;
    Result<providers::Findings> scan_cos() const;

    static std::uint64_t count_tencent_backend_targets(const providers::Json& value);
    static std::optional<bool> cos_is_empty_bucket(std::string_view body);
    static bool cos_lifecycle_missing(int status, std::string_view body);

private:
    // A listing call whose error reply fails the check.
    Result<providers::Json> listing(std::string_view service, std::string_view action, std::string_view version,
                                    const providers::Json& body) const;

    std::string secret_id_;
    std::string secret_key_;
    std::string region_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "tencent".
void register_tencent();

}  // namespace ovt::tencent
