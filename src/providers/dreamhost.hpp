#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// DreamHost DreamObjects: the regional endpoint unless one is given.
namespace ovt::dreamhost {

class DreamhostScanner : public generic_s3::StoreScanner {
public:
    DreamhostScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                     std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "dreamhost".
void register_dreamhost();

}  // namespace ovt::dreamhost
