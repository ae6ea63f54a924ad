/*
 * Binds Hitachi HCP to the shared S3-compatible scanner: the same constant profile builds each
 * HcpScanner and is handed to the store registration.
 */
#include "providers/hcp.hpp"

namespace ovt::hcp {

namespace {
// The endpoint is required, so s3_client() refuses an account whose endpoint is blank rather than
// using a default address.
constexpr generic_s3::StoreProfile kProfile{
    .id = "hcp",
    .label = "Hitachi HCP",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "HCP",
    .test_label = "Hitachi HCP",
    .invalid_credentials = "Invalid Hitachi HCP Credentials",
};
}  // namespace

HcpScanner::HcpScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                       std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_hcp() { generic_s3::register_store(kProfile); }

}  // namespace ovt::hcp
