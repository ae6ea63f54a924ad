/*
 * Sets up Storj DCS as a generic S3 store. Its constant profile gives the id, labels, messages and
 * default region; the scanner and register_store both receive this same profile.
 */
#include "providers/storj.hpp"

namespace ovt::storj {

namespace {
// Unlike the Scality and StorageGRID profiles, this one leaves endpoint_required false.
constexpr generic_s3::StoreProfile kProfile{
    .id = "storj",
    .label = "Storj DCS",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "Storj DCS",
    .test_label = "Storj DCS",
    .invalid_credentials = "Invalid Storj DCS Credentials",
};
}  // namespace

StorjScanner::StorjScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                           std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_storj() { generic_s3::register_store(kProfile); }

}  // namespace ovt::storj
