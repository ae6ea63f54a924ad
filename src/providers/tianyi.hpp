#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "providers/asia2_common.hpp"

// Tianyi Cloud: the OpenAPI (Ctyun-Eop header signature) tried over candidate
// base addresses and paths, read through tolerant pickers, and the object
// store (OOS) with the S3 signature version 2.
namespace ovt::tianyi {

class TianyiScanner {
public:
    // Texts kept as given (no trimming, no defaults).
    TianyiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                  const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }

    // The regional, global OpenAPI and global API addresses followed by
    // `path`; a regional address whose region is not a host label is an error entry.
    std::vector<Result<std::string>> build_openapi_urls(std::string_view path) const;
    // Base64 HMAC-SHA256 over "METHOD\npath\ntimestamp\nrequest id".
    std::string sign_openapi(std::string_view method, std::string_view path, std::int64_t timestamp,
                             std::string_view request_id) const;
    // The first candidate address whose reply is 2xx JSON; else the last failure.
    Result<providers::Json> request_openapi_path(std::string_view method, std::string_view path) const;
    // The paths in order: the first answer that is not an empty object wins;
    // an empty object when only such answers came; the last failure when none answered.
    Result<providers::Json> request_openapi_candidates(std::string_view method,
                                                       const std::vector<std::string_view>& paths) const;

    static const providers::Json* pick_array(const providers::Json& value, providers::Keys candidates);
    static std::optional<std::string> str_field(const providers::Json& value, providers::Keys keys);
    static std::optional<std::int64_t> i64_field(const providers::Json& value, providers::Keys keys);

    // "AWS <access key>:<Base64 HMAC-SHA1>" over method, date and the canonical resource.
    std::string sign_s3(std::string_view method, std::string_view bucket, std::string_view resource_path,
                        std::string_view date) const;
    // Signed GET of `path` on an object-storage address; the reply whatever
    // its status, or the transport failure.
    Result<asia2::TextReply> oos_get_text(std::string_view address, std::string_view bucket,
                                          std::string_view path) const;

    static std::optional<std::string> extract_xml_tag(std::string_view xml, std::string_view tag) {
        return asia2::extract_xml_tag(xml, tag);
    }
    static std::vector<std::string> extract_oos_bucket_names(std::string_view xml);
    static std::optional<bool> oos_is_empty_bucket(std::string_view body) { return asia2::is_empty_listing(body); }
    static bool oos_lifecycle_missing(int status, std::string_view body) {
        return asia2::lifecycle_missing(status, body);
    }

    Result<providers::Findings> scan_host() const;
    Result<providers::Findings> scan_disk() const;
    Result<providers::Findings> scan_eip() const;
    Result<providers::Findings> scan_lb() const;
    Result<providers::Findings> scan_oos() const;

private:
    std::string access_key_;
    std::string secret_key_;
    std::string region_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "tianyi".
void register_tianyi();

}  // namespace ovt::tianyi
