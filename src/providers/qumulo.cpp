/*
 * Qumulo as one fixed generic S3 store profile: the scanner passes it with its credentials to the
 * shared store scanner, and registration hands the same profile to the generic store registry.
 */
#include "providers/qumulo.hpp"

namespace ovt::qumulo {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "qumulo",
    .label = "Qumulo",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "Qumulo",
    .test_label = "Qumulo",
    .invalid_credentials = "Invalid Qumulo Credentials",
};
}  // namespace

QumuloScanner::QumuloScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                             std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_qumulo() { generic_s3::register_store(kProfile); }

}  // namespace ovt::qumulo
