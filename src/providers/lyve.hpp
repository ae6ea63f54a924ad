#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Seagate Lyve Cloud: the regional endpoint unless one is given.
namespace ovt::lyve {

class LyveScanner : public generic_s3::StoreScanner {
public:
    LyveScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "lyve".
void register_lyve();

}  // namespace ovt::lyve
