/*
 * Binds MinIO to the shared S3-style store code through one profile, used both by the scanner
 * constructor and by registration.
 */
#include "providers/minio.hpp"

namespace ovt::minio {

namespace {
// The same constant feeds the scanner and register_store, so scanning and registration share
// labels and defaults.
constexpr generic_s3::StoreProfile kProfile{
    .id = "minio",
    .label = "MinIO",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "MinIO",
    .test_label = "MinIO",
    .invalid_credentials = "Invalid MinIO Credentials",
};
}  // namespace

MinioScanner::MinioScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                           std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_minio() { generic_s3::register_store(kProfile); }

}  // namespace ovt::minio
