#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The self-signed certificate of the local API when it serves HTTPS.
namespace ovt::api {

inline constexpr std::string_view kCertFileName = "local-api-cert.pem";
inline constexpr std::string_view kKeyFileName = "local-api-key.pem";
// The setting that names the address whose route tells the machine's
// outbound address ("host:port", IPv4); the public default otherwise.
inline constexpr std::string_view kCertProbeSetting = "api_cert_probe_address";
inline constexpr std::string_view kDefaultCertProbeAddress = "8.8.8.8:80";

struct CertPaths {
    std::filesystem::path cert_path;
    std::filesystem::path key_path;
};

struct SelfSignedCert {
    std::string cert_pem;  // one X.509 certificate
    std::string key_pem;   // PKCS#8 private key
};

// The certificate and key files in `app_data_dir`: the pair of an earlier
// start when both read back as a matching certificate and key, else a new
// self-signed pair (key file 0600) for the name list of `bind_host`.
Result<CertPaths> ensure_local_api_self_signed_cert(const std::filesystem::path& app_data_dir,
                                                    std::string_view bind_host,
                                                    std::string_view probe_address = kDefaultCertProbeAddress);

// "localhost", "127.0.0.1", "::1", the trimmed bind host (unless empty or a
// wildcard) and the outbound address, without duplicates, in byte order.
std::vector<std::string> local_api_cert_names(std::string_view bind_host, const std::optional<std::string>& outbound);

// The local address of a UDP socket connected toward `probe_address`
// (nothing is sent); none when any step fails.
std::optional<std::string> learn_outbound_address(std::string_view probe_address);

// An ECDSA P-256 certificate signed with SHA-256 by its own new key, valid
// 1975-01-01 to 4096-01-01, with one subject-alternative name per entry (IP
// addresses as IP entries, everything else as ASCII DNS names).
Result<SelfSignedCert> generate_self_signed_cert(const std::vector<std::string>& names);

struct X509Deleter {
    void operator()(X509* x) const;
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const;
};

struct TlsMaterial {
    std::unique_ptr<X509, X509Deleter> cert;
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key;
};

// Both PEM files read and parsed; fails unless the key belongs to the certificate.
Result<TlsMaterial> load_tls_material(const std::filesystem::path& cert_path, const std::filesystem::path& key_path);
Result<TlsMaterial> parse_tls_material(std::string_view cert_pem, std::string_view key_pem);

}  // namespace ovt::api
