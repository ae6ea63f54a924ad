/*
 * Tests the update download path in three layers. First come the pure helpers: stamped file names,
 * progress values, allowed addresses and candidate ranking. Next come mirror probing and ordering
 * against loopback fake servers. Last are full transfers through download_update_from_url, whose
 * events an EventLog records after it is attached to the fixture's App. Each fixture test starts
 * with no downloads folder and a cleared cancel flag, so folder checks see only that test's
 * output. The stall limits from test_options are scaled down so stall cases finish in a few
 * seconds.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "event_log.hpp"
#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "log/log.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "shell/download/update_transfer.hpp"
#include "stream_server.hpp"
#include "support/temp_dir.hpp"

namespace ovt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::RecordedRequest;
using fakes::Reply;
using testing::EventLog;
using testing::SeenEvent;
using testing::StreamScript;
using testing::StreamServer;

// Builds a body that repeats the letters a to z, so byte-for-byte comparisons catch shifted or
// dropped data. For example, n = 28 gives "abc…zab".
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

using fakes::closed_port;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Rereads the whole active log on every call, so later checks in a loop also see lines written by
// earlier cases.
std::string log_text() { return testing::read_file(log::active_log_path()); }

// Names in the download folder (none when it does not exist).
std::vector<std::string> download_folder_names() {
    std::vector<std::string> names;
    // With the error_code overload, a missing folder ends iteration at once instead of throwing,
    // which gives an empty list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::downloads_dir(), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Loopback servers and short waits: the stall limits scaled down.
UpdateDownloadOptions test_options() {
    UpdateDownloadOptions o;
    o.allow_loopback_http = true;
    o.probe_limit = 400ms;
    o.chunk_wait = 250ms;
    // These two limits show up in expected messages as "1s" (switching or waiting) and "2s" (abort
    // on the final endpoint).
    o.failover_stall = 1000ms;
    o.final_stall = 2000ms;
    // Discards probe lines; the ordering test swaps in a collector.
    o.print = [](std::string_view) {};
    return o;
}

// Uses no proxy, so requests to the loopback servers go straight to them.
net::HttpClient direct_client() { return net::HttpClient({.proxy = net::ProxySetting::none()}); }

class UpdateTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // Removing the folder lets download_folder_names and the no-leftover-file checks reflect
        // only this test.
        fs::remove_all(platform::downloads_dir(), ec);
        // The cancel flag is global; a true value left by an earlier test would abort every
        // download, so it is cleared before and after each test.
        UPDATE_DOWNLOAD_CANCELED = false;
        // Attached before any download, so the first recorded event is the start event.
        events.attach(app);
    }
    void TearDown() override { UPDATE_DOWNLOAD_CANCELED = false; }

    App app;
    EventLog events;
    UpdateDownloadOptions options = test_options();
};

// ---- pure pieces ----

TEST(UpdateFileName, StampGoesBeforeTheLastDot) {
    const fs::path folder = "/downloads";
    const struct {
        std::string url;
        std::int64_t unix_seconds;
        std::string name;
    } cases[] = {
        {"https://h/releases/App-3.1.0.dmg", 1700000000, "App-3.1.0-1700000000.dmg"},
        {"https://h/bin/setup", 42, "setup-42"},
        {"https://h/releases/", 42, "update-42.exe"},
        {"https://h/r/setup.pkg?token=x", 42, "setup-42.pkg"},
        {"https://h/r/.pkg", 42, "-42.pkg"},
        {"https://h/r/%20?x=1", 42, "%20-42"},  // used as it stands, no decoding
        {"https://h/r/   ?x", 42, "update-42.exe"},
        {"https://h/a.b/c", -5, "c-0"},  // a clock before 1970 stamps 0
    };
    // Each case shows the naming rule. The stamp goes before the last dot of the final path
    // segment, and the query is dropped: "setup.pkg?token=x" with 42 becomes "setup-42.pkg". A
    // blank segment falls back to "update-42.exe".
    for (const auto& c : cases) {
        auto path = make_update_file_path(c.url, folder, c.unix_seconds);
        ASSERT_TRUE(path) << c.url;
        EXPECT_EQ(*path, folder / c.name) << c.url;
    }
    // An empty folder path is the failure case, with a fixed message.
    auto none = make_update_file_path("https://h/a.dmg", fs::path(), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to get Downloads dir");
}

TEST(UpdateProgressValue, SizedCappedUnsizedCreepsToNinetyFive) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    const struct {
        std::uint64_t written, size;
        double expected;
    } cases[] = {
        {500, 1000, 50.0},        {1500, 1000, 100.0},        {0, 0, 0.0},
        {1, 0, 1.0},              {20 * MiB, 0, 47.5},        {40 * MiB, 0, 95.0},
        {400 * MiB, 0, 95.0},     {5 * MiB, 10 * MiB, 50.0},
    };
    // The sized cases give written/size×100, capped at 100, so 1500/1000 gives 100. The unsized
    // cases scale linearly to 95 at 40 MiB: 20 MiB gives 20/40×95 = 47.5. One written byte already
    // shows 1.0, and 0/0 shows 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(update_progress_value(c.written, c.size), c.expected) << c.written << "/" << c.size;
}

TEST(UpdateAddresses, OnlyHttpsUnlessLoopbackHttpIsAllowed) {
    UpdateDownloadOptions strict;
    UpdateDownloadOptions loopback;
    loopback.allow_loopback_http = true;
    const struct {
        std::string url;
        bool strict_ok, loopback_ok;
    } cases[] = {
        {"https://mirror.example/app.dmg", true, true},
        {"HTTPS://mirror.example/app.dmg", true, true},
        {"http://mirror.example/app.dmg", false, false},
        {"http://127.0.0.1:8080/app.dmg", false, true},
        {"http://127.9.0.1/app.dmg", false, true},
        {"http://localhost:1/app.dmg", false, true},
        {"http://[::1]:1/app.dmg", false, true},
        {"http://127.0.0.1.evil.example/app.dmg", false, false},
        {"http://user@127.0.0.1/app.dmg", false, false},
        {"ftp://127.0.0.1/app.dmg", false, false},
        {"app.dmg", false, false},
    };
    // Plain http passes only with loopback allowed and only when the host is exactly a 127.x
    // address, localhost or [::1]. Lookalike hosts and addresses with user info are rejected
    // either way, and https is matched without regard to case.
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_update_url(c.url, strict), c.strict_ok) << c.url;
        EXPECT_EQ(is_allowed_update_url(c.url, loopback), c.loopback_ok) << c.url;
    }
}

TEST(UpdateOrder, FastestFirstStableThenFailedInListOrder) {
    const std::vector<std::string> four{"a", "b", "c", "d"};
    // Probe successes are sorted by speed, fastest first, and ties keep list order (c before d at
    // 9.0). Failures follow in their original order.
    EXPECT_EQ(rank_update_candidates(four, {5.0, fail("x"), 9.0, 9.0}), (std::vector<std::string>{"c", "d", "a", "b"}));
    EXPECT_EQ(rank_update_candidates(four, {fail("x"), fail("y"), 1.0, fail("z")}),
              (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(rank_update_candidates(four, {fail("1"), fail("2"), fail("3"), fail("4")}), four);
}

// ---- probe and ordering against loopback servers ----

TEST(UpdateProbe, RangeRequestMeasuresSpeed) {
    FakeHttpServer fake;
    fake.on("GET", "/app.dmg", Reply::text(pattern(300'000), 200, "application/octet-stream"));
    // A single ranged GET with Range "bytes=0-262143" asks for the first 262144 bytes, which is
    // less than the 300000-byte body.
    auto speed = probe_update_candidate(direct_client(), fake.url("/app.dmg"), test_options());
    ASSERT_TRUE(speed) << speed.error();
    EXPECT_GT(*speed, 0.0);
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.last_request()->method, "GET");
    EXPECT_EQ(fake.last_request()->header("Range"), "bytes=0-262143");

    // A server that ignores the range and sends everything with 200 is accepted too.
    StreamServer whole;
    // No Content-Length and a full 200 reply still count as a successful probe.
    whole.on("/app.dmg", {.body = pattern(2'000'000), .with_length = false});
    EXPECT_TRUE(probe_update_candidate(direct_client(), whole.url("/app.dmg"), test_options()));
}

TEST(UpdateProbe, Failures) {
    FakeHttpServer fake;
    fake.on("GET", "/hang", Reply::hang());
    StreamServer stream;
    stream.on("/empty", {.body = "", .with_length = false});
    // Sends 1000 bytes in 1000-byte pieces, then holds, so the 400 ms probe limit ends the read.
    stream.on("/trickle", {.body = pattern(100'000), .with_length = false, .piece = 1000, .hold_after = 1000});
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a";
    const struct {
        std::string url;
        std::string error_prefix;
    } cases[] = {
        {fake.url("/missing"), "probe returned HTTP 404 Not Found"},
        {fake.url("/hang"), "probe timeout while connecting"},
        {stream.url("/empty"), "probe returned empty body"},
        {stream.url("/trickle"), "probe timeout while reading"},
        {refused, "probe request failed: error sending request for url (" + refused + "): connection refused"},
        {"ftp://127.0.0.1/a", std::string(kHttpsOnlyText)},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto speed = probe_update_candidate(direct_client(), c.url, test_options());
        ASSERT_FALSE(speed) << c.url;
        EXPECT_TRUE(speed.error().starts_with(c.error_prefix)) << speed.error();
        // Each failure must come back within 3s, which shows the probe limit bounds hangs,
        // trickles and refusals alike.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.url;
    }
}

TEST(UpdateProbe, OrderingProbesEachCandidateAndPrintsOneLineEach) {
    FakeHttpServer fake;
    fake.on("GET", "/good", Reply::text(pattern(100'000)));
    std::vector<std::string> lines;
    auto options = test_options();
    options.print = [&](std::string_view line) { lines.emplace_back(line); };

    const std::vector<std::string> candidates{fake.url("/bad"), fake.url("/good")};
    EXPECT_EQ(select_update_download_order(direct_client(), candidates, options),
              (std::vector<std::string>{fake.url("/good"), fake.url("/bad")}));
    // One printed line per probed candidate, in candidate order, with the failure reason or the
    // measured speed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Update probe failed: " + fake.url("/bad") + " error=probe returned HTTP 404 Not Found");
    EXPECT_TRUE(lines[1].starts_with("Update probe success: " + fake.url("/good") + " speed=")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("B/s")) << lines[1];

    // One candidate: no request and no line.
    fake.clear_requests();
    lines.clear();
    // A single candidate is returned as it is, with no probe request and no line.
    EXPECT_EQ(select_update_download_order(direct_client(), {fake.url("/bad")}, options),
              std::vector<std::string>{fake.url("/bad")});
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(lines.empty());
}

// ---- transfer ----

TEST_F(UpdateTransferTest, SizedDownloadIsSavedUnderTheStampedNameWithProgress) {
    // Fixes the Unix time so the stamped name can be predicted.
    platform::ScopedFakeClock clock(1'700'000'000);
    FakeHttpServer fake;
    const std::string body = pattern(200'000);
    fake.on("GET", "/releases/App-3.1.0.dmg", Reply::text(body, 200, "application/octet-stream"));
    const std::string url = fake.url("/releases/App-3.1.0.dmg");

    auto saved = download_update_from_url(direct_client(), app, url, false, options);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, platform::downloads_dir() / "App-3.1.0-1700000000.dmg");
    EXPECT_EQ(testing::read_file(*saved), body);
    EXPECT_EQ(download_folder_names(), std::vector<std::string>{"App-3.1.0-1700000000.dmg"});

    const auto seen = events.events();
    // The minimum is the start event, one progress pair and the final "downloaded" event.
    ASSERT_GE(seen.size(), 4u);
    const auto& start = seen.front();
    ASSERT_TRUE(start.is_detail("downloading_start"));
    EXPECT_EQ(start.payload.dump(),
              R"({"downloaded_bytes":0,"message":"Downloading installer...","progress":0.0,"stage":"downloading_start",)"
              R"("total_bytes":200000,"url":")" + url + R"("})");
    // Every piece: "update-progress" with the value, then "downloading" with the same value.
    std::uint64_t last_bytes = 0;
    // The condition i + 1 < size stops before the last event, so only the alternating progress
    // pairs are walked.
    for (std::size_t i = 1; i + 1 < seen.size(); i += 2) {
        ASSERT_EQ(seen[i].name, "update-progress");
        ASSERT_TRUE(seen[i + 1].is_detail("downloading")) << seen[i + 1].payload.dump();
        EXPECT_EQ(seen[i].payload.get<double>(), seen[i + 1].payload["progress"].get<double>());
        EXPECT_GT(seen[i + 1].payload["downloaded_bytes"].get<std::uint64_t>(), last_bytes);
        last_bytes = seen[i + 1].payload["downloaded_bytes"].get<std::uint64_t>();
    }
    // The last reported count must equal the whole body, so no final piece goes unreported.
    EXPECT_EQ(last_bytes, body.size());
    const auto& done = seen.back();
    ASSERT_TRUE(done.is_detail("downloaded"));
    EXPECT_EQ(done.payload["progress"].get<double>(), 100.0);
    EXPECT_EQ(done.payload["message"], "Download complete. Launching installer...");
    EXPECT_TRUE(contains(log_text(), "update download start: endpoint=" + url));
    EXPECT_TRUE(contains(log_text(), "update download completed: endpoint=" + url + " bytes=200000"));
}

TEST_F(UpdateTransferTest, UnsizedDownloadAsksHeadThenCreepsTowardsNinetyFive) {
    StreamServer server;
    constexpr std::size_t size = 3 * 1024 * 1024;
    server.on("/setup", {.body = pattern(size), .with_length = false});
    auto saved = download_update_from_url(direct_client(), app, server.url("/setup"), false, options);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::file_size(*saved), size);

    const auto seen = events.events();
    ASSERT_TRUE(seen.front().is_detail("downloading_start"));
    // Without a length, total_bytes stays null from start to finish.
    EXPECT_TRUE(seen.front().payload["total_bytes"].is_null());
    EXPECT_EQ(seen.front().payload["message"], "Downloading installer (total size not provided by server)...");
    double last = 0;
    for (const auto& e : seen) {
        if (!e.is_detail("downloading")) continue;
        EXPECT_TRUE(e.payload["total_bytes"].is_null());
        last = e.payload["progress"].get<double>();
        EXPECT_GE(last, 1.0);
        EXPECT_LE(last, 95.0);
    }
    // 3 MiB written with no size gives 3/40×95 = 7.125 through the unsized ramp.
    EXPECT_DOUBLE_EQ(last, 3.0 / 40.0 * 95.0);
    EXPECT_TRUE(seen.back().is_detail("downloaded"));
}

// Each failure must return an error and leave no file in the downloads folder.
TEST_F(UpdateTransferTest, FailuresLeaveNoFileBehind) {
    FakeHttpServer fake;
    StreamServer stream;
    stream.on("/empty", {.body = "", .with_length = false});
    stream.on("/broken", {.body = pattern(300'000), .close_after = 100'000});
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a.dmg";
    const struct {
        std::string url;
        std::string error_prefix;
        std::string log_line;
    } cases[] = {
        {fake.url("/missing.dmg"), "Download failed with HTTP 404 Not Found",
         "update download http failure: endpoint=" + fake.url("/missing.dmg") + " status=404 Not Found"},
        {stream.url("/empty"), "Downloaded 0 bytes",
         "update download failed: endpoint=" + stream.url("/empty") + " downloaded=0"},
        {stream.url("/broken"), "error sending request for url (" + stream.url("/broken") + ")",
         "update download stream error: endpoint=" + stream.url("/broken") + " error="},
        {refused, "Request failed: error sending request for url (" + refused + "): connection refused", ""},
    };
    for (const auto& c : cases) {
        auto saved = download_update_from_url(direct_client(), app, c.url, false, options);
        ASSERT_FALSE(saved) << c.url;
        EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
        // The refused case has no expected log line, so its log is not checked.
        if (!c.log_line.empty()) {
            EXPECT_TRUE(contains(log_text(), c.log_line)) << c.log_line;
        }
        EXPECT_TRUE(download_folder_names().empty()) << c.url;
    }
    // A plain http address elsewhere than loopback is never requested.
    auto refused_scheme = download_update_from_url(direct_client(), app, "http://mirror.example/a.dmg", false, options);
    ASSERT_FALSE(refused_scheme);
    EXPECT_EQ(refused_scheme.error(), kHttpsOnlyText);
}

TEST_F(UpdateTransferTest, StallSwitchesEndpointWhenAnotherFollows) {
    StreamServer server;
    // The server stops after 100000 of 1000000 bytes and keeps the connection open, so only the
    // stall limits can end the transfer.
    server.on("/a.dmg", {.body = pattern(1'000'000), .hold_after = 100'000});
    // Passing true means another endpoint follows, so the failover limit of 1s applies and only
    // one stalled event is emitted.
    auto saved = download_update_from_url(direct_client(), app, server.url("/a.dmg"), true, options);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "download stalled for 1s (switching endpoint)");
    std::vector<std::string> stalls;
    for (const auto& e : events.events())
        if (e.is_detail("downloading_stalled")) stalls.push_back(e.payload["message"]);
    EXPECT_EQ(stalls, std::vector<std::string>{"Download stalled for 1s. Switching endpoint..."});
    EXPECT_TRUE(contains(log_text(), "update download stalled: endpoint=" + server.url("/a.dmg") +
                                         " action=failover stalled_for=1s"));
    EXPECT_TRUE(download_folder_names().empty());
}

TEST_F(UpdateTransferTest, StallOnTheLastEndpointWaitsThenAborts) {
    StreamServer server;
    server.on("/a.dmg", {.body = pattern(1'000'000), .hold_after = 100'000});
    // Passing false marks the final endpoint: the transfer keeps waiting past 1s and aborts at the
    // 2s final limit.
    auto saved = download_update_from_url(direct_client(), app, server.url("/a.dmg"), false, options);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "download stalled for 2s on final endpoint");
    std::vector<std::string> stalls;
    for (const auto& e : events.events()) {
        if (!e.is_detail("downloading_stalled")) continue;
        stalls.push_back(e.payload["message"]);
        EXPECT_EQ(e.payload["downloaded_bytes"], 100'000);
        // 100000 of 1000000 bytes gives a progress of 10.0 in every stalled event.
        EXPECT_DOUBLE_EQ(e.payload["progress"].get<double>(), 10.0);
    }
    // A waiting message at every wait from the failover limit on, then the abort.
    ASSERT_GE(stalls.size(), 2u);
    // Every stalled event except the last is the waiting message; only the last one announces the
    // abort.
    for (std::size_t i = 0; i + 1 < stalls.size(); ++i)
        EXPECT_EQ(stalls[i], "No data for 1s. Waiting for endpoint response...");
    EXPECT_EQ(stalls.back(), "Download stalled for 2s on the final endpoint.");
    EXPECT_TRUE(contains(log_text(), "action=abort stalled_for=2s"));
    EXPECT_TRUE(download_folder_names().empty());
}

TEST_F(UpdateTransferTest, CancelMidTransferRemovesThePartialFile) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    StreamServer server;
    // The server holds at 5 MiB of a 10 MiB body, so the transfer pauses midway until the flag is
    // set.
    server.on("/big.dmg", {.body = pattern(10 * MiB), .hold_after = 5 * MiB});
    // Starts as a failure so that a value exists before the thread assigns the result.
    Result<fs::path> saved = fail("not run");
    std::thread download(
        [&] { saved = download_update_from_url(direct_client(), app, server.url("/big.dmg"), false, options); });
    const bool halfway = events.wait_for(
        [](const SeenEvent& e) { return e.is_detail("downloading") && e.payload["downloaded_bytes"] == 5 * MiB; });
    // The file-count check runs only when the halfway event arrived, and ASSERT waits until after
    // join, because an early return with a joinable std::thread would call std::terminate.
    if (halfway) {
        EXPECT_EQ(download_folder_names().size(), 1u);  // the unfinished file exists meanwhile
    }
    // Setting the global flag while the transfer waits on the held stream must make it stop and
    // return the canceled marker.
    UPDATE_DOWNLOAD_CANCELED = true;
    download.join();
    ASSERT_TRUE(halfway);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kUpdateCanceledMarker);
    const auto last = events.events().back();
    ASSERT_TRUE(last.is_detail("canceled"));
    EXPECT_EQ(last.payload["downloaded_bytes"], 5 * MiB);
    EXPECT_EQ(last.payload["total_bytes"], 10 * MiB);
    // 5 MiB of 10 MiB gives a progress of 50.0 in the final canceled event.
    EXPECT_DOUBLE_EQ(last.payload["progress"].get<double>(), 50.0);
    EXPECT_EQ(last.payload["message"], "Download canceled.");
    EXPECT_TRUE(download_folder_names().empty());
}

}  // namespace
}  // namespace ovt::shell
