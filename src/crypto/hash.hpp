#pragma once

#include <string>
#include <string_view>

// Digests and MACs over raw bytes; results are raw bytes (see crypto::hex).
namespace ovt::crypto {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hmac_sha1(std::string_view key, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Loads OpenSSL's configuration and fetches the digest and the cipher that
// sealing uses, so their first real use (the start-up's token) does not pay
// for it. Any thread, any number of times; a failure is left to that use.
void warm_up();

}  // namespace ovt::crypto
