#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// Civo: instances, volumes, reserved IPs and snapshots through the candidate-path frame.
namespace ovt::civo {

class CivoScanner {
public:
    // The token is trimmed; the endpoint completed ("/v2" unless a version is named).
    CivoScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);

    const std::string& token() const { return token_; }
    const std::string& endpoint() const { return frame_.endpoint(); }

    Result<providers::Json> request_any_json(const providers::PathList& paths) const {
        return frame_.request_any_json(paths);
    }
    Status check_auth() const { return frame_.check_auth(); }
    Result<providers::Findings> scan_instances() const { return frame_.scan_instances(); }
    Result<providers::Findings> scan_volumes() const { return frame_.scan_volumes(); }
    Result<providers::Findings> scan_ips() const { return frame_.scan_ips(); }
    Result<providers::Findings> scan_snapshots() const { return frame_.scan_snapshots(); }

private:
    std::string token_;
    providers::CandidateScanner frame_;
};

// The scan entry and the connection check of "civo".
void register_civo();

}  // namespace ovt::civo
