/*
 * Backblaze B2 is the shared S3-compatible store scanner driven by one profile: the constructor
 * hands kProfile and the keys to StoreScanner, and registration passes that same profile to
 * generic_s3::register_store.
 */
#include "providers/backblaze.hpp"

namespace ovt::backblaze {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "backblaze",
    .label = "Backblaze B2",
    .default_region = "us-west-004",
    .endpoint_required = false,
    .progress_label = "Backblaze",
    .test_label = "Backblaze B2",
    .invalid_credentials = "Invalid Backblaze Credentials",
};
}  // namespace

BackblazeScanner::BackblazeScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                   std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_backblaze() { generic_s3::register_store(kProfile); }

}  // namespace ovt::backblaze
