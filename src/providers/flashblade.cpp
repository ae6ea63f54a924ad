/*
 * Binds the generic S3-compatible store scanner to one fixed profile. The constructor passes every
 * argument through with that profile, and registration hands the same profile to the generic store
 * registry.
 */
#include "providers/flashblade.hpp"

namespace ovt::flashblade {

namespace {
// The single profile shared by constructor and registration: an endpoint is required and the
// region defaults to us-east-1.
constexpr generic_s3::StoreProfile kProfile{
    .id = "flashblade",
    .label = "Pure Storage FlashBlade",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "FlashBlade",
    .test_label = "Pure Storage FlashBlade",
    .invalid_credentials = "Invalid FlashBlade Credentials",
};
}  // namespace

FlashbladeScanner::FlashbladeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                     std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_flashblade() { generic_s3::register_store(kProfile); }

}  // namespace ovt::flashblade
