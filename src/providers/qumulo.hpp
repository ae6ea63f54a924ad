#pragma once

#include <atomic>
#include <string_view>

#include "providers/generic_s3.hpp"

// Qumulo's S3 service at the account's endpoint.
namespace ovt::qumulo {

class QumuloScanner : public generic_s3::StoreScanner {
public:
    QumuloScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                  std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, connection check and live metrics of "qumulo".
void register_qumulo();

}  // namespace ovt::qumulo
