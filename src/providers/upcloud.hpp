#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// UpCloud: servers, storages, IP addresses and backups through the
// candidate-path frame, with HTTP Basic authentication.
namespace ovt::upcloud {

class UpcloudScanner {
public:
    // User name and password trimmed; the endpoint completed ("/1.3" unless a version is named).
    UpcloudScanner(std::string_view username, std::string_view password, std::string_view endpoint,
                   const std::atomic<bool>* cancel = nullptr);

    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::string& endpoint() const { return frame_.endpoint(); }

    Status check_auth() const { return frame_.check_auth(); }
    Result<providers::Findings> scan_instances() const { return frame_.scan_instances(); }
    Result<providers::Findings> scan_volumes() const { return frame_.scan_volumes(); }
    Result<providers::Findings> scan_ips() const { return frame_.scan_ips(); }
    Result<providers::Findings> scan_snapshots() const { return frame_.scan_snapshots(); }

private:
    std::string username_;
    std::string password_;
    providers::CandidateScanner frame_;
};

// The scan entry and the connection check of "upcloud".
void register_upcloud();

}  // namespace ovt::upcloud
