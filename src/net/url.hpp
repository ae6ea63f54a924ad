#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

// URL helpers for outbound calls: encoding of values that come from outside,
// query strings, the form of a URL that may appear in logs and error texts,
// and checks of values that become part of a host name.
namespace ovt::net::url {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte outside the RFC 3986 unreserved set
// (A-Z a-z 0-9 - . _ ~), with upper-case hex digits. "a/b c" -> "a%2Fb%20c".
std::string encode_path_segment(std::string_view segment);
std::string encode_query_value(std::string_view value);
// The same, keeping the bytes of `also_keep` as they are ("/" for a whole path).
std::string percent_encode(std::string_view s, std::string_view also_keep = {});

// "k1=v1&k2=v2" with keys and values encoded as query values, in the given order.
std::string build_query(const QueryPairs& pairs);

// The URL with the pairs appended after "?" (or "&" when it already has a query).
// A fragment stays at the end.
std::string with_query(std::string_view url, const QueryPairs& pairs);

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ kept, space as "+".
std::string encode_form(const QueryPairs& pairs);

// The URL without its query string and fragment.
std::string strip_query(std::string_view url);

// The form a URL takes in logs and error texts: no query, no fragment, and no
// user information ("https://user:pw@host/p?x=1" -> "https://host/p").
std::string redact(std::string_view url);

// True when the value is a non-empty set of DNS labels separated by dots:
// letters, digits and hyphens, each label 1 to 63 bytes, not beginning or
// ending with a hyphen, 253 bytes at most in all.
bool is_valid_host_part(std::string_view value);

// The same check as an error naming what the value is (never the value itself
// when it holds bytes that are not printable): "invalid region: eu west".
Status check_host_part(std::string_view value, std::string_view what);

}  // namespace ovt::net::url
