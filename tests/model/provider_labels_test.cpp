#include <gtest/gtest.h>

#include "model/provider_labels.hpp"

namespace ovt {
namespace {

TEST(ProviderKey, KeepsAsciiLettersAndDigitsOnly) {
    EXPECT_EQ(normalize_provider_key("Backblaze B2"), "backblazeb2");
    EXPECT_EQ(normalize_provider_key("Hitachi HCP (S3)"), "hitachihcps3");
    EXPECT_EQ(normalize_provider_key("阿里云"), "");
    EXPECT_EQ(normalize_provider_key("Tiānyì_Cloud-1"), "tinycloud1");
}

TEST(ProviderLabel, TableWinsHoweverWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"  aws \t", "AWS"},
        {"AWS", "AWS"},
        {"gcp", "Google Cloud (GCP)"},
        {"GCP", "Google Cloud (GCP)"},
        {"Google Cloud (GCP)", "Google Cloud (GCP)"},
        {"s3-compatible", "Generic S3-Compatible"},
        {"S3 Compatible", "Generic S3-Compatible"},
        {"digital_ocean", "DigitalOcean"},
        {"storage-grid", "NetApp StorageGRID (S3)"},
        {"idrive", "IDrive e2"},
        {"ovh", "OVHcloud"},
        {"akamai", "Akamai Connected Cloud"},
    };
    for (const auto& [input, label] : cases) EXPECT_EQ(provider_label(input), label) << input;
}

TEST(ProviderLabel, DefaultRuleForUnknownKeys) {
    const std::pair<std::string, std::string> cases[] = {
        // Formatted labels whose key is not in the table come back unchanged.
        {"IBM Cloud", "IBM Cloud"},
        {"OVHcloud", "OVHcloud"},
        {"Ümlaut", "Ümlaut"},  // Unicode upper case counts
        {"my\tcloud", "my\tcloud"},
        {" my-cloud ", " my-cloud "},
        // Title words otherwise.
        {"generic_s3", "Generic S3"},
        {"aws_local", "Aws Local"},
        {"k8s--cluster_", "K8s Cluster"},
        {"ßtore", "SStore"},
        {"élan_vital", "Élan Vital"},
        {"", ""},
        {"-_--_", ""},
    };
    for (const auto& [input, label] : cases) EXPECT_EQ(provider_label(input), label) << input;
}

}  // namespace
}  // namespace ovt
