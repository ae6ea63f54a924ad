#define OPENSSL_NO_DEPRECATED
#include "crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ovt::crypto {

namespace {

// Failures here mean OpenSSL itself is broken (no provider, no memory).
[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(std::string("OpenSSL failed: ") + what); }

std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) openssl_failed("digest");
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmac(const char* digest_name, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // A null key pointer makes OpenSSL refuse an empty key; any valid pointer works.
    static const unsigned char empty = 0;
    const void* key_ptr = key.empty() ? static_cast<const void*>(&empty) : key.data();
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digest_name, nullptr, key_ptr, key.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len))
        openssl_failed("hmac");
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string hmac_sha1(std::string_view key, std::string_view data) { return hmac("SHA1", key, data); }
std::string hmac_sha256(std::string_view key, std::string_view data) { return hmac("SHA256", key, data); }

void warm_up() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Fetched methods stay in the library's cache after these references go.
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
}

}  // namespace ovt::crypto
