/*
 * Sets up Ceph RGW as a generic S3 store. One constant profile gives its labels, the default
 * region "us-east-1" and an optional endpoint, and both the scanner and the registration read that
 * profile.
 */
#include "providers/ceph.hpp"

namespace ovt::ceph {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "ceph",
    .label = "Ceph RGW",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "Ceph RGW",
    .test_label = "Ceph RGW",
    .invalid_credentials = "Invalid Ceph RGW Credentials",
};
}  // namespace

CephScanner::CephScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                         std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_ceph() { generic_s3::register_store(kProfile); }

}  // namespace ovt::ceph
