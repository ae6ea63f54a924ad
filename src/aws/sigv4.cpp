/*
 * Builds AWS Signature Version 4 headers. compute_signature splits the URL, normalizes its query
 * and headers into a canonical request, hashes that into a string to sign, and signs it with a key
 * from signing_key's HMAC chain of date, region and service. sign_headers adds the date, token and
 * S3 content-hash headers first so they are signed, then appends the Authorization header.
 */
#include "aws/sigv4.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "net/url.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::aws {

namespace {

// With keep_slash, '/' stays literal so path segments survive; query keys and values pass false so
// '/' is encoded too.
std::string encode(std::string_view s, bool keep_slash) { return net::url::percent_encode(s, keep_slash ? "/" : ""); }

std::string decode(std::string_view s) { return text::percent_decode(s); }

struct UrlParts {
    std::string host;  // with a port when the URL names one
    std::string path;
    std::string query;
};

// Drops the scheme, fragment, user info and a default port: with https the authority "h:443"
// becomes "h", while "h:8443" is kept. An empty path becomes "/".
UrlParts split_url(std::string_view url) {
    UrlParts p;
    const auto scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::string_view scheme = scheme_end == std::string_view::npos ? "" : url.substr(0, scheme_end);
    if ((scheme == "https" && authority.ends_with(":443")) || (scheme == "http" && authority.ends_with(":80")))
        authority = authority.substr(0, authority.rfind(':'));
    p.host = std::string(authority);
    std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
    const auto q = tail.find('?');
    p.path = std::string(tail.substr(0, q));
    if (q != std::string_view::npos) p.query = std::string(tail.substr(q + 1));
    if (p.path.empty()) p.path = "/";
    return p;
}

// Each key and value is decoded and encoded again so raw and pre-encoded spellings sign alike;
// empty pieces are skipped and a piece without '=' gets an empty value. Pairs sort by key, then
// value: "b=2&a=1&a" gives "a=&a=1&b=2".
std::string canonical_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        const auto amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            std::string key = decode(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1));
            pairs.emplace_back(encode(key, false), encode(value, false));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += k;
        out.push_back('=');
        out += v;
    }
    return out;
}

// ASCII letters only; other bytes are copied unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Trims the value and folds inner runs of blanks into one.
std::string canonical_value(std::string_view v) {
    // A blank is written only before a later non-blank once output has begun, so leading and
    // trailing blanks vanish: "  a \t b  " gives "a b".
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string amz_date(std::int64_t unix_time) { return timefmt::format_utc(unix_time, "%Y%m%dT%H%M%SZ"); }

std::string hex_sha256(std::string_view data) { return crypto::hex(crypto::sha256(data)); }

// Each step keys an HMAC with the previous result, binding the key to day, region and service in
// that order.
std::string signing_key(std::string_view secret, std::string_view date, std::string_view region,
                        std::string_view service) {
    const std::string k_date = crypto::hmac_sha256("AWS4" + std::string(secret), date);
    const std::string k_region = crypto::hmac_sha256(k_date, region);
    const std::string k_service = crypto::hmac_sha256(k_region, service);
    return crypto::hmac_sha256(k_service, "aws4_request");
}

SignatureParts compute_signature(const SigningRequest& request, const SigningScope& scope, const Credentials& creds) {
    const UrlParts url = split_url(request.url);

    // S3 signs the path as sent; the other services sign it encoded once more.
    const std::string canonical_uri = scope.service == "s3" ? url.path : encode(url.path, true);

    // Names are lower-cased, and repeats of one name are joined with commas in the order given, so
    // each name appears once.
    std::vector<std::pair<std::string, std::string>> headers;
    bool has_host = false;
    for (const auto& [name, value] : request.headers) {
        const std::string n = lower(name);
        if (n == "host") has_host = true;
        const std::string v = canonical_value(value);
        auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == n; });
        if (it == headers.end())
            headers.emplace_back(n, v);
        else
            it->second += "," + v;
    }
    // Host comes from the URL only when the caller sent none, so a caller's own value wins.
    if (!has_host) headers.emplace_back("host", url.host);
    // Sorting by name fixes the order of both the canonical headers and SignedHeaders.
    std::sort(headers.begin(), headers.end());

    std::string canonical_headers;
    std::string signed_headers;
    for (const auto& [n, v] : headers) {
        canonical_headers += n + ":" + v + "\n";
        if (!signed_headers.empty()) signed_headers.push_back(';');
        signed_headers += n;
    }

    SignatureParts parts;
    // canonical_headers already ends in a newline, so a blank line precedes the signed header
    // list.
    parts.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, canonical_uri,
                                          canonical_query(url.query), canonical_headers, signed_headers,
                                          request.payload_hash);
    const std::string date_time = amz_date(scope.unix_time);
    // The first eight characters are the YYYYMMDD day, used in both the scope and the key.
    const std::string date = date_time.substr(0, 8);
    const std::string credential_scope = fmt::format("{}/{}/{}/aws4_request", date, scope.region, scope.service);
    parts.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", date_time, credential_scope,
                                       hex_sha256(parts.canonical_request));
    const std::string key = signing_key(creds.secret_access_key, date, scope.region, scope.service);
    parts.signature = crypto::hex(crypto::hmac_sha256(key, parts.string_to_sign));
    parts.signed_headers = signed_headers;
    parts.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                      creds.access_key_id, credential_scope, signed_headers, parts.signature);
    return parts;
}

HeaderList sign_headers(SigningRequest request, const SigningScope& scope, const Credentials& creds) {
    // These go in before signing so they are signed; Authorization comes after since it carries
    // the signature. The request is a copy, so the caller's list is untouched.
    request.headers.emplace_back("X-Amz-Date", amz_date(scope.unix_time));
    if (!creds.session_token.empty()) request.headers.emplace_back("X-Amz-Security-Token", creds.session_token);
    if (scope.service == "s3") request.headers.emplace_back("x-amz-content-sha256", request.payload_hash);
    const SignatureParts parts = compute_signature(request, scope, creds);
    request.headers.emplace_back("Authorization", parts.authorization);
    return request.headers;
}

}  // namespace ovt::aws
