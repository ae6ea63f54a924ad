#pragma once

// Loopback stand-ins for IBM Cloud and Oracle Cloud: an RSA key pair for the
// Oracle signer and a handler that checks each request's signature with the
// public half, as the provider does.

#include <memory>
#include <string>
#include <utility>

#include "crypto/encoding.hpp"
#include "crypto/rsa.hpp"
#include "fakes/http_server.hpp"
#include "support/rsa_key.hpp"

namespace ovt::providers::test {

using ovt::testing::make_rsa_key;

// True when the request carries a signature header for `key_id` whose
// signature over "(request-target) host date" verifies with `public_pem`.
inline bool oracle_signature_valid(const fakes::RecordedRequest& r, const std::string& public_pem,
                                   const std::string& key_id) {
    const auto auth = r.header("authorization");
    const auto date = r.header("date");
    const auto host = r.header("Host");
    if (!auth || !date || !host) return false;
    const std::string prefix = "Signature version=\"1\",keyId=\"" + key_id +
                               "\",algorithm=\"rsa-sha256\",headers=\"(request-target) host date\",signature=\"";
    if (!auth->starts_with(prefix) || !auth->ends_with("\"")) return false;
    auto signature = crypto::base64_decode(auth->substr(prefix.size(), auth->size() - prefix.size() - 1));
    if (!signature) return false;
    const std::string target = r.query.empty() ? r.path : r.path + "?" + r.query;
    const std::string signing = "(request-target): " + std::string(r.method == "GET" ? "get" : r.method) + " " +
                                target + "\nhost: " + *host + "\ndate: " + *date;
    auto ok = crypto::rsa_sha256_verify(public_pem, signing, *signature);
    return ok && *ok;
}

// Answers `body` to a correctly signed request, 401 with the provider's error otherwise.
inline fakes::Handler oracle_signed(std::string public_pem, std::string key_id, nlohmann::json body) {
    return [public_pem, key_id, body](const fakes::RecordedRequest& r) {
        if (!oracle_signature_valid(r, public_pem, key_id))
            return fakes::Reply::json({{"code", "NotAuthenticated"}, {"message", "signature invalid"}}, 401);
        return fakes::Reply::json(body);
    };
}

}  // namespace ovt::providers::test
