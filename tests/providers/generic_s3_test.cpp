// The S3-compatible stores: construction and defaults, the client, the four
// checks against the signature-checking fake, the scan entry, the connection
// check and the live step.
#include "provider_fixture.hpp"

#include <memory>

#include "edge_fixture.hpp"
#include "fakes/aws_fake.hpp"
#include "fakes/ports.hpp"
#include "platform/process.hpp"
#include "providers/backblaze.hpp"
#include "providers/ceph.hpp"
#include "providers/dreamhost.hpp"
#include "providers/generic_s3.hpp"
#include "providers/live_ops.hpp"
#include "providers/lyve.hpp"
#include "providers/minio.hpp"
#include "providers/register.hpp"
#include "providers/scality.hpp"
#include "providers/storj.hpp"
#include "providers/wasabi.hpp"
#include "proxy/connection_test.hpp"
#include "support/temp_dir.hpp"

namespace ovt::providers::test {
namespace {

using generic_s3::GenericS3Scanner;
using generic_s3::S3Client;
using generic_s3::StoreScanner;

constexpr const char* kKey = "AKIDSTORE";
constexpr const char* kSecret = "store/secret+key";

std::string closed_url() { return "http://127.0.0.1:" + std::to_string(fakes::closed_port()); }

TEST(S3Stores, ConstructionTrimsAndFillsEachKindOfDefault) {
    struct Case {
        std::string name;
        StoreScanner scanner;
        std::string region, endpoint;
    };
    const std::vector<Case> cases{
        {"local", minio::MinioScanner(" k ", " s ", " \t", ""), "us-east-1", "http://127.0.0.1:9000"},
        {"local ceph", ceph::CephScanner("k", "s", "", "  "), "us-east-1", "http://127.0.0.1:7480"},
        {"gateway", storj::StorjScanner("k", "s", "", ""), "us-east-1", "https://gateway.storjshare.io"},
        {"template", backblaze::BackblazeScanner("k", "s", "", ""), "us-west-004", "https://s3.us-west-004.backblazeb2.com"},
        {"template region", wasabi::WasabiScanner("k", "s", "EU-Central-2", ""), "EU-Central-2",
         "https://s3.EU-Central-2.wasabisys.com"},
        {"dash template", dreamhost::DreamhostScanner("k", "s", "", ""), "us-east-1", "https://objects-us-east-1.dream.io"},
        {"lyve region", lyve::LyveScanner("k", "s", "", ""), "us-west-1", "https://s3.us-west-1.lyvecloud.seagate.com"},
        {"region not a host label", wasabi::WasabiScanner("k", "s", "eu west/x", ""), "eu west/x", ""},
        {"typed endpoint wins", wasabi::WasabiScanner("k", "s", "", "s3.example.net:9000/"), "us-east-1",
         "https://s3.example.net:9000"},
        {"none", GenericS3Scanner("k", "s", "", ""), "us-east-1", ""},
        {"http stays", GenericS3Scanner("k", "s", "", "http://nas.lan:9000//"), "us-east-1", "http://nas.lan:9000"},
        {"https kept, path kept", GenericS3Scanner("k", "s", "", " https://h/s3/base/// "), "us-east-1",
         "https://h/s3/base"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.scanner.region(), c.region) << c.name;
        EXPECT_EQ(c.scanner.endpoint(), c.endpoint) << c.name;
    }
    const minio::MinioScanner trimmed(" k ", " s ", "", "");
    EXPECT_EQ(trimmed.access_key(), "k");
    EXPECT_EQ(trimmed.secret_key(), "s");
}

TEST(S3Stores, ClientNeedsKeysFirstThenARequiredEndpoint) {
    struct Case {
        StoreScanner scanner;
        std::string error;
    };
    const std::vector<Case> cases{
        {GenericS3Scanner(" ", "s", "", ""), "Generic S3-Compatible access key and secret key are required"},
        {minio::MinioScanner("k", "\n", "", ""), "MinIO access key and secret key are required"},
        {scality::ScalityScanner("k", "s", "", " "), "Scality endpoint is required"},
        {GenericS3Scanner("k", "s", "", ""), "Generic S3-Compatible endpoint is required"},
    };
    for (const auto& c : cases) {
        auto client = c.scanner.s3_client();
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error(), c.error);
        // Every operation fails with the same sentence before any request.
        EXPECT_EQ(c.scanner.check_auth().error(), c.error);
        EXPECT_EQ(c.scanner.scan_old_versions().error(), c.error);
    }
    EXPECT_TRUE(scality::ScalityScanner("k", "s", "", "h").s3_client());
}

TEST(S3Client, AddressesBucketsSafelyInBothStyles) {
    const auto make = [](std::string endpoint, generic_s3::Addressing style) {
        return S3Client({"k", "s", "us-east-1", std::move(endpoint), style, nullptr});
    };
    const S3Client path = make("https://s3.example.net:8443/base", generic_s3::Addressing::Path);
    EXPECT_EQ(path.url("", {}).value(), "https://s3.example.net:8443/base/");
    EXPECT_EQ(path.url(" my/bucket ", {{"uploads", ""}, {"max-uploads", "100"}}).value(),
              "https://s3.example.net:8443/base/%20my%2Fbucket%20?uploads&max-uploads=100");
    const S3Client host = make("https://tos.example.net", generic_s3::Addressing::VirtualHost);
    EXPECT_EQ(host.url("logs-2024", {{"lifecycle", ""}}).value(), "https://logs-2024.tos.example.net/?lifecycle");
    for (std::string bad : {"evil.com/x", "a b", "x@y", "-lead", "dotted.name"})
        EXPECT_EQ(host.url(bad, {}).error().kind, aws::ErrorKind::Construction) << bad;

    for (std::string endpoint : {"ftp://h", "https://user:pw@h", "https://h?x=1", "https://h#f", "https://h:99999",
                                 "https://h:", "https://bad host", "https://[zz]", "https:", ""})
        EXPECT_EQ(make(endpoint, generic_s3::Addressing::Path).url("b", {}).error().kind,
                  aws::ErrorKind::Construction)
            << endpoint;
    EXPECT_TRUE(make("http://[::1]:9000", generic_s3::Addressing::Path).url("b", {}));
}

// A store account on the signature-checking fake.
class StoreChecks : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        aws.add_key(kKey, kSecret);
    }

    GenericS3Scanner scanner(std::string key = kKey) const {
        return GenericS3Scanner(key, kSecret, "lab-1", aws.base_url());
    }

    fakes::FakeAws aws;
};

TEST_F(StoreChecks, FindEmptyAndUnmanagedBucketsWithTheirFixedPrices) {
    fakes::FakeBucket empty{"empty", {}, "", 0, 1};
    fakes::FakeBucket unmanaged{"unmanaged", {}, "", 4, {}};
    fakes::FakeBucket both{" both ", {}, "", 0, 0};  // an empty rule list is no lifecycle
    fakes::FakeBucket denied{"denied", {}, "", 0, {}};
    denied.listing_denied = denied.lifecycle_denied = true;
    aws.set_buckets({empty, unmanaged, both, denied, {"   "}});

    const auto empties = scanner().scan_empty_buckets();
    ASSERT_TRUE(empties) << empties.error();
    EXPECT_EQ(ids_of(*empties), (std::vector<std::string>{"empty", " both "}));
    EXPECT_EQ((*empties)[0], (models::WastedResource{"empty", "Generic S3-Compatible", "lab-1", "S3 Bucket",
                                                     "Empty bucket (0 objects).", 1.0, "DELETE"}));

    const auto unmanaged_found = scanner().scan_missing_lifecycle();
    ASSERT_TRUE(unmanaged_found) << unmanaged_found.error();
    EXPECT_EQ(ids_of(*unmanaged_found), (std::vector<std::string>{"unmanaged", " both "}));
    EXPECT_EQ((*unmanaged_found)[0], (models::WastedResource{"unmanaged", "Generic S3-Compatible", "lab-1", "S3 Bucket",
                                                             "No lifecycle policy configured.", 5.0, "ARCHIVE"}));

    // One listing plus one request per named bucket; the blank name is never asked.
    EXPECT_EQ(aws.calls("s3", "ListBuckets").size(), 2u);
    EXPECT_EQ(aws.calls("s3", "ListObjectsV2").size(), 4u);
    for (const auto& call : aws.calls("s3", "ListObjectsV2")) EXPECT_EQ(call.param("max-keys"), "1");
    EXPECT_TRUE(aws.rejected().empty());
}

TEST_F(StoreChecks, CountOneBoundedPageOfUploadsAndOldVersions) {
    const std::int64_t cutoff = kNow - kThirtyDays;
    fakes::FakeBucket uploads{"uploads", {}, "", 1, 1};
    uploads.uploads = 3;
    fakes::FakeBucket many_uploads{"many-uploads", {}, "", 1, 1};
    many_uploads.uploads = 250;
    fakes::FakeBucket versions{"versions", {}, "", 1, 1};
    versions.versions = {kNow - 40 * 86'400, kNow - 29 * 86'400, kNow - 31 * 86'400, cutoff, cutoff - 1, std::nullopt};
    versions.delete_markers = 10;
    fakes::FakeBucket many_versions{"many-versions", {}, "", 1, 1};
    many_versions.versions.assign(1000, kNow - 90 * 86'400);
    fakes::FakeBucket refusing{"refusing", {}, "", 1, 1};
    refusing.uploads = 5;
    refusing.versions = {kNow - 90 * 86'400};
    refusing.uploads_denied = refusing.versions_denied = true;
    aws.set_buckets({uploads, many_uploads, versions, many_versions, refusing, {"quiet", {}, "", 2, 1}});

    const auto multipart = scanner().scan_orphan_multipart_uploads();
    ASSERT_TRUE(multipart) << multipart.error();
    ASSERT_EQ(ids_of(*multipart), (std::vector<std::string>{"uploads", "many-uploads"}));
    EXPECT_EQ((*multipart)[0], (models::WastedResource{"uploads", "Generic S3-Compatible", "lab-1", "S3 Multipart Upload",
                                                       "3 incomplete multipart uploads found.", 1.5, "DELETE"}));
    EXPECT_EQ((*multipart)[1].details, "100 incomplete multipart uploads found.");
    EXPECT_DOUBLE_EQ((*multipart)[1].estimated_monthly_cost, 50.0);
    for (const auto& call : aws.calls("s3", "ListMultipartUploads")) EXPECT_EQ(call.param("max-uploads"), "100");

    const auto old = scanner().scan_old_versions();
    ASSERT_TRUE(old) << old.error();
    ASSERT_EQ(ids_of(*old), (std::vector<std::string>{"versions", "many-versions"}));
    // 40 and 31 days, and one second before the cutoff; delete markers never count.
    EXPECT_EQ((*old)[0], (models::WastedResource{"versions", "Generic S3-Compatible", "lab-1", "S3 Object Version",
                                                 "3 object versions older than 30 days.", 0.15000000000000002, "ARCHIVE"}));
    EXPECT_EQ((*old)[1].details, "200 object versions older than 30 days.");
    EXPECT_DOUBLE_EQ((*old)[1].estimated_monthly_cost, 10.0);
    for (const auto& call : aws.calls("s3", "ListObjectVersions")) EXPECT_EQ(call.param("max-keys"), "200");
    EXPECT_TRUE(aws.rejected().empty());
}

TEST_F(StoreChecks, AFailedListingFailsEveryCheckWithItsKindAlone) {
    aws.set_buckets({{"b"}});
    const GenericS3Scanner stranger = scanner("AKIDNOBODY");
    EXPECT_EQ(stranger.scan_empty_buckets().error(), "service error");
    EXPECT_EQ(stranger.scan_missing_lifecycle().error(), "service error");
    EXPECT_EQ(stranger.scan_orphan_multipart_uploads().error(), "service error");
    EXPECT_EQ(stranger.check_auth().error(), "Generic S3-Compatible auth failed: service error");

    const GenericS3Scanner nowhere(kKey, kSecret, "", closed_url());
    EXPECT_EQ(nowhere.scan_old_versions().error(), "dispatch failure");
    EXPECT_EQ(nowhere.check_auth().error(), "Generic S3-Compatible auth failed: dispatch failure");

    // A 2xx answer that is no bucket listing never passes as one.
    fake.on("GET", "/", Reply::json({{"buckets", json::array()}}));
    const GenericS3Scanner odd(kKey, kSecret, "", fake.base_url());
    EXPECT_EQ(odd.check_auth().error(), "Generic S3-Compatible auth failed: response error");
    fake.on("GET", "/", Reply::text("<html><body>Welcome</body></html>", 200, "text/html"));
    EXPECT_EQ(odd.scan_empty_buckets().error(), "response error");

    fake.set_fallback(Reply::text("internal error", 500));
    fake.on("GET", "/", Reply::text("internal error", 500));
    fake.clear_requests();
    EXPECT_EQ(odd.scan_empty_buckets().error(), "service error");
    EXPECT_EQ(fake.request_count(), 3u);  // the retry policy's attempts
}

TEST_F(StoreChecks, AnAccountWithoutBucketsPassesAndFindsNothing) {
    EXPECT_TRUE(scanner().check_auth());
    EXPECT_TRUE(scanner().check_auth());
    EXPECT_EQ(aws.calls("s3", "ListBuckets").size(), 2u);
    EXPECT_TRUE(scanner().scan_empty_buckets().value().empty());
    fake.on("GET", "/", Reply::text("<ListAllMyBucketsResult><Owner><ID>o</ID></Owner></ListAllMyBucketsResult>", 200,
                                    "application/xml"));
    EXPECT_TRUE(GenericS3Scanner("k", "s", "", fake.base_url()).scan_old_versions().value().empty());
}

// Scripted answers for the edge cases of one bucket's reply.
TEST_F(StoreChecks, ReadsKeyCountsAndLifecycleErrorsAsTheStoreSendsThem) {
    const auto xml = [](std::string body, int status = 200) { return Reply::text(std::move(body), status, "application/xml"); };
    struct Case {
        std::string name;
        Reply listing;
        Reply lifecycle;
        bool empty, unmanaged;
    };
    const std::string error = "<Error><Code>{}</Code><Message>m</Message></Error>";
    const std::vector<Case> cases{
        {"count 0, none listed", xml("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>"),
         xml("<Error><Code>NoSuchLifecycleConfiguration</Code></Error>", 404), true, true},
        {"count absent", xml("<ListBucketResult><Name>b</Name></ListBucketResult>"),
         xml("<LifecycleConfiguration></LifecycleConfiguration>"), true, true},
        {"count 0, one listed", xml("<ListBucketResult><KeyCount>0</KeyCount><Contents><Key>a</Key></Contents></ListBucketResult>"),
         xml("<Error><Code>nosuchlifecycleconfiguration</Code></Error>", 404), false, false},
        {"count 1, none listed", xml("<ListBucketResult><KeyCount>1</KeyCount></ListBucketResult>"),
         xml("<Error><Code>NoSuchBucket</Code></Error>", 404), false, false},
        {"count unreadable", xml("<ListBucketResult><KeyCount>x</KeyCount></ListBucketResult>"),
         xml("<Error><Code>AccessDenied</Code></Error>", 403), false, false},
        {"disabled rule", xml("<ListBucketResult/>", 403),
         xml("<LifecycleConfiguration><Rule><Status>Disabled</Status></Rule></LifecycleConfiguration>"), false, false},
        {"no code", xml("<ListBucketResult><KeyCount>3</KeyCount></ListBucketResult>"), xml("", 404), false, false},
    };
    fake.on("GET", "/", xml("<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name></Bucket><Bucket/></Buckets>"
                            "</ListAllMyBucketsResult>"));
    const GenericS3Scanner s(kKey, kSecret, "", fake.base_url());
    for (const auto& c : cases) {
        fake.on("GET", "/b", [&c](const RecordedRequest& r) { return r.param("lifecycle") ? c.lifecycle : c.listing; });
        EXPECT_EQ(s.scan_empty_buckets().value().size(), c.empty ? 1u : 0u) << c.name;
        EXPECT_EQ(s.scan_missing_lifecycle().value().size(), c.unmanaged ? 1u : 0u) << c.name;
    }
}

// Our signature of each request the client sends, recomputed by botocore
// (Debian's python3-botocore) from the request as the fake received it.
TEST_F(StoreChecks, SignaturesAgreeWithBotocore) {
    if (!platform::find_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fake.set_fallback(Reply::text("<x/>", 200, "application/xml"));
    const GenericS3Scanner s(kKey, kSecret, "eu-west-3", fake.url("/base"));
    const S3Client client = s.s3_client().value();
    (void)client.list_buckets();
    (void)client.multipart_upload_count("my bucket", 100);
    (void)client.version_times("logs.2024", 200);
    (void)client.lifecycle_rule_count("b~x");
    (void)client.list_objects_v2("b", 1);
    ASSERT_EQ(fake.request_count(), 5u);

    json requests = json::array();
    for (const auto& r : fake.requests())
        requests.push_back({{"url", fake.url(r.query.empty() ? r.path : r.path + "?" + r.query)},
                            {"date", r.header("X-Amz-Date").value_or("")},
                            {"authorization", r.header("Authorization").value_or("")}});
    ovt::testing::TempDir dir;
    ovt::testing::write_file(dir / "requests.json", requests.dump());
    const auto script = ovt::testing::write_file(dir / "oracle.py", R"PY(
import datetime, json, sys
import botocore.auth, botocore.awsrequest, botocore.credentials

out = []
for r in json.load(open(sys.argv[1])):
    when = datetime.datetime.strptime(r["date"], "%Y%m%dT%H%M%SZ")
    class Fixed(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return when
        @classmethod
        def now(cls, tz=None):
            return when.replace(tzinfo=tz)
    botocore.auth.datetime.datetime = Fixed
    creds = botocore.credentials.Credentials(sys.argv[2], sys.argv[3])
    req = botocore.awsrequest.AWSRequest(method="GET", url=r["url"], data=b"")
    botocore.auth.S3SigV4Auth(creds, "s3", "eu-west-3").add_auth(req)
    out.append(req.headers["Authorization"])
print(json.dumps(out))
)PY");
    platform::ProcessOptions options;
    options.deadline = std::chrono::seconds(60);
    const auto run = platform::run_process(
        {"python3", script.string(), (dir / "requests.json").string(), kKey, kSecret}, options);
    ASSERT_TRUE(run) << run.error();
    if (run->exit_code != 0 && run->stderr_text.find("No module named 'botocore'") != std::string::npos)
        GTEST_SKIP() << "python3 cannot import botocore";
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
    const auto theirs = json::parse(run->stdout_text);
    ASSERT_EQ(theirs.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i]["authorization"], theirs[i]) << requests[i]["url"];
}

// The stores as the scan, the connection test and the metrics find them.
class RegisteredStores : public StoreChecks {
protected:
    void SetUp() override {
        StoreChecks::SetUp();
        register_all();
    }

    std::string credentials(std::string endpoint = "", std::string key = kKey) const {
        json c{{"access_key", key}, {"secret_key", kSecret}};
        if (!endpoint.empty()) c["endpoint"] = endpoint;
        return c.dump();
    }

    ConnectionCheckOutcome test(std::string_view provider, std::string_view text) {
        auto check = find_connection_check(provider);
        EXPECT_TRUE(check) << provider;
        if (!check) return {};
        const std::optional<std::string> region;
        return (*check)(ConnectionCheckInput{provider, text, region, "none", "", nullptr});
    }
};

TEST_F(RegisteredStores, ConnectionTestTextsForEachWayItEnds) {
    struct Case {
        std::string provider, text;
        ConnectionCheckOutcome::Kind kind;
        std::string answer;
    };
    const auto failure = ConnectionCheckOutcome::Kind::Failure;
    const auto success = ConnectionCheckOutcome::Kind::Success;
    const std::vector<Case> cases{
        {"minio", "", failure, "Invalid MinIO Credentials"},
        {"backblaze", "key:secret", failure, "Invalid Backblaze Credentials"},
        {"minio", "{}", failure, "MinIO Auth Failed: MinIO access key and secret key are required"},
        {"minio", "[1]", failure, "MinIO Auth Failed: MinIO access key and secret key are required"},
        {"minio", R"({"access_key":7,"secret_key":"s"})", failure,
         "MinIO Auth Failed: MinIO access key and secret key are required"},
        {"s3compatible", credentials(), failure,
         "Generic S3-Compatible Auth Failed: Generic S3-Compatible endpoint is required"},
        {"dell", credentials(), failure, "Dell ECS Auth Failed: Dell EMC ECS endpoint is required"},
        // One store of each kind of address: the local and gateway entries, a template entry, a typed endpoint.
        {"minio", credentials(), success, "MinIO Connection Successful!"},
        {"storj", credentials(), success, "Storj DCS Connection Successful!"},
        {"wasabi", credentials(), success, "Wasabi Connection Successful!"},
        {"flashblade", credentials(aws.base_url()), success, "Pure Storage FlashBlade Connection Successful!"},
        {"minio", R"({"access_key":"bad","secret_key":")" + std::string(kSecret) + R"(","access_key":")" + kKey + R"("})",
         success, "MinIO Connection Successful!"},
        {"lyve", credentials(aws.base_url(), "AKIDNOBODY"), failure,
         "Lyve Cloud Auth Failed: Seagate Lyve Cloud auth failed: service error"},
        {"storagegrid", credentials(closed_url()), failure,
         "StorageGRID Auth Failed: NetApp StorageGRID auth failed: dispatch failure"},
    };
    net::endpoints::set_override("minio", aws.base_url());
    net::endpoints::set_override("storj", aws.base_url());
    net::endpoints::set_override("wasabi", aws.base_url());
    for (const auto& c : cases) {
        const auto outcome = test(c.provider, c.text);
        EXPECT_EQ(outcome.kind, c.kind) << c.provider << " " << c.text;
        EXPECT_EQ(outcome.text, c.answer) << c.provider << " " << c.text;
    }
    // Default regions sign the requests.
    aws.clear_calls();
    net::endpoints::set_override("lyve", aws.base_url());
    net::endpoints::set_override("backblaze", aws.base_url());
    EXPECT_EQ(test("lyve", credentials()).kind, success);
    EXPECT_EQ(test("backblaze", R"({"access_key":"AKIDSTORE","secret_key":"store/secret+key","region":"  "})").kind,
              success);
    ASSERT_EQ(aws.calls("s3", "ListBuckets").size(), 2u);
    EXPECT_EQ(aws.calls("s3", "ListBuckets")[0].region, "us-west-1");
    EXPECT_EQ(aws.calls("s3", "ListBuckets")[1].region, "us-west-004");
}

TEST_F(RegisteredStores, ScanRunsTheFourChecksInOrderUnderTheirRules) {
    fakes::FakeBucket bucket{"bucket", {}, "", 0, {}};
    bucket.uploads = 2;
    bucket.versions = {kNow - 60 * 86'400};
    aws.set_buckets({bucket});

    auto entry = scan::find_provider_scan("minio");
    ASSERT_TRUE(entry);
    testing::RecordingAccount account(credentials(aws.base_url()));
    (*entry)(account);
    ASSERT_EQ(account.ran.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"minio_bucket_empty", "MinIO {}: Checking empty buckets..."},
        {"minio_lifecycle_missing", "MinIO {}: Checking lifecycle policies..."},
        {"minio_multipart_orphan", "MinIO {}: Checking multipart uploads..."},
        {"minio_old_versions", "MinIO {}: Checking old object versions..."},
    };
    std::vector<std::string> types;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(account.ran[i].rule, expected[i].first);
        EXPECT_EQ(account.ran[i].progress, expected[i].second);
        ASSERT_TRUE(account.ran[i].outcome) << account.ran[i].outcome.error();
        ASSERT_EQ(account.ran[i].outcome->size(), 1u);
        EXPECT_EQ((*account.ran[i].outcome)[0].id, "bucket");  // one bucket, four findings
        EXPECT_EQ((*account.ran[i].outcome)[0].provider, "MinIO");
        types.push_back((*account.ran[i].outcome)[0].resource_type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"S3 Bucket", "S3 Bucket", "S3 Multipart Upload", "S3 Object Version"}));

    auto generic = scan::find_provider_scan("s3compatible");
    ASSERT_TRUE(generic);
    testing::RecordingAccount ruled("not json", RuleSet{{"s3compatible_bucket_empty", "s3compatible_old_versions"}});
    (*generic)(ruled);
    ASSERT_EQ(ruled.ran.size(), 2u);
    EXPECT_EQ(ruled.ran[1].rule, "s3compatible_old_versions");
    EXPECT_EQ(ruled.ran[1].progress, "Generic S3 {}: Checking old object versions...");
    EXPECT_EQ(ruled.ran[1].outcome.error(), "Generic S3-Compatible access key and secret key are required");
}

TEST_F(RegisteredStores, LiveStepGivesBothOperationsRowsAndDropsAFailedOne) {
    auto live = find_live_metrics("hcp");
    ASSERT_TRUE(live);
    aws.set_buckets({{"empty", {}, "", 0, 1}, {"unmanaged", {}, "", 2, {}}});
    const models::ScanPolicy policy;
    const std::string good = credentials(aws.base_url());
    const auto rows = (*live)(LiveInput{"hcp", good, policy, nullptr});
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"empty", "unmanaged"}));
    EXPECT_EQ(rows[0].provider, "Hitachi HCP");

    // The second listing is refused: only the empty-bucket rows stay.
    int listings = 0;
    fake.on("GET", "/", [&listings](const RecordedRequest&) {
        return ++listings == 1 ? Reply::text("<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name></Bucket></Buckets>"
                                             "</ListAllMyBucketsResult>", 200, "application/xml")
                               : Reply::text("<Error><Code>AccessDenied</Code></Error>", 403, "application/xml");
    });
    fake.on("GET", "/b", Reply::text("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>", 200, "application/xml"));
    const std::string scripted = credentials(fake.base_url());
    const auto partial = (*live)(LiveInput{"hcp", scripted, policy, nullptr});
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].details, "Empty bucket (0 objects).");

    fake.clear_requests();
    EXPECT_TRUE((*live)(LiveInput{"hcp", "plain text", policy, nullptr}).empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace ovt::providers::test
