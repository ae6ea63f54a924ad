#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// HPE GreenLake object storage at the account's endpoint.
namespace ovt::greenlake {

class GreenlakeScanner : public generic_s3::StoreScanner {
public:
    GreenlakeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                     std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "greenlake".
void register_greenlake();

}  // namespace ovt::greenlake
