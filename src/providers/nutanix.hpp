#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Nutanix Objects at the account's endpoint.
namespace ovt::nutanix {

class NutanixScanner : public generic_s3::StoreScanner {
public:
    NutanixScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                   std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "nutanix".
void register_nutanix();

}  // namespace ovt::nutanix
