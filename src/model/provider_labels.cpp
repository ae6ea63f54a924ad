/*
 * Turns a provider key or name into the label shown to users. provider_label first reduces its
 * input with normalize_provider_key and looks that key up in a fixed table, so spellings that
 * differ in case or punctuation find the same entry. Failing that, input that already holds white
 * space or an upper-case character is treated as a finished label and returned unchanged. Anything
 * else is title-cased by title_words.
 */
#include "model/provider_labels.hpp"

#include <array>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace ovt {

namespace {

// Keys must be in normalized form, lower-case ASCII letters and digits only, because lookups
// compare them with normalize_provider_key output; a key with any other character could never
// match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 47> kLabels{{
    {"aws", "AWS"},
    {"gcp", "Google Cloud (GCP)"},
    {"googlecloudgcp", "Google Cloud (GCP)"},
    {"ibm", "IBM Cloud"},
    {"hcp", "Hitachi HCP (S3)"},
    {"ovh", "OVHcloud"},
    {"civo", "Civo"},
    {"ceph", "Ceph RGW (S3-Compatible)"},
    {"lyve", "Seagate Lyve Cloud"},
    {"dell", "Dell EMC ECS (S3)"},
    {"azure", "Azure"},
    {"baidu", "Baidu AI Cloud"},
    {"gcore", "Gcore"},
    {"storj", "Storj DCS"},
    {"minio", "MinIO (S3-Compatible)"},
    {"ionos", "IONOS Cloud"},
    {"huawei", "Huawei Cloud"},
    {"linode", "Linode"},
    {"akamai", "Akamai Connected Cloud"},
    {"oracle", "Oracle Cloud"},
    {"tianyi", "Tianyi Cloud"},
    {"wasabi", "Wasabi"},
    {"idrive", "IDrive e2"},
    {"qumulo", "Qumulo (S3)"},
    {"alibaba", "Alibaba Cloud"},
    {"tencent", "Tencent Cloud"},
    {"hetzner", "Hetzner"},
    {"upcloud", "UpCloud"},
    {"contabo", "Contabo"},
    {"equinix", "Equinix Metal"},
    {"scality", "Scality (S3)"},
    {"nutanix", "Nutanix Objects (S3)"},
    {"scaleway", "Scaleway"},
    {"exoscale", "Exoscale"},
    {"leaseweb", "Leaseweb"},
    {"cloudian", "Cloudian HyperStore (S3)"},
    {"rackspace", "Rackspace"},
    {"openstack", "OpenStack"},
    {"backblaze", "Backblaze B2"},
    {"dreamhost", "DreamHost DreamObjects"},
    {"greenlake", "HPE GreenLake (S3)"},
    {"volcengine", "Volcengine"},
    {"cloudflare", "Cloudflare"},
    {"flashblade", "Pure Storage FlashBlade (S3)"},
    {"storagegrid", "NetApp StorageGRID (S3)"},
    {"digitalocean", "DigitalOcean"},
    {"s3compatible", "Generic S3-Compatible"},
}};

// The input is decoded as UTF-8, so upper-case letters outside ASCII count too.
bool has_upper(std::string_view s) {
    for (const char32_t c : text::decode_utf8(s))
        if (text::is_upper(c)) return true;
    return false;
}

// "generic_s3" -> "Generic S3": pieces between "-", "_" and blanks, each with
// its first character upper-cased and the rest's ASCII letters lower-cased.
std::string title_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // The loop runs one step past the end so the last piece is emitted. Empty pieces from doubled
    // separators are dropped, so "a--b" gives "A B".
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '-' && s[i] != '_' && s[i] != ' ') continue;
        const std::string_view piece = s.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        // The first character, not the first byte, is upper-cased, so a multi-byte leading letter
        // stays whole.
        const std::string first = text::take_chars(piece, 1);
        words.push_back(text::to_upper(first) + text::ascii_lower(piece.substr(first.size())));
    }
    return text::join(words, " ");
}

}  // namespace

std::string normalize_provider_key(std::string_view provider) {
    std::string key;
    key.reserve(provider.size());
    // Everything but ASCII letters and digits is dropped, non-ASCII bytes included: "My_Cloud 2"
    // gives "mycloud2".
    for (const char c : provider) {
        if (c >= 'A' && c <= 'Z')
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key.push_back(c);
    }
    return key;
}

std::string provider_label(std::string_view provider) {
    const std::string key = normalize_provider_key(provider);
    for (const auto& [k, label] : kLabels)
        if (k == key) return std::string(label);
    // This test runs on the raw input, not the key, so "My Cloud" comes back exactly as given.
    if (text::contains_whitespace(provider) || has_upper(provider)) return std::string(provider);
    return title_words(provider);
}

}  // namespace ovt
