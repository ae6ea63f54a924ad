// Exoscale: signed command queries, checked by a fake that verifies the signature.
#include "provider_fixture.hpp"

#include <algorithm>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "providers/exoscale.hpp"
#include "util/text.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using exoscale::ExoscaleScanner;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The fake's own reading of a signed query: the raw pairs without the
// signature, sorted by lower-cased name, joined and lower-cased.
bool signature_holds(const RecordedRequest& r, std::string_view secret) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string signature;
    for (const std::string& piece : text::split(r.query, '&')) {
        const auto eq = piece.find('=');
        std::string name = piece.substr(0, eq), value = piece.substr(eq + 1);
        if (name == "signature")
            signature = value;
        else
            pairs.emplace_back(std::move(name), std::move(value));
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return text::ascii_lower(a.first) < text::ascii_lower(b.first); });
    std::string joined;
    for (const auto& [name, value] : pairs) joined += (joined.empty() ? "" : "&") + name + "=" + value;
    const std::string expected = crypto::base64_encode(crypto::hmac_sha1(secret, text::ascii_lower(joined)));
    std::string sent = signature;
    for (auto [from, to] : {std::pair{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}})
        for (std::size_t at; (at = sent.find(from)) != std::string::npos;) sent.replace(at, 3, to);
    return sent == expected;
}

class Exoscale : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("exoscale");
    }

    // Answers `list` under the command's reply object when the signature holds; 401 otherwise.
    void answer(const std::string& command, const std::string& list_key, json list) {
        fake.set_fallback(Reply::text("unknown command", 432));
        fake.on("GET", "/compute", [=](const RecordedRequest& r) {
            if (!signature_holds(r, "s3cret")) return Reply::text("bad signature", 401);
            if (r.param("command") != command) return Reply::text("unexpected command", 432);
            return Reply::json({{text::ascii_lower(command) + "response", {{list_key, list}}}});
        });
    }

    ExoscaleScanner scanner() { return ExoscaleScanner(" EXO key/1 ", " s3cret\n", ""); }
};

TEST_F(Exoscale, SignsTheSortedLowerCasedQueryAndSendsItInListOrder) {
    const ExoscaleScanner s("key a", "secret", "");
    EXPECT_EQ(s.sign_query({{"apikey", "key a"}, {"command", "listVolumes"}, {"response", "json"}, {"Name", "a/b+c"}}),
              "3QmV9ZAE5eytM+71zNz+9xJW9FI=");

    answer("listVirtualMachines", "virtualmachine", json::array());
    ASSERT_TRUE(scanner().check_auth());
    const auto asked = fake.last_request();
    const std::string q = asked->query;
    EXPECT_TRUE(q.starts_with("apikey=EXO%20key%2F1&command=listVirtualMachines&response=json&listall=true&pagesize=1&page=1"
                              "&signature="))
        << q;
    EXPECT_EQ(q.size() - q.find("&signature=") - 11, 32u);  // 28 Base64 characters, "=" sent as %3D
    EXPECT_TRUE(q.ends_with("%3D"));
    EXPECT_EQ(q.find("s3cret"), std::string::npos);
}

TEST_F(Exoscale, BlankArgumentsAreNeitherSentNorSigned) {
    answer("listVolumes", "volume", json::array());
    ASSERT_TRUE(scanner().request_json("listVolumes", {{"keyword", "   "}, {"zoneid", " z 1 "}}));
    EXPECT_EQ(fake.last_request()->param("keyword"), std::nullopt);
    EXPECT_EQ(fake.last_request()->param("zoneid"), "z 1");
}

TEST_F(Exoscale, FailuresKeepTheSignedAddressOutOfTheirText) {
    struct Case {
        Reply reply;
        std::string error;
    };
    const std::vector<Case> cases{
        {Reply::text(std::string(1000, 'x'), 401), "Exoscale API listVolumes failed (401): " + std::string(300, 'x')},
        {Reply::text("<html>", 200), "Invalid Exoscale JSON: "},
        {Reply::json({{"errorresponse", {{"errortext", "denied"}, {"errorcode", "431"}}}}),
         "Exoscale API listVolumes error (code 431): denied"},
        {Reply::json({{"errorresponse", {{"errortext", "denied"}, {"errorcode", 431}}}}),
         "Exoscale API listVolumes error: denied"},
        {Reply::json({{"errorresponse", nullptr}}), "Exoscale API listVolumes error: unknown"},
    };
    for (const Case& c : cases) {
        fake.on("GET", "/compute", c.reply);
        auto found = scanner().scan_volumes();
        ASSERT_FALSE(found);
        EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
        EXPECT_EQ(found.error().find("signature"), std::string::npos) << found.error();
        EXPECT_EQ(found.error().find("apikey"), std::string::npos) << found.error();
    }
    fake.stop();
    auto unreachable = scanner().scan_volumes();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().find("signature"), std::string::npos) << unreachable.error();
}

TEST_F(Exoscale, MissingKeysSendNothing) {
    for (const auto& s : {ExoscaleScanner("", "s", ""), ExoscaleScanner("k", "  ", "")}) {
        auto found = s.scan_instances();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "Exoscale API key and secret key are required");
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Exoscale, StoppedMachinesOnly) {
    answer("listVirtualMachines", "virtualmachine", json::array({
        {{"id", "vm1"}, {"state", "Stopped"}, {"displayname", "web"}, {"serviceofferingname", "Small"},
         {"zonename", "ch-gva-2"}, {"zoneid", "z-1"}},
        {{"id", "vm2"}, {"state", "STOPPING"}, {"zoneid", "z-1"}},
        {{"id", "vm3"}, {"state", "stopped-ish"}},
        {{"id", "vm4"}, {"state", "shutdown"}},
        {{"state", "stopped"}},
    }));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"vm1", "vm2"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"vm1", "Exoscale", "ch-gva-2", "Instance",
                                                   "Stopped Exoscale instance: web (Small)", 10.0, "DELETE"}));
    EXPECT_EQ((*found)[1].details, "Stopped Exoscale instance: vm2 (unknown)");
    EXPECT_EQ((*found)[1].region, "z-1");
}

TEST_F(Exoscale, VolumeSizesAreByteCounts) {
    answer("listVolumes", "volume", json::array({
        {{"id", "v1"}, {"name", "data"}, {"size", 53687091200.0}},
        {{"id", "v2"}, {"size", "536870912"}},  // 0.5 GB, not 536870912 GB
        {{"id", "v3"}},
        {{"id", "v4"}, {"vmid", "vm1"}},
        {{"id", "v5"}, {"virtualmachineid", "vm1"}},
        {{"name", "no id"}},
    }));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v1", "v2", "v3"}));
    EXPECT_EQ((*found)[0].details, "Unattached Exoscale volume: data (50 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 4.0);
    EXPECT_EQ((*found)[1].details, "Unattached Exoscale volume: v2 (0.5 GB)");
    EXPECT_DOUBLE_EQ((*found)[2].estimated_monthly_cost, 0.8);
    EXPECT_EQ((*found)[2].region, "global");
}

TEST_F(Exoscale, PublicIpsInUseByAnyMarkerAreSkipped) {
    answer("listPublicIpAddresses", "publicipaddress", json::array({
        {{"ipaddress", "198.51.100.1"}, {"zonename", "de-fra-1"}},
        {{"ipaddress", "198.51.100.2"}, {"issourcenat", "TRUE"}},
        {{"ipaddress", "198.51.100.3"}, {"isstaticnat", true}},
        {{"ipaddress", "198.51.100.4"}, {"associatednetworkid", "n1"}},
        {{"ipaddress", "198.51.100.5"}, {"virtualmachineid", "vm1"}},
        {{"id", "ip-6"}, {"isstaticnat", false}},
    }));
    auto found = scanner().scan_ips();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"198.51.100.1", "ip-6"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"198.51.100.1", "Exoscale", "de-fra-1", "Public IP",
                                                   "Unassigned Exoscale public IP", 2.0, "DELETE"}));
}

TEST_F(Exoscale, SnapshotsOlderThanThirtyDays) {
    answer("listSnapshots", "snapshot", json::array({
        {{"id", "s1"}, {"created", ago(kThirtyDays + 1)}},
        {{"id", "s2"}, {"created", ago(kThirtyDays)}},
        {{"id", "s3"}, {"created", "yesterday"}},
        {{"id", "s4"}, {"name", "weekly"}, {"created", ago(40 * 86400)}, {"physicalsize", 2 * kGiB}, {"size", 9 * kGiB}},
    }));
    auto found = scanner().scan_snapshots();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"s1", "s4"}));
    EXPECT_EQ((*found)[0].details, "Old Exoscale snapshot: s1 (20 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.4);
    EXPECT_EQ((*found)[1].details, "Old Exoscale snapshot: weekly (2 GB)");
}

TEST_F(Exoscale, AReplyWithoutTheListIsEmpty) {
    fake.on("GET", "/compute", Reply::json({{"listsnapshotsresponse", json::object()}}));
    auto found = scanner().scan_snapshots();
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace ovt::providers::test
