/*
 * Cloudian HyperStore as a fixed profile of the shared S3-compatible store frame: the scanner
 * passes its keys, region and endpoint to StoreScanner with kProfile, and registration gives
 * register_store the same profile.
 */
#include "providers/cloudian.hpp"

namespace ovt::cloudian {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "cloudian",
    .label = "Cloudian HyperStore",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "Cloudian",
    .test_label = "Cloudian",
    .invalid_credentials = "Invalid Cloudian Credentials",
};
}  // namespace

CloudianScanner::CloudianScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                 std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_cloudian() { generic_s3::register_store(kProfile); }

}  // namespace ovt::cloudian
