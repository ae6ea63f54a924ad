/*
 * Checks the request signer against fixed expected values and against botocore. The first tests
 * pin each stage at one fixed time: the derived signing key, the canonical request, the string to
 * sign, the signature and the Authorization header. Later tests pin canonicalisation rules and the
 * headers sign_headers adds. The last one signs a set of requests both here and in a Python script
 * and compares the Authorization headers one by one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "aws/sigv4.hpp"
#include "crypto/encoding.hpp"
#include "support/temp_dir.hpp"

namespace ovt::aws {
namespace {

constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// Epoch seconds for the instant that amz_date formats as 20150830T123600Z; the Python script pins
// its clock to the same instant.
constexpr std::int64_t k20150830T123600Z = 1440938160;

TEST(SigV4, DerivedSigningKeyOfTheDocumentedExample) {
    // The key is derived from the secret, the day, the region and the service; the test compares
    // its hex form.
    EXPECT_EQ(crypto::hex(signing_key(kSecret, "20150830", "us-east-1", "iam")),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
    EXPECT_EQ(amz_date(k20150830T123600Z), "20150830T123600Z");
}

// The documented IAM ListUsers example: canonical request, string to sign and signature.
TEST(SigV4, DocumentedListUsersExample) {
    SigningRequest r;
    r.method = "GET";
    r.url = "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                 {"X-Amz-Date", "20150830T123600Z"}};
    // An empty body still contributes its SHA-256 as the last canonical line.
    r.payload_hash = hex_sha256("");
    const auto parts = compute_signature(r, {"us-east-1", "iam", k20150830T123600Z}, {kAccessKey, kSecret, "", {}});
    // The lines are method, path, query, the sorted lowercased headers with host added from the
    // URL, a blank line, the signed header names and the payload hash.
    EXPECT_EQ(parts.canonical_request,
              "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
              "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
              "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_sha256(parts.canonical_request), "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    // The scope line is day/region/service/aws4_request, and the last line is the hash of the
    // canonical request checked above.
    EXPECT_EQ(parts.string_to_sign,
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(parts.signature, "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
    EXPECT_EQ(parts.authorization,
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

// The get-vanilla case of the published test suite.
TEST(SigV4, GetVanilla) {
    SigningRequest r;
    r.method = "GET";
    r.url = "https://example.amazonaws.com/";
    r.headers = {{"X-Amz-Date", "20150830T123600Z"}};
    r.payload_hash = hex_sha256("");
    const auto parts = compute_signature(r, {"us-east-1", "service", k20150830T123600Z}, {kAccessKey, kSecret, "", {}});
    EXPECT_EQ(parts.signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    // Host is signed even though it is not among the given headers.
    EXPECT_EQ(parts.signed_headers, "host;x-amz-date");
}

TEST(SigV4, CanonicalFormsOfQueryHeadersAndPath) {
    SigningRequest r;
    r.method = "GET";
    // The URL has port 443 and an already-escaped space in the path, and its query has repeated
    // keys and a key with no value.
    r.url = "https://example.amazonaws.com:443/a%20b/c?b=2&a=%7E1&a=0&flag";
    r.headers = {{"X-Amz-Date", "20150830T123600Z"}, {"My-Header", "  two   spaces  "}, {"my-header", "x"}};
    r.payload_hash = hex_sha256("");
    const auto generic = compute_signature(r, {"us-east-1", "service", k20150830T123600Z}, {kAccessKey, kSecret, "", {}});
    // Query sorted by key then value, "~" kept, a bare key signed with "="; the
    // path encoded once more; repeated headers joined, blanks folded; the
    // default port dropped from the host.
    EXPECT_EQ(generic.canonical_request,
              "GET\n/a%2520b/c\na=0&a=~1&b=2&flag=\nhost:example.amazonaws.com\nmy-header:two spaces,x\n"
              "x-amz-date:20150830T123600Z\n\nhost;my-header;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // For s3 the path is used as given, not escaped a second time.
    const auto s3 = compute_signature(r, {"us-east-1", "s3", k20150830T123600Z}, {kAccessKey, kSecret, "", {}});
    EXPECT_TRUE(s3.canonical_request.starts_with("GET\n/a%20b/c\n")) << s3.canonical_request;
}

TEST(SigV4, SignHeadersAddsDateTokenAndS3PayloadHash) {
    SigningRequest r;
    r.method = "GET";
    r.url = "https://bucket.s3.eu-west-1.amazonaws.com/?lifecycle";
    r.payload_hash = hex_sha256("");
    // A session token is passed, so it must be both sent and signed.
    const auto headers = sign_headers(r, {"eu-west-1", "s3", k20150830T123600Z}, {kAccessKey, kSecret, "TOKEN", {}});
    std::map<std::string, std::string> h(headers.begin(), headers.end());
    EXPECT_EQ(h["X-Amz-Date"], "20150830T123600Z");
    EXPECT_EQ(h["X-Amz-Security-Token"], "TOKEN");
    // For s3 the payload hash travels as a header and is listed among the signed headers.
    EXPECT_EQ(h["x-amz-content-sha256"], r.payload_hash);
    EXPECT_NE(h["Authorization"].find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
              std::string::npos)
        << h["Authorization"];
}

// botocore (Debian's python3-botocore) signs the same requests as an independent oracle.
TEST(SigV4, MatchesBotocore) {
    // The test is skipped, not failed, on hosts where the library cannot be imported.
    if (std::system("/usr/bin/python3 -c 'import botocore.auth' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 cannot import botocore";

    struct Case {
        std::string method, url, service, region, body, token;
        HeaderList headers;
    };
    // The cases cover form-encoded POST bodies, a session token, s3 path and virtual-host styles,
    // a plain-HTTP loopback URL with a port, escapes in path and query, and a header with extra
    // blanks.
    const std::vector<Case> cases{
        {"POST", "https://ec2.us-east-1.amazonaws.com/", "ec2", "us-east-1",
         "Action=DescribeVolumes&Version=2016-11-15&Filter.1.Name=status&Filter.1.Value.1=available", "", {}},
        {"POST", "https://monitoring.eu-central-1.amazonaws.com/", "monitoring", "eu-central-1",
         "Action=GetMetricStatistics&Version=2010-08-01&StartTime=2026-01-01T00%3A00%3A00Z", "SESSIONTOKEN", {}},
        {"GET", "https://s3.us-west-2.amazonaws.com/my-bucket?list-type=2&max-keys=1", "s3", "us-west-2", "", "", {}},
        {"GET", "https://my-bucket.s3.us-west-2.amazonaws.com/?lifecycle", "s3", "us-west-2", "", "TOK", {}},
        {"GET", "http://127.0.0.1:8080/a%20b/c%2Fd?z=1&a=%2F&a=%20", "service", "us-east-1", "", "", {{"X-Custom", " a  b "}}},
        {"POST", "https://rds.ap-southeast-2.amazonaws.com/", "rds", "ap-southeast-2",
         "Action=DeleteDBInstance&Version=2014-10-31&DBInstanceIdentifier=db-1&SkipFinalSnapshot=false", "", {}},
    };

    nlohmann::json input = nlohmann::json::array();
    std::vector<std::string> ours;
    for (const auto& c : cases) {
        // The body is signed only through its SHA-256; the script gets the raw body and hashes it
        // itself.
        SigningRequest r{c.method, c.url, c.headers, hex_sha256(c.body)};
        const auto headers = sign_headers(r, {c.region, c.service, k20150830T123600Z}, {kAccessKey, kSecret, c.token, {}});
        // Only the Authorization header is compared, so no other header is collected.
        for (const auto& [n, v] : headers)
            if (n == "Authorization") ours.push_back(v);
        nlohmann::json h = nlohmann::json::object();
        for (const auto& [n, v] : c.headers) h[n] = v;
        input.push_back({{"method", c.method}, {"url", c.url}, {"service", c.service}, {"region", c.region},
                         {"body", c.body}, {"token", c.token}, {"headers", h}});
    }

    testing::TempDir dir;
    // The script swaps the library's clock for the same fixed instant and uses the s3 signer for
    // s3. It prints one Authorization header per case as a JSON list, in input order.
    const auto script = testing::write_file(dir / "oracle.py", R"PY(
import datetime, json, sys
import botocore.auth, botocore.awsrequest, botocore.credentials

class Fixed(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return cls(2015, 8, 30, 12, 36, 0)
    @classmethod
    def now(cls, tz=None):
        return cls(2015, 8, 30, 12, 36, 0, tzinfo=tz)
botocore.auth.datetime.datetime = Fixed

out = []
for c in json.load(open(sys.argv[1])):
    creds = botocore.credentials.Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c["token"] or None)
    req = botocore.awsrequest.AWSRequest(method=c["method"], url=c["url"], data=c["body"].encode(), headers=c["headers"])
    cls = botocore.auth.S3SigV4Auth if c["service"] == "s3" else botocore.auth.SigV4Auth
    cls(creds, c["service"], c["region"]).add_auth(req)
    out.append(req.headers["Authorization"])
print(json.dumps(out))
)PY");
    // The cases go to the script as JSON, with headers turned into an object keyed by name.
    testing::write_file(dir / "cases.json", input.dump());
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + (dir / "cases.json").string();
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    // A non-zero exit fails the test and shows whatever the script printed.
    ASSERT_EQ(::pclose(p), 0) << output;
    const auto theirs = nlohmann::json::parse(output);
    // The counts are checked first, so the per-index comparison below cannot read past either
    // list.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].get<std::string>()) << cases[i].url;
}

}  // namespace
}  // namespace ovt::aws
