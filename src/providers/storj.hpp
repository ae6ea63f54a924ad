#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Storj DCS: the public S3 gateway unless an endpoint is given.
namespace ovt::storj {

class StorjScanner : public generic_s3::StoreScanner {
public:
    StorjScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                 std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "storj".
void register_storj();

}  // namespace ovt::storj
