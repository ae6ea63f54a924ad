#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ovt::platform {

using SecretKey = std::array<unsigned char, 32>;

// Where the 32-byte sealing key lives: the Secret Service when a session bus
// answers, else a 0600 key file in the application data folder; tests use an
// in-memory key.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The key, created on first use.
    virtual Result<SecretKey> key() = 0;
    // The key when one was made before; never makes one (opening a value
    // needs the key it was sealed with).
    virtual Result<SecretKey> existing_key() { return key(); }

    static std::shared_ptr<KeyStore> in_memory();
    static std::shared_ptr<KeyStore> key_file(std::filesystem::path path);
    // The data folder's own store: the record "key-store" in the data folder
    // names where its key was made ("secret-service" or "key-file", with a
    // check value of the key). A new key is made only for a folder without
    // one; a recorded store that cannot be reached, a missing or replaced key
    // fails with a sentence naming the cause and nothing is made in its place.
    static std::shared_ptr<KeyStore> system_default();
};

// Seals texts with AES-256-GCM as "enc:v1:" + base64(nonce | ciphertext | tag).
class SecretBox {
public:
    explicit SecretBox(std::shared_ptr<KeyStore> keys);

    Result<std::string> seal(std::string_view plain) const;
    // A sealed value is opened (and refused when tampered with); any other
    // text is an older plain value and comes back as it is.
    Result<std::string> open(std::string_view stored) const;
    static bool is_sealed(std::string_view stored);
    // Whether the key can be had now (no key is made for this).
    Status key_status() const;

    // The process-wide box (system_default keys); tests replace it.
    static SecretBox& global();
    static void set_global_key_store(std::shared_ptr<KeyStore> keys);

private:
    std::shared_ptr<KeyStore> keys_;
};

}  // namespace ovt::platform
