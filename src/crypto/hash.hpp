#pragma once

#include <string>
#include <string_view>

// Digests and MACs over raw bytes; results are raw bytes (see crypto::hex).
namespace ovt::crypto {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hmac_sha1(std::string_view key, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace ovt::crypto
