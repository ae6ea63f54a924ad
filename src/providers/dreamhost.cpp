/*
 * Wires DreamHost DreamObjects into the shared S3-compatible store code. One constant profile
 * supplies the scanner's identity, default region and messages, and the same profile goes to store
 * registration, so scanning and registration share identical texts.
 */
#include "providers/dreamhost.hpp"

namespace ovt::dreamhost {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "dreamhost",
    .label = "DreamHost DreamObjects",
    .default_region = "us-east-1",
    .endpoint_required = false,
    .progress_label = "DreamHost",
    .test_label = "DreamHost",
    .invalid_credentials = "Invalid DreamHost Credentials",
};
}  // namespace

DreamhostScanner::DreamhostScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                   std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_dreamhost() { generic_s3::register_store(kProfile); }

}  // namespace ovt::dreamhost
