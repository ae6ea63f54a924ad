#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

// RSA PKCS#1 v1.5 signatures over SHA-256 (RS256).
namespace ovt::crypto {

// Signs with a PEM private key ("BEGIN PRIVATE KEY" or "BEGIN RSA PRIVATE KEY",
// unencrypted); returns the raw signature bytes.
Result<std::string> rsa_sha256_sign(std::string_view private_key_pem, std::string_view data);

// Checks a raw signature with a PEM public key ("BEGIN PUBLIC KEY" or
// "BEGIN RSA PUBLIC KEY"). A key that cannot be read is an error; a signature
// that does not match is false.
Result<bool> rsa_sha256_verify(std::string_view public_key_pem, std::string_view data, std::string_view signature);

}  // namespace ovt::crypto
