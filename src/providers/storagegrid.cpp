/*
 * Sets up NetApp StorageGRID as a generic S3 store. One profile gives the id, the display and
 * progress labels, the credential error text and the default region, and requires an endpoint; the
 * scanner and the registration both pass it to generic_s3.
 */
#include "providers/storagegrid.hpp"

namespace ovt::storagegrid {

namespace {
constexpr generic_s3::StoreProfile kProfile{
    .id = "storagegrid",
    .label = "NetApp StorageGRID",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "StorageGRID",
    .test_label = "StorageGRID",
    .invalid_credentials = "Invalid StorageGRID Credentials",
};
}  // namespace

StoragegridScanner::StoragegridScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                       std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kProfile, access_key, secret_key, region, endpoint, cancel) {}

void register_storagegrid() { generic_s3::register_store(kProfile); }

}  // namespace ovt::storagegrid
