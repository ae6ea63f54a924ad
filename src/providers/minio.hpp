#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// MinIO: the local server on port 9000 unless an endpoint is given.
namespace ovt::minio {

class MinioScanner : public generic_s3::StoreScanner {
public:
    MinioScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                 std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "minio".
void register_minio();

}  // namespace ovt::minio
