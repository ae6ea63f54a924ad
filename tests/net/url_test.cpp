/*
 * Checks the URL helpers: percent-encoding of path segments and query values, building and
 * appending query strings, form encoding, removing query, fragment and user information before a
 * URL is shown, and validating host name parts. Most tests walk a table of input and expected
 * output, and streaming the input on failure names the row that broke.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/url.hpp"

namespace ovt::net::url {
namespace {

TEST(UrlEncoding, KeepsOnlyTheUnreservedSet) {
    // Only letters, digits and "-._~" survive. Every other byte becomes %XX with uppercase hex,
    // including '%' itself, each byte of a multi-byte UTF-8 character, and NUL. ".." is kept as
    // is, so a dot segment passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a/b?c#d&e=f+g", "a%2Fb%3Fc%23d%26e%3Df%2Bg"},
        {"100%", "100%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\n", 2), "%00%0A"},
        {"..", ".."},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(encode_path_segment(in), out) << in;
        EXPECT_EQ(encode_query_value(in), out) << in;
    }
    // The second argument lists extra bytes to keep, so '/' passes through while the blank still
    // becomes %20.
    EXPECT_EQ(percent_encode("/a b/c~", "/"), "/a%20b/c~");
}

TEST(UrlQuery, BuildsAndAppendsInOrder) {
    EXPECT_EQ(build_query({{"b", "2 3"}, {"a", "x&y"}}), "b=2%203&a=x%26y");
    EXPECT_EQ(build_query({}), "");
    EXPECT_EQ(with_query("https://h/p", {{"k", "v"}}), "https://h/p?k=v");
    EXPECT_EQ(with_query("https://h/p?x=1", {{"k", "v"}}), "https://h/p?x=1&k=v");
    // A bare trailing '?' gets no '&' before the new pair, and on the next line a fragment is
    // moved after the appended query.
    EXPECT_EQ(with_query("https://h/p?", {{"k", "v"}}), "https://h/p?k=v");
    EXPECT_EQ(with_query("https://h/p#top", {{"k", "v"}}), "https://h/p?k=v#top");
    EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

TEST(UrlQuery, FormEncodingUsesPlusForBlanks) {
    // Unlike encode_query_value, a blank becomes '+'. '~' is encoded as %7E while '*' is kept, so
    // this set differs from the unreserved set above.
    EXPECT_EQ(encode_form({{"grant_type", "urn:a:b"}, {"apikey", "a b~*"}}), "grant_type=urn%3Aa%3Ab&apikey=a+b%7E*");
}

TEST(UrlRedaction, DropsQueryFragmentAndUserInformation) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/p?token=s3cret", "https://h/p"},
        {"https://h/p#frag", "https://h/p"},
        {"https://user:pw@h:8443/p?x=1", "https://h:8443/p"},
        {"https://user@h", "https://h"},
        {"https://h/a@b", "https://h/a@b"},
        {"no-scheme?x", "no-scheme"},
    };
    // Only user information before '@' in the authority is dropped, so "/a@b" in a path survives.
    // A URL without "://" still loses its query.
    for (const auto& [in, out] : cases) EXPECT_EQ(redact(in), out) << in;
    // strip_query removes only the query and keeps the credentials; redact is the one that drops
    // them.
    EXPECT_EQ(strip_query("https://user:pw@h/p?x"), "https://user:pw@h/p");
}

TEST(UrlHostPart, AcceptsOnlyDnsLabelSets) {
    // A label may hold up to 63 characters, so 63 x's pass and 64 fail below; a 254-character
    // value also fails as a whole.
    for (const std::string& ok : std::vector<std::string>{"us-east-1", "my.bucket-01", "a", "A1.b2", std::string(63, 'x') + ".y"})
        EXPECT_TRUE(is_valid_host_part(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"", "-a", "a-", "a..b", ".a", "a.", "a_b", "a b", "evil.com/x", "h:80", "x@y", "a%2e",
                            std::string(64, 'x'), std::string(254, 'a'), "\xC3\xA9", "a\nb"})
        EXPECT_FALSE(is_valid_host_part(bad)) << bad;
}

TEST(UrlHostPart, ErrorNamesTheValueOnlyWhenPrintable) {
    EXPECT_TRUE(check_host_part("eu-west-1", "region"));
    auto printable = check_host_part("eu west", "region");
    ASSERT_FALSE(printable);
    EXPECT_EQ(printable.error(), "invalid region: \"eu west\" is not a host name part (letters, digits, hyphens and dots)");
    // The CR LF value is left out of the error text, so control characters never reach a message
    // through it.
    auto control = check_host_part("a\r\nHost: x", "bucket name");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error(), "invalid bucket name: not a host name part (letters, digits, hyphens and dots)");
    // An empty value gets its own message instead of the generic one.
    EXPECT_EQ(check_host_part("", "region").error(), "invalid region: the value is empty");
}

}  // namespace
}  // namespace ovt::net::url
