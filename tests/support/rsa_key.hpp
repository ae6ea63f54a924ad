#pragma once

#include <string>
#include <utility>

namespace ovt::testing {

// A fresh 2048-bit RSA key pair as PEM texts (PKCS#8 private, public).
std::pair<std::string, std::string> make_rsa_key();

}  // namespace ovt::testing
