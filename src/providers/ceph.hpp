#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Ceph RADOS Gateway: the local gateway on port 7480 unless an endpoint is given.
namespace ovt::ceph {

class CephScanner : public generic_s3::StoreScanner {
public:
    CephScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "ceph".
void register_ceph();

}  // namespace ovt::ceph
