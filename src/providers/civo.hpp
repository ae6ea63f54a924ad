#pragma once

#include <atomic>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// Civo: instances, volumes, reserved IPs and snapshots through the candidate-path frame.
namespace ovt::civo {

class CivoScanner : public providers::CandidateScanner {
public:
    // The token is trimmed; the endpoint completed ("/v2" unless a version is named).
    CivoScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry and the connection check of "civo".
void register_civo();

}  // namespace ovt::civo
