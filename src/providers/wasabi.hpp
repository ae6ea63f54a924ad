#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Wasabi: the regional endpoint unless one is given.
namespace ovt::wasabi {

class WasabiScanner : public generic_s3::StoreScanner {
public:
    WasabiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                  std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "wasabi".
void register_wasabi();

}  // namespace ovt::wasabi
