/*
 * Sets up Scality as a generic S3 store. kProfile supplies the id, labels, messages and default
 * region, and requires an endpoint; the scanner constructor and the registration both pass this
 * same profile to generic_s3.
 */
#include "providers/scality.hpp"

namespace ovt::scality {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "scality",
    .label = "Scality",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "Scality",
    .test_label = "Scality",
    .invalid_credentials = "Invalid Scality Credentials",
};
}  // namespace

ScalityScanner::ScalityScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                               std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_scality() { generic_s3::register_store(kProfile); }

}  // namespace ovt::scality
