#pragma once

#include <atomic>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// Leaseweb: virtual servers, block-storage volumes, public IPs and snapshots
// through candidate paths, with the token in "x-lsw-auth".
namespace ovt::leaseweb {

class LeasewebScanner {
public:
    // The token is trimmed; the endpoint completed ("/hosting/v2" unless a version is named).
    LeasewebScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);

    // The reply itself when it is an array; else the first key holding an
    // array; else "data" when an array, or the first key inside "data"
    // holding one; else "items"; else none.
    static providers::JsonList extract_items(const providers::Json& reply, providers::Keys keys);

    const std::string& endpoint() const { return frame_.endpoint(); }
    Result<providers::Json> request_any_json(const providers::PathList& paths) const {
        return frame_.request_any_json(paths);
    }
    Status check_auth() const { return frame_.check_auth(); }
    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    Result<providers::JsonList> list(const providers::PathList& paths, providers::Keys keys) const;

    providers::CandidateScanner frame_;
};

// The scan entry, the connection check and the live metrics of "leaseweb".
void register_leaseweb();

}  // namespace ovt::leaseweb
