#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Scality at the account's endpoint.
namespace ovt::scality {

class ScalityScanner : public generic_s3::StoreScanner {
public:
    ScalityScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                   std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "scality".
void register_scality();

}  // namespace ovt::scality
