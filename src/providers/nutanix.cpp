/*
 * Binds Nutanix Objects to the shared S3-style store code through one profile, used both by the
 * scanner constructor and by registration.
 */
#include "providers/nutanix.hpp"

namespace ovt::nutanix {

namespace {
// endpoint_required is true here, unlike the Lyve and MinIO profiles, so an account must name its
// endpoint.
constexpr generic_s3::StoreProfile kProfile{
    .id = "nutanix",
    .label = "Nutanix Objects",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "Nutanix",
    .test_label = "Nutanix Objects",
    .invalid_credentials = "Invalid Nutanix Objects Credentials",
};
}  // namespace

NutanixScanner::NutanixScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                               std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_nutanix() { generic_s3::register_store(kProfile); }

}  // namespace ovt::nutanix
