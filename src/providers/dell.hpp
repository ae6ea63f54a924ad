#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Dell EMC ECS at the account's endpoint.
namespace ovt::dell {

class DellScanner : public generic_s3::StoreScanner {
public:
    DellScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "dell".
void register_dell();

}  // namespace ovt::dell
