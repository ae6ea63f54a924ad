#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

// Base64 (RFC 4648) and lower-case hex over raw bytes.
namespace ovt::crypto {

enum class Base64Padding {
    required,  // the text ends with the pad characters the encoder writes
    optional,  // pad characters may be left out; when present they must be complete
};

// Standard alphabet (+ /) with padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet; strict by default. No white space is accepted, and the
// unused bits of the last character must be zero.
Result<std::string> base64_decode(std::string_view text, Base64Padding padding = Base64Padding::required);

// URL-safe alphabet (- _) without padding, as JWT writes it.
std::string base64url_encode(std::string_view bytes);
// URL-safe alphabet; missing padding is accepted by default (JWT segments have none).
Result<std::string> base64url_decode(std::string_view text, Base64Padding padding = Base64Padding::optional);

std::string hex(std::string_view bytes);
// Either case is accepted.
Result<std::string> from_hex(std::string_view text);

}  // namespace ovt::crypto
