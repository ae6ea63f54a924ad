#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Hitachi Content Platform at the account's endpoint.
namespace ovt::hcp {

class HcpScanner : public generic_s3::StoreScanner {
public:
    HcpScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
               std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "hcp".
void register_hcp();

}  // namespace ovt::hcp
