#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AWS Signature Version 4 in the Authorization header.
namespace ovt::aws {

struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;              // empty for long-term keys
    std::optional<std::int64_t> expires_at;  // Unix seconds, for temporary credentials
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SigningRequest {
    std::string method;       // "GET", "POST", ...
    std::string url;          // absolute URL as it will be sent (query encoded)
    HeaderList headers;       // headers that will be sent and signed; Host is added from the URL
    std::string payload_hash;  // lower-case hex SHA-256 of the body
};

struct SigningScope {
    std::string region;
    std::string service;     // "ec2", "s3", ...
    std::int64_t unix_time;  // signing instant
};

// The parts of a signature, for tests and diagnostics.
struct SignatureParts {
    std::string canonical_request;
    std::string string_to_sign;
    std::string signature;       // lower-case hex
    std::string signed_headers;  // "host;x-amz-date"
    std::string authorization;   // the Authorization header value
};

// "20150830T123600Z"
std::string amz_date(std::int64_t unix_time);
// The derived signing key (raw bytes) of one day, region and service.
std::string signing_key(std::string_view secret, std::string_view date, std::string_view region,
                        std::string_view service);
std::string hex_sha256(std::string_view data);

// Signs a request whose X-Amz-Date (and X-Amz-Security-Token, when the
// credentials carry one) headers are already among `request.headers`.
SignatureParts compute_signature(const SigningRequest& request, const SigningScope& scope, const Credentials& creds);

// Adds X-Amz-Date, X-Amz-Security-Token (temporary credentials),
// x-amz-content-sha256 (service "s3") and Authorization to the headers, and
// returns them all. `request.headers` must not hold those names already.
HeaderList sign_headers(SigningRequest request, const SigningScope& scope, const Credentials& creds);

}  // namespace ovt::aws
