#pragma once

#include <atomic>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// UpCloud: servers, storages, IP addresses and backups through the
// candidate-path frame, with HTTP Basic authentication.
namespace ovt::upcloud {

class UpcloudScanner : public providers::CandidateScanner {
public:
    // User name and password trimmed; the endpoint completed ("/1.3" unless a version is named).
    UpcloudScanner(std::string_view username, std::string_view password, std::string_view endpoint,
                   const std::atomic<bool>* cancel = nullptr);
};

// The scan entry and the connection check of "upcloud".
void register_upcloud();

}  // namespace ovt::upcloud
