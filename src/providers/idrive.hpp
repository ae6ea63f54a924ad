#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// IDrive e2: the regional endpoint unless one is given.
namespace ovt::idrive {

class IdriveScanner : public generic_s3::StoreScanner {
public:
    IdriveScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                  std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "idrive".
void register_idrive();

}  // namespace ovt::idrive
