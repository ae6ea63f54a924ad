/*
 * Checks the fake AWS endpoint's signature verification against requests signed by botocore in a
 * Python child process. The test registers keys and a little data with FakeAws, then writes a
 * script that signs each case and resends it with urllib. It runs the script against
 * fake.base_url() and parses the printed JSON map from case name to status and body. A missing
 * python3 or botocore skips the test rather than failing it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/aws_fake.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace ovt::aws {
namespace {

// The fake AWS endpoint checks signatures; botocore (Debian's
// python3-botocore) signs requests to it as an independent oracle: what
// botocore signs is accepted, a wrong key or a body changed after signing is
// refused.
TEST(FakeAwsSignatures, AcceptsWhatBotocoreSignsAndRefusesTampering) {
    if (!platform::find_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fakes::FakeAws fake;
    fake.add_key("AKIDORACLE", "oracle/secret+key");
    // The second key is temporary and only valid together with its session token, which the
    // cloudwatch-token case sends.
    fake.add_key("ASIAORACLE", "temp-secret", "the-session-token");
    // One bucket and one log group give the S3 and logs requests something to answer.
    fake.set_buckets({fakes::FakeBucket{"my-bucket", "us-east-1", "", 2, 1}});
    fake.set_log_groups({{"/app/one", 10}});

    testing::TempDir dir;
    // The script signs with botocore but sends with urllib, copying the signed headers. For POST
    // it may send a tampered body in place of the signed one, and GET sends no body. S3 cases use
    // S3SigV4Auth and the rest SigV4Auth, all for us-east-1. HTTP errors are caught so that 4xx
    // replies are recorded rather than ending the script.
    const auto script = testing::write_file(dir / "oracle.py", R"PY(
import json, sys, urllib.error, urllib.request
import botocore.auth, botocore.awsrequest, botocore.credentials

base = sys.argv[1]
cases = [
    # name, method, path+query, service, body, headers, key, secret, token, tamper
    ("ec2", "POST", "/", "ec2", "Action=DescribeVolumes&Version=2016-11-15&Filter.1.Name=status&Filter.1.Value.1=available",
     {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}, "AKIDORACLE", "oracle/secret+key", None, None),
    ("cloudwatch-token", "POST", "/", "monitoring",
     "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FEC2&StartTime=2026-01-01T00%3A00%3A00Z",
     {"Content-Type": "application/x-www-form-urlencoded"}, "ASIAORACLE", "temp-secret", "the-session-token", None),
    ("s3-list", "GET", "/my-bucket?list-type=2&max-keys=1", "s3", "", {}, "AKIDORACLE", "oracle/secret+key", None, None),
    ("s3-lifecycle", "GET", "/my-bucket?lifecycle", "s3", "", {}, "AKIDORACLE", "oracle/secret+key", None, None),
    ("logs", "POST", "/", "logs", "{}", {"Content-Type": "application/x-amz-json-1.1",
     "X-Amz-Target": "Logs_20140328.DescribeLogGroups"}, "AKIDORACLE", "oracle/secret+key", None, None),
    ("wrong-secret", "POST", "/", "ec2", "Action=DescribeRegions&Version=2016-11-15",
     {"Content-Type": "application/x-www-form-urlencoded"}, "AKIDORACLE", "not-the-secret", None, None),
    ("changed-body", "POST", "/", "ec2", "Action=DescribeRegions&Version=2016-11-15",
     {"Content-Type": "application/x-www-form-urlencoded"}, "AKIDORACLE", "oracle/secret+key", None,
     "Action=DescribeRegions&Version=2016-11-15&Extra=1"),
    ("unknown-key", "GET", "/my-bucket?lifecycle", "s3", "", {}, "AKIDNOBODY", "x", None, None),
]
out = {}
for name, method, target, service, body, headers, key, secret, token, tamper in cases:
    creds = botocore.credentials.Credentials(key, secret, token)
    req = botocore.awsrequest.AWSRequest(method=method, url=base + target, data=body.encode(), headers=headers)
    cls = botocore.auth.S3SigV4Auth if service == "s3" else botocore.auth.SigV4Auth
    cls(creds, service, "us-east-1").add_auth(req)
    data = (tamper if tamper is not None else body).encode() if method == "POST" else None
    sent = urllib.request.Request(base + target, data=data, headers=dict(req.headers.items()), method=method)
    try:
        with urllib.request.urlopen(sent, timeout=10) as reply:
            out[name] = [reply.status, reply.read().decode()]
    except urllib.error.HTTPError as e:
        out[name] = [e.code, e.read().decode()]
print(json.dumps(out))
)PY");
    platform::ProcessOptions options;
    // The deadline keeps a hung Python child from blocking the suite.
    options.deadline = std::chrono::seconds(60);
    const auto run = platform::run_process({"python3", script.string(), fake.base_url()}, options);
    ASSERT_TRUE(run) << run.error();
    // Only a missing botocore module skips the test; any other nonzero exit fails at the next
    // assertion, which shows the child's stderr.
    if (run->exit_code != 0 && run->stderr_text.find("No module named 'botocore'") != std::string::npos)
        GTEST_SKIP() << "python3 cannot import botocore";
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
    const auto replies = nlohmann::json::parse(run->stdout_text);

    // Each reply is a pair of status and body text.
    for (const char* accepted : {"ec2", "cloudwatch-token", "s3-list", "s3-lifecycle", "logs"})
        EXPECT_EQ(replies[accepted][0], 200) << accepted << ": " << replies[accepted][1];
    for (const char* refused : {"wrong-secret", "changed-body"}) {
        EXPECT_EQ(replies[refused][0], 403) << refused;
        EXPECT_NE(replies[refused][1].get<std::string>().find("SignatureDoesNotMatch"), std::string::npos) << refused;
    }
    // An unknown key id is refused with a different error code than a bad signature.
    EXPECT_EQ(replies["unknown-key"][0], 403);
    EXPECT_NE(replies["unknown-key"][1].get<std::string>().find("InvalidClientTokenId"), std::string::npos);
    // The fake records exactly the three refused requests, so none of the five accepted ones was
    // counted as rejected.
    EXPECT_EQ(fake.rejected().size(), 3u);
}

}  // namespace
}  // namespace ovt::aws
