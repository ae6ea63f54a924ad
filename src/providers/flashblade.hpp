#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Pure Storage FlashBlade object store at the account's endpoint.
namespace ovt::flashblade {

class FlashbladeScanner : public generic_s3::StoreScanner {
public:
    FlashbladeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                      std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "flashblade".
void register_flashblade();

}  // namespace ovt::flashblade
