/*
 * Binds HPE GreenLake to the shared S3-compatible scanner: one constant profile is both what each
 * GreenlakeScanner is built with and what the store registration receives.
 */
#include "providers/greenlake.hpp"

namespace ovt::greenlake {

namespace {
// The endpoint is required, so a blank endpoint makes s3_client() fail with "HPE GreenLake
// endpoint is required" instead of falling back to a default address.
constexpr generic_s3::StoreProfile kProfile{
    .id = "greenlake",
    .label = "HPE GreenLake",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "GreenLake",
    .test_label = "HPE GreenLake",
    .invalid_credentials = "Invalid HPE GreenLake Credentials",
};
}  // namespace

GreenlakeScanner::GreenlakeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                   std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_greenlake() { generic_s3::register_store(kProfile); }

}  // namespace ovt::greenlake
