#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "providers/asia2_common.hpp"

// Baidu AI Cloud: bce-auth-v1 signed GETs to the regional service hosts
// (BCC, CDS, EIP, BLB) and to the object store (BOS).
namespace ovt::baidu {

class BaiduScanner {
public:
    // Texts kept as given (no trimming, no defaults).
    BaiduScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                 const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }

    // The Authorization value of one request at `unix_time`.
    std::string sign(std::string_view method, std::string_view path, std::string_view query, std::string_view host,
                     std::int64_t unix_time) const;

    // Signed GET of `path` on the service's regional host; a 2xx JSON reply,
    // else the failure.
    Result<providers::Json> request(std::string_view service, std::string_view path, std::string_view query) const;
    // Signed GET on an object-storage address ("https://b.bj.bcebos.com"):
    // the reply whatever its status, or the transport failure.
    Result<asia2::TextReply> bos_get_text(std::string_view address, std::string_view path,
                                          std::string_view query) const;
    // The regional object-storage address of the scanner's region.
    Result<std::string> bos_endpoint() const;

    static std::optional<bool> bos_is_empty_bucket(std::string_view body) { return asia2::is_empty_listing(body); }
    static bool bos_lifecycle_missing(int status, std::string_view body) {
        return asia2::lifecycle_missing(status, body);
    }

    Result<providers::Findings> scan_bcc() const;
    Result<providers::Findings> scan_cds() const;
    Result<providers::Findings> scan_eips() const;
    Result<providers::Findings> scan_blb() const;
    Result<providers::Findings> scan_bos() const;

private:
    Result<net::Response> signed_get(const std::string& address, std::string_view path, std::string_view query) const;
    Result<providers::JsonList> listing(std::string_view service, std::string_view path,
                                        std::initializer_list<std::string_view> list_keys) const;

    std::string access_key_;
    std::string secret_key_;
    std::string region_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "baidu".
void register_baidu();

}  // namespace ovt::baidu
