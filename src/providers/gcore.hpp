#pragma once

#include <atomic>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// Gcore: instances, volumes, floating IPs and snapshots through the candidate-path frame.
namespace ovt::gcore {

class GcoreScanner : public providers::CandidateScanner {
public:
    // The token is trimmed; the endpoint completed ("/cloud/v1" unless a version is named).
    GcoreScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry and the connection check of "gcore".
void register_gcore();

}  // namespace ovt::gcore
