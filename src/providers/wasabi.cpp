/*
 * Wasabi is a generic S3 store described by one constant profile. The scanner hands the profile to
 * StoreScanner along with its keys, region and optional endpoint, and registration passes the same
 * profile to register_store, so both paths share its labels and defaults.
 */
#include "providers/wasabi.hpp"

namespace ovt::wasabi {

namespace {
// endpoint_required false lets the default region's endpoint be used when none is given.
constexpr generic_s3::StoreProfile kProfile{
    .id = "wasabi",
    .label = "Wasabi",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "Wasabi",
    .test_label = "Wasabi",
    .invalid_credentials = "Invalid Wasabi Credentials",
};
}  // namespace

WasabiScanner::WasabiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                             std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_wasabi() { generic_s3::register_store(kProfile); }

}  // namespace ovt::wasabi
