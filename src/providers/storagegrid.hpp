#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// NetApp StorageGRID at the account's endpoint.
namespace ovt::storagegrid {

class StoragegridScanner : public generic_s3::StoreScanner {
public:
    StoragegridScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                       std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "storagegrid".
void register_storagegrid();

}  // namespace ovt::storagegrid
