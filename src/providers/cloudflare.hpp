#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// Cloudflare: DNS address records publishing private or local addresses, old
// R2 buckets, inactive tunnels, idle Workers and stale Pages projects.
namespace ovt::cloudflare {

struct CfResultInfo {
    std::optional<std::uint32_t> total_pages;
};
template <class T>
struct CfResponse {
    std::optional<T> result;
    std::optional<CfResultInfo> result_info;
};
struct Zone {
    std::string id, name;
};
struct DnsRecord {
    std::string id;
    std::optional<std::string> name, type, content;
    std::optional<bool> proxied;
};
struct R2Bucket {
    std::string name;
    std::optional<std::string> creation_date;
};
struct R2Buckets {
    std::vector<R2Bucket> buckets;
};
struct Tunnel {
    std::string id;
    std::optional<std::string> name, status;
};
struct WorkerScript {
    std::string id;
    std::optional<std::string> modified_on;
};
struct WorkerRoute {
    std::optional<std::string> script;
};
struct PageProject {
    std::string name;
    std::optional<std::string> created_on;
    std::optional<std::vector<std::string>> domains;
};

// A listing stops after this many pages whatever the reply says.
inline constexpr std::uint32_t kMaxPages = 1000;

class CloudflareScanner {
public:
    CloudflareScanner(std::string token, std::string account_id, const std::atomic<bool>* cancel = nullptr);

    CheckOutcome scan_dns() const;
    CheckOutcome scan_r2() const;
    CheckOutcome scan_tunnels() const;
    CheckOutcome scan_workers() const;
    CheckOutcome scan_pages() const;

    // Worker script name -> the number of zone routes naming it.
    Result<std::map<std::string, std::uint64_t>> list_worker_route_usage() const;

    // One GET: the JSON body of a 2xx reply; a transport failure, another
    // status or a body that is not JSON fails.
    Result<nlohmann::json> fetch_json(const std::string& url) const;
    // Every page of a list ("page" and "per_page=100" appended).
    template <class T>
    Result<std::vector<T>> fetch_paginated(const std::string& base) const;

    static bool is_private_or_local_ip(std::string_view text);
    // Whole days since the time stamp, cut toward zero; none when it does not parse.
    static std::optional<std::int64_t> age_days(std::string_view text);
    static bool is_older_than(const std::optional<std::string>& text, std::int64_t days);
    // The newest RFC 3339 time stamp among the strings anywhere inside the value.
    static std::optional<std::int64_t> latest_timestamp_in_value(const nlohmann::json& value);

private:
    Result<std::string> url(std::string_view path) const;
    // Days since the newest time stamp of a deployment list's "result"; none
    // when it holds none. A failed lookup fails.
    Result<std::optional<std::int64_t>> latest_deployment_age(const std::string& path) const;

    std::string token_;
    std::string account_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "cloudflare".
void register_cloudflare();

}  // namespace ovt::cloudflare

namespace ovt::json {

#define OVT_CF_RECORD(T, ...)                                    \
    template <>                                                  \
    struct Record<cloudflare::T> {                               \
        using R = cloudflare::T;                                 \
        static constexpr std::string_view name = "struct " #T;   \
        static constexpr auto fields = std::tuple{__VA_ARGS__};  \
    };

OVT_CF_RECORD(CfResultInfo, field("total_pages", &R::total_pages))
OVT_CF_RECORD(Zone, field("id", &R::id), field("name", &R::name))
OVT_CF_RECORD(DnsRecord, field("id", &R::id), field("name", &R::name), field("type", &R::type),
              field("content", &R::content), field("proxied", &R::proxied))
OVT_CF_RECORD(R2Bucket, field("name", &R::name), field("creation_date", &R::creation_date))
OVT_CF_RECORD(R2Buckets, field("buckets", &R::buckets))
OVT_CF_RECORD(Tunnel, field("id", &R::id), field("name", &R::name), field("status", &R::status))
OVT_CF_RECORD(WorkerScript, field("id", &R::id), field("modified_on", &R::modified_on))
OVT_CF_RECORD(WorkerRoute, field("script", &R::script))
OVT_CF_RECORD(PageProject, field("name", &R::name), field("created_on", &R::created_on), field("domains", &R::domains))

#undef OVT_CF_RECORD

template <class T>
struct Record<cloudflare::CfResponse<T>> {
    using R = cloudflare::CfResponse<T>;
    static constexpr std::string_view name = "struct CfResponse";
    static constexpr auto fields = std::tuple{field("result", &R::result), field("result_info", &R::result_info)};
};

}  // namespace ovt::json
