#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/cert.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(CertNames, ListRules) {
    struct Case {
        std::string bind_host;
        std::optional<std::string> outbound;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"0.0.0.0", "192.168.1.20", {"127.0.0.1", "192.168.1.20", "::1", "localhost"}},
        {"::", std::nullopt, {"127.0.0.1", "::1", "localhost"}},
        {"   ", std::nullopt, {"127.0.0.1", "::1", "localhost"}},
        {"localhost", "127.0.0.1", {"127.0.0.1", "::1", "localhost"}},
        {"127.0.0.1", std::nullopt, {"127.0.0.1", "::1", "localhost"}},
        {" hub.lan ", std::nullopt, {"127.0.0.1", "::1", "hub.lan", "localhost"}},
        {"10.0.0.5", "10.0.0.5", {"10.0.0.5", "127.0.0.1", "::1", "localhost"}},
        {"Hub.LAN", std::nullopt, {"127.0.0.1", "::1", "Hub.LAN", "localhost"}},  // no case folding
    };
    for (const auto& c : cases) EXPECT_EQ(api::local_api_cert_names(c.bind_host, c.outbound), c.expected) << c.bind_host;
}

TEST(CertNames, OutboundAddressProbe) {
    EXPECT_EQ(api::learn_outbound_address("127.0.0.1:80"), "127.0.0.1");
    for (const char* bad : {"", "bogus", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:x", "::1:80", "host.example:80"})
        EXPECT_FALSE(api::learn_outbound_address(bad)) << bad;
}

struct ParsedCert {
    X509* cert = nullptr;
    ~ParsedCert() { X509_free(cert); }
};

std::vector<std::string> san_entries(X509* cert) {
    std::vector<std::string> out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_DNS) {
            out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                               static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName))));
        } else if (g->type == GEN_IPADD) {
            out.push_back("IP:" + std::to_string(ASN1_STRING_length(g->d.iPAddress)) + "bytes");
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

TEST(SelfSignedCert, ShapeOfTheCertificate) {
    auto made = api::generate_self_signed_cert({"10.0.0.5", "127.0.0.1", "::1", "hub.lan", "localhost"});
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->cert_pem.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(made->key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));  // PKCS#8

    auto material = api::parse_tls_material(made->cert_pem, made->key_pem);
    ASSERT_TRUE(material) << material.error();
    X509* cert = material->cert.get();
    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(X509_verify(cert, material->key.get()), 1);  // signed by its own key
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    char curve[64] = {};
    EXPECT_EQ(EVP_PKEY_get_base_id(material->key.get()), EVP_PKEY_EC);
    ASSERT_EQ(EVP_PKEY_get_group_name(material->key.get(), curve, sizeof curve, nullptr), 1);
    EXPECT_STREQ(curve, "prime256v1");

    tm not_before{}, not_after{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert), &not_before), 1);
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert), &not_after), 1);
    EXPECT_EQ(not_before.tm_year + 1900, 1975);
    EXPECT_EQ(not_before.tm_mon, 0);
    EXPECT_EQ(not_before.tm_mday, 1);
    EXPECT_EQ(not_after.tm_year + 1900, 4096);

    EXPECT_EQ(san_entries(cert),
              (Names{"IP:4bytes", "IP:4bytes", "IP:16bytes", "DNS:hub.lan", "DNS:localhost"}));

    auto other = api::generate_self_signed_cert({"localhost"});
    ASSERT_TRUE(other);
    auto mixed = api::parse_tls_material(made->cert_pem, other->key_pem);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error(), "the private key does not belong to the certificate");

    auto refused = api::generate_self_signed_cert({"localhost", "h\xc3\xb4te"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("only ASCII"), std::string::npos) << refused.error();
}

std::string log_text() { return read_file(log::active_log_path()); }

TEST(EnsureCert, GeneratesOnceThenReusesAMatchingPair) {
    TempDir dir;
    const fs::path data = dir / "app-data";
    auto first = api::ensure_local_api_self_signed_cert(data, " hub.lan ", "127.0.0.1:80");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->cert_path, data / "local-api-cert.pem");
    EXPECT_EQ(first->key_path, data / "local-api-key.pem");
    struct stat st {};
    ASSERT_EQ(::stat(first->key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(log_text().find("generated local api self-signed cert at " + first->cert_path.string() +
                              " (san_count=4)"),
              std::string::npos);
    const std::string cert = read_file(first->cert_path);
    const std::string key = read_file(first->key_path);
    {
        auto m = api::load_tls_material(first->cert_path, first->key_path);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(san_entries(m->cert.get()), (Names{"IP:4bytes", "IP:16bytes", "DNS:hub.lan", "DNS:localhost"}));
    }

    // A changed bind host does not remake a usable pair.
    auto again = api::ensure_local_api_self_signed_cert(data, "10.0.0.5", "127.0.0.1:80");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(again->cert_path), cert);
    EXPECT_EQ(read_file(again->key_path), key);

    // An empty key file: both are made anew.
    write_file(first->key_path, "");
    ASSERT_TRUE(api::ensure_local_api_self_signed_cert(data, "10.0.0.5", "127.0.0.1:80"));
    EXPECT_NE(read_file(first->cert_path), cert);
    EXPECT_TRUE(api::load_tls_material(first->cert_path, first->key_path));

    // A key that does not belong to the certificate: never reused.
    auto stray = api::generate_self_signed_cert({"localhost"});
    ASSERT_TRUE(stray);
    write_file(first->key_path, stray->key_pem);
    ASSERT_TRUE(api::ensure_local_api_self_signed_cert(data, "0.0.0.0", "not-an-address"));
    auto mended = api::load_tls_material(first->cert_path, first->key_path);
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_EQ(san_entries(mended->cert.get()), (Names{"IP:4bytes", "IP:16bytes", "DNS:localhost"}));
    ASSERT_EQ(::stat(first->key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EnsureCert, FailureTexts) {
    TempDir dir;
    const fs::path blocker = write_file(dir / "plain-file", "x");
    auto no_dir = api::ensure_local_api_self_signed_cert(blocker / "sub", "localhost", "127.0.0.1:80");
    ASSERT_FALSE(no_dir);
    EXPECT_TRUE(no_dir.error().starts_with("failed to create app data dir for local api certs (" +
                                           (blocker / "sub").string() + "): "))
        << no_dir.error();

    auto bad_name = api::ensure_local_api_self_signed_cert(dir / "d1", "h\xc3\xb4te", "127.0.0.1:80");
    ASSERT_FALSE(bad_name);
    EXPECT_TRUE(bad_name.error().starts_with("failed to generate self-signed cert: ")) << bad_name.error();

    // The certificate's place is taken by a folder: its write fails.
    fs::create_directories(dir / "d2" / "local-api-cert.pem" / "inside");
    auto blocked = api::ensure_local_api_self_signed_cert(dir / "d2", "localhost", "127.0.0.1:80");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("failed to write " + (dir / "d2" / "local-api-cert.pem").string() + ": "))
        << blocked.error();
}

}  // namespace
}  // namespace ovt::testing
