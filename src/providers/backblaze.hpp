#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Backblaze B2: the regional S3 endpoint unless one is given.
namespace ovt::backblaze {

class BackblazeScanner : public generic_s3::StoreScanner {
public:
    BackblazeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                     std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "backblaze".
void register_backblaze();

}  // namespace ovt::backblaze
