/*
 * Binds Seagate Lyve Cloud to the shared S3-style store code through one profile, used both by the
 * scanner constructor and by registration.
 */
#include "providers/lyve.hpp"

namespace ovt::lyve {

namespace {
// The same constant feeds the scanner and register_store, so scanning and registration share
// labels and defaults.
constexpr generic_s3::StoreProfile kProfile{
    .id = "lyve",
    .label = "Seagate Lyve Cloud",
    .default_region = "us-west-1",
    .endpoint_required = false,
    .progress_label = "Lyve Cloud",
    .test_label = "Lyve Cloud",
    .invalid_credentials = "Invalid Lyve Cloud Credentials",
};
}  // namespace

LyveScanner::LyveScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                         std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_lyve() { generic_s3::register_store(kProfile); }

}  // namespace ovt::lyve
