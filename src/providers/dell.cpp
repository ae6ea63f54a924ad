/*
 * Dell EMC ECS as a fixed profile of the shared S3-compatible store frame; the scanner and
 * register_store both take kProfile, whose endpoint_required is true.
 */
#include "providers/dell.hpp"

namespace ovt::dell {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "dell",
    .label = "Dell EMC ECS",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "Dell ECS",
    .test_label = "Dell ECS",
    .invalid_credentials = "Invalid Dell ECS Credentials",
};
}  // namespace

DellScanner::DellScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                         std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_dell() { generic_s3::register_store(kProfile); }

}  // namespace ovt::dell
