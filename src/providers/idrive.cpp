/*
 * Registers IDrive e2 as a generic S3 store. One profile gives the labels and the "us-east-1"
 * default region both to each scanner built here and to the registration, so the two agree.
 */
#include "providers/idrive.hpp"

namespace ovt::idrive {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "idrive",
    .label = "IDrive e2",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "IDrive e2",
    .test_label = "IDrive e2",
    .invalid_credentials = "Invalid IDrive e2 Credentials",
};
}  // namespace

IdriveScanner::IdriveScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                             std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_idrive() { generic_s3::register_store(kProfile); }

}  // namespace ovt::idrive
