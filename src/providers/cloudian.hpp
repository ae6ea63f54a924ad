#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Cloudian HyperStore: the regional endpoint unless one is given.
namespace ovt::cloudian {

class CloudianScanner : public generic_s3::StoreScanner {
public:
    CloudianScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                    std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "cloudian".
void register_cloudian();

}  // namespace ovt::cloudian
