/*
 * Tests the update download command. It covers picking candidate addresses and network routes,
 * failover across endpoints and routes, cancelling, and checking a digest or signature before the
 * installer is opened. It also covers refusing bad input and keeping user information and queries
 * out of everything shown or logged. UpdateCommandTest gives each test an app with a temporary
 * store, an in-memory key store, no system proxy, an empty downloads folder and a cleared cancel
 * flag. It records opened paths, printed probe lines and emitted events. FakeHttpServer serves
 * plain replies and StreamServer serves transfers that stall midway. The tests then compare event
 * outlines, detail messages, answers and log text.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/rsa.hpp"
#include "event_log.hpp"
#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "fakes/proxy_peer.hpp"
#include "log/log.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/secret_box.hpp"
#include "proxy/proxy_runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/download/update_download.hpp"
#include "store/accounts.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/rsa_key.hpp"
#include "stream_server.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::shell {
namespace {

namespace fs = std::filesystem;
using ovt::testing::make_rsa_key;
using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::FakeOptions;
using fakes::ProxyPeer;
using fakes::RecordedRequest;
using fakes::Reply;
using testing::EventLog;
using testing::SeenEvent;
using testing::StreamServer;
using Words = std::vector<std::string>;

// Repeats the alphabet from first, so pattern(28) ends in "za"… more exactly, its last two bytes
// are 'a' and 'b'. Every byte is known, so a truncated or shifted copy fails the comparison.
std::string pattern(std::size_t n, char first = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
    return s;
}

std::string sha256_hex(std::string_view data) { return crypto::hex(crypto::sha256(data)); }

using fakes::closed_port;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string log_text() { return testing::read_file(log::active_log_path()); }

// Lists the file names in the downloads folder. A missing folder sets ec and gives an empty list
// instead of throwing.
std::vector<std::string> download_folder_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::downloads_dir(), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

class UpdateCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Secret boxes in the store use keys held in memory for the test.
        platform::SecretBox::set_global_key_store(platform::KeyStore::in_memory());
        // Empty system proxy settings, so the "system" route does not depend on the machine's
        // environment.
        proxy_runtime::set_system_proxy_env({});
        std::error_code ec;
        // Each test starts with no downloads, which download_folder_names relies on.
        fs::remove_all(platform::downloads_dir(), ec);
        // The cancel flag is global, so it is cleared both here and in TearDown to keep tests
        // independent.
        UPDATE_DOWNLOAD_CANCELED = false;
        app.manage({dir / "ovt.db"});
        // Records every target instead of launching anything. A non-empty opener_error makes the
        // opener fail with that text.
        app.set_opener([this](const std::string& target) -> Status {
            opened.push_back(target);
            if (!opener_error.empty()) return fail(opener_error);
            return {};
        });
        events.attach(app);
        options.allow_loopback_http = true;
        options.probe_limit = 2s;
        options.print = [this](std::string_view line) { printed.emplace_back(line); };
    }
    void TearDown() override { UPDATE_DOWNLOAD_CANCELED = false; }

    // Opens the test database afresh on each call and fails the test if it cannot.
    db::Pool pool() {
        auto p = db::init_db(dir / "ovt.db");
        EXPECT_TRUE(p) << p.error();
        return std::move(*p);
    }
    std::string save_profile(std::string_view protocol, int port) {
        auto id = db::save_proxy_profile(pool(), std::nullopt, "corp", protocol, "127.0.0.1", port, std::nullopt,
                                         std::nullopt);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }
    std::vector<std::string> detail_messages(std::string_view stage) const {
        std::vector<std::string> out;
        for (const auto& e : events.events())
            if (e.is_detail(stage)) out.push_back(e.payload["message"]);
        return out;
    }

    testing::TempDir dir;
    App app;
    EventLog events;
    std::vector<std::string> opened;
    std::string opener_error;
    std::vector<std::string> printed;
    UpdateDownloadOptions options;
};

// The primary comes first, and blanks and entries equal after trimming are dropped. The comparison
// is exact, so the host's case and a trailing slash give distinct entries. A blank primary leaves
// only the list.
TEST(UpdateCandidates, TrimmedDistinctPrimaryFirst) {
    EXPECT_EQ(normalize_update_candidates("  https://a/x.dmg  ",
                                          std::vector<std::string>{" ", "https://a/x.dmg", "https://b/x.dmg",
                                                                   "https://b/x.dmg ", "https://B/x.dmg",
                                                                   "https://b/x.dmg/"}),
              (Words{"https://a/x.dmg", "https://b/x.dmg", "https://B/x.dmg", "https://b/x.dmg/"}));
    EXPECT_EQ(normalize_update_candidates(" ", std::vector<std::string>{"https://m/x"}), Words{"https://m/x"});
    EXPECT_TRUE(normalize_update_candidates("", std::nullopt).empty());
}

// "none" gives only direct. "system" and "custom" add a direct fallback. A custom label drops the
// user information and the path. A blank custom address behaves like "system".
TEST(UpdateRoutes, LabelsAndTheDirectFallback) {
    const struct {
        std::string mode, url;
        Words labels;
    } cases[] = {
        {"none", "", {"direct"}},
        {"system", "", {"system", "direct fallback"}},
        {"custom", "http://user:pw@10.1.2.3:3128/x", {"custom / http://10.1.2.3:3128", "direct fallback"}},
        {"custom", "  ", {"system", "direct fallback"}},
    };
    for (const auto& c : cases) {
        Words labels;
        for (const auto& r : build_update_routes(c.mode, c.url)) labels.push_back(r.label);
        EXPECT_EQ(labels, c.labels) << c.mode << " " << c.url;
    }
    // The fallback route has mode "none" and an empty address.
    EXPECT_EQ(build_update_routes("system", "").back(), (UpdateRoute{"none", "", "direct fallback"}));
}

TEST_F(UpdateCommandTest, FailsOverToTheNextEndpointAndOpensTheVerifiedInstaller) {
    FakeHttpServer fake;
    const std::string body = pattern(150'000);
    // The first address answers the probe but fails the download; the second
    // fails the probe, so it is ordered last, and then delivers.
    fake.on("GET", "/flaky/App.dmg", [&](const RecordedRequest& r) {
        // Requests with a Range header are the probes, and the full transfer sends none. So flaky
        // passes its probe and fails its download, while good does the reverse.
        return r.header("Range") ? Reply::text(body) : Reply::text("busy", 503);
    });
    fake.on("GET", "/good/App.dmg", [&](const RecordedRequest& r) {
        return r.header("Range") ? Reply::text("no ranges here", 500) : Reply::text(body);
    });
    const std::string flaky = fake.url("/flaky/App.dmg");
    const std::string good = fake.url("/good/App.dmg");

    cancel_update_download(app);  // a cancel before the start has no effect
    events.clear();
    // good is the primary and flaky only a candidate, yet the probe results put flaky first.
    auto done = download_and_install_update(
        app, {.url = good, .candidate_urls = Words{flaky}, .proxy_choice = "__direct__", .sha256 = sha256_hex(body)},
        options);
    ASSERT_TRUE(done) << done.error();

    // Each candidate_start follows a %0 reset, and the run of downloading events collapses into
    // one downloading*.
    EXPECT_EQ(events.outline(),
              (Words{"%0", "selecting_route", "route_policy_start", "%0", "candidate_start", "candidate_failed", "%0",
                     "candidate_start", "downloading_start", "downloading*", "downloaded", "%100",
                     "download_complete"}));
    EXPECT_EQ(detail_messages("route_policy_start"), Words{"Using network route: direct"});
    EXPECT_EQ(detail_messages("candidate_start"),
              (Words{"Trying download endpoint (1/2)...", "Trying download endpoint (2/2)..."}));
    EXPECT_EQ(detail_messages("candidate_failed"), Words{"Endpoint failed: Download failed with HTTP 503 Service Unavailable"});
    const auto first = events.events()[1].payload;  // members in sorted order, the size absent
    EXPECT_EQ(first.dump(), R"({"downloaded_bytes":0,"message":"Selecting the fastest download route...",)"
                            R"("progress":0.0,"stage":"selecting_route","total_bytes":null,"url":""})");

    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(testing::read_file(opened[0]), body);
    EXPECT_EQ(fs::path(opened[0]).parent_path(), platform::downloads_dir());
    EXPECT_EQ(download_folder_names().size(), 1u);  // the failed attempt left nothing

    // One line per probe, in candidate order: the primary good fails first, then flaky succeeds.
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "Update probe failed: " + good + " error=probe returned HTTP 500 Internal Server Error");
    EXPECT_TRUE(printed[1].starts_with("Update probe success: " + flaky + " speed=")) << printed[1];
    const std::string logged = log_text();
    EXPECT_TRUE(contains(logged, "update install command started: candidates=2 selected_route=direct"));
    // The log shows the order after probing, with flaky before good.
    EXPECT_TRUE(contains(logged, "update route candidate order [direct]: [\"" + flaky + "\", \"" + good + "\"]"));
    EXPECT_TRUE(contains(logged, "update candidate failed: route=direct endpoint=" + flaky +
                                     " error=Download failed with HTTP 503 Service Unavailable"));
    EXPECT_TRUE(contains(logged, "update candidate succeeded: route=direct endpoint=" + good));
}

TEST_F(UpdateCommandTest, CancelStopsTheTransferAndNoFallbackRouteRuns) {
    ASSERT_TRUE(db::save_setting(pool(), "proxy_mode", "system"));  // two routes: system, direct fallback
    StreamServer server;
    // A 4 MiB body that goes silent after 1 MiB, so the transfer is stuck when the cancel arrives.
    server.on("/App.dmg", {.body = pattern(4 * 1024 * 1024), .hold_after = 1024 * 1024});
    // Run on its own thread, because the call does not return until it is canceled.
    auto answer = std::async(std::launch::async, [&] {
        return download_and_install_update(app, {.url = server.url("/App.dmg"), .sha256 = sha256_hex("x")}, options);
    });
    ASSERT_TRUE(events.wait_for([](const SeenEvent& e) {
        return e.is_detail("downloading") && e.payload["downloaded_bytes"] == 1024 * 1024;  // the server is silent now
    }));
    cancel_update_download(app);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto done = answer.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Update download canceled by user.");

    auto words = events.outline();
    ASSERT_GE(words.size(), 3u);
    // The outline ends with the cancel request and then two canceled details, whose messages are
    // checked next.
    EXPECT_EQ(Words(words.end() - 3, words.end()), (Words{"cancel_requested", "canceled", "canceled"}));
    EXPECT_EQ(detail_messages("canceled"), (Words{"Download canceled.", "Download canceled by user."}));
    EXPECT_EQ(detail_messages("route_policy_start"), Words{"Using network route: system"});
    // Only one GET: the system route was canceled, and the direct fallback never started.
    EXPECT_EQ(server.get_count("/App.dmg"), 1u);
    // The partial download was removed.
    EXPECT_TRUE(download_folder_names().empty());
    const std::string logged = log_text();
    EXPECT_TRUE(contains(logged, "update cancel requested by user"));
    EXPECT_TRUE(contains(logged, "update download canceled: route=system endpoint=" + server.url("/App.dmg")));
}

TEST_F(UpdateCommandTest, TheInstallerIsOpenedOnlyAfterAPassingCheck) {
    FakeHttpServer fake(FakeOptions{.https = true});  // the real scheme: no loopback exception needed
    const std::string body = pattern(80'000);
    fake.on("GET", "/App.dmg", Reply::text(body, 200, "application/octet-stream"));
    options.allow_loopback_http = false;
    options.ca_file = fake.ca_file();
    const auto [private_pem, public_pem] = make_rsa_key();
    // Base64 of an RSA-SHA256 signature made with the fresh private key. Its public half is stored
    // as the signing key when with_key is set.
    auto sign = [&](std::string_view data) { return crypto::base64_encode(*crypto::rsa_sha256_sign(private_pem, data)); };

    enum class Expect { Opened, SavedOnly, Deleted };
    const struct {
        std::string name;
        std::optional<std::string> sha256, signature;
        bool with_key;
        Expect expect;
        std::string answer;  // "{}" stands for the saved path
    } cases[] = {
        {"digest", sha256_hex(body), std::nullopt, false, Expect::Opened, ""},
        {"digest in capitals", text::ascii_upper(sha256_hex(body)), std::nullopt, false, Expect::Opened, ""},
        {"signature", std::nullopt, sign(body), true, Expect::Opened, ""},
        {"digest and signature", sha256_hex(body), sign(body), true, Expect::Opened, ""},
        {"no check", std::nullopt, std::nullopt, true, Expect::SavedOnly,
         "The installer was saved to {} but not opened: no SHA-256 digest or signature came with the request to "
         "verify it."},
        {"signature without key", std::nullopt, sign(body), false, Expect::SavedOnly,
         "The installer was saved to {} but not opened: no public key is set in update_signing_public_key to check "
         "its signature."},
        {"digest mismatch", sha256_hex("something else"), std::nullopt, false, Expect::Deleted,
         "The downloaded installer failed the SHA-256 digest check and was deleted."},
        {"signature mismatch", std::nullopt, sign("something else"), true, Expect::Deleted,
         "The downloaded installer failed the signature check and was deleted."},
        {"good signature, bad digest", sha256_hex("x"), sign(body), true, Expect::Deleted,
         "The downloaded installer failed the SHA-256 digest check and was deleted."},
    };
    // Each case runs under its own fake clock stamp. The saved file is named App-<stamp>.dmg, so
    // no two cases share a file.
    std::int64_t stamp = 1'700'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedFakeClock clock(++stamp);
        ASSERT_TRUE(db::save_setting(pool(), kUpdateSigningKeySetting, c.with_key ? public_pem : ""));
        opened.clear();
        const fs::path saved = platform::downloads_dir() / fmt::format("App-{}.dmg", stamp);
        auto done = download_and_install_update(
            app, {.url = fake.url("/App.dmg"), .sha256 = c.sha256, .signature = c.signature}, options);
        // Opened means the opener received the saved path. SavedOnly means the file was kept but
        // not opened. Deleted means a failed check removed the file. The last case shows that when
        // both checks are given, a bad digest deletes the file even with a good signature.
        switch (c.expect) {
            case Expect::Opened:
                ASSERT_TRUE(done) << done.error();
                EXPECT_EQ(opened, Words{saved.string()});
                EXPECT_TRUE(fs::exists(saved));
                break;
            case Expect::SavedOnly:
                ASSERT_FALSE(done);
                EXPECT_EQ(done.error(), fmt::format(fmt::runtime(c.answer), saved.string()));
                EXPECT_TRUE(opened.empty());
                EXPECT_EQ(testing::read_file(saved), body);
                break;
            case Expect::Deleted:
                ASSERT_FALSE(done);
                EXPECT_EQ(done.error(), c.answer);
                EXPECT_TRUE(opened.empty());
                EXPECT_FALSE(fs::exists(saved));
                break;
        }
    }

    // An opener that cannot start: its text is the answer and the installer stays.
    platform::ScopedFakeClock clock(++stamp);
    // The opener's failure text becomes the answer, and the verified installer stays on disk.
    opener_error = "xdg-open is not installed";
    auto done = download_and_install_update(app, {.url = fake.url("/App.dmg"), .sha256 = sha256_hex(body)}, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "xdg-open is not installed");
    EXPECT_TRUE(fs::exists(platform::downloads_dir() / fmt::format("App-{}.dmg", stamp)));
}

TEST_F(UpdateCommandTest, BadInputIsRefusedBeforeAnyRequest) {
    FakeHttpServer fake;
    const struct {
        UpdateDownloadRequest request;
        std::string answer;
    } cases[] = {
        {{.url = "  ", .candidate_urls = Words{"", " "}}, "No update download URL provided"},
        {{.url = fake.url("/a.dmg"), .sha256 = "abc"}, "The SHA-256 digest of the installer must be 64 hexadecimal characters."},
        {{.url = fake.url("/a.dmg"), .signature = "not base64!"}, "The signature of the installer must be Base64 text."},
    };
    // Every case is refused before any request or event. Capital hex passed earlier, so only the
    // length or the characters fail "abc".
    for (const auto& c : cases) {
        auto done = download_and_install_update(app, c.request, options);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.answer);
    }
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(contains(log_text(), "update download aborted: no candidate URL provided"));

    // Without managed state the store cannot be opened: its text, nothing else.
    App bare;
    EventLog bare_events;
    bare_events.attach(bare);
    auto unopened = download_and_install_update(bare, {.url = fake.url("/a.dmg")}, options);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "The application state is not ready yet.");
    EXPECT_TRUE(bare_events.events().empty());
}

TEST_F(UpdateCommandTest, ProxyProfileRouteGoesThroughTinyproxy) {
    // The test is skipped when the proxy program is not installed on the machine.
    if (!ProxyPeer::program(ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy);
    FakeHttpServer fake;
    const std::string body = pattern(50'000);
    fake.on("GET", "/App.dmg", Reply::text(body));
    const std::string id = save_profile("http", proxy.port());

    auto done = download_and_install_update(
        app, {.url = fake.url("/App.dmg"), .proxy_choice = id, .sha256 = sha256_hex(body)}, options);
    ASSERT_TRUE(done) << done.error() << "\n" << proxy.output();
    const std::string label = "custom / http://127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(detail_messages("route_policy_start"), Words{"Using network route: " + label});
    ASSERT_EQ(fake.request_count(), 1u);
    // The fake sees a Via header added by the proxy, which shows the request went through the
    // profile's route.
    const auto via = fake.last_request()->header("Via");
    ASSERT_TRUE(via) << "the request did not pass the proxy";
    EXPECT_TRUE(contains(*via, "tinyproxy")) << *via;
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(contains(log_text(), "update install command started: candidates=1 selected_route=" + label));
}

TEST_F(UpdateCommandTest, FailedRoutesFallBackToDirectAndJoinTheirErrors) {
    FakeHttpServer fake;
    const std::string body = pattern(40'000);
    fake.on("GET", "/App.dmg", Reply::text(body));
    const std::string url = fake.url("/App.dmg");

    // A profile whose proxy refuses: every address fails, then the direct fallback delivers.
    const int dead = closed_port();
    auto done = download_and_install_update(
        app, {.url = url, .proxy_choice = save_profile("http", dead), .sha256 = sha256_hex(body)}, options);
    ASSERT_TRUE(done) << done.error();
    const std::string dead_label = "custom / http://127.0.0.1:" + std::to_string(dead);
    // A retry event appears only when a route ran its downloads and they all failed.
    EXPECT_EQ(detail_messages("route_policy_retry"),
              Words{"Download failed via " + dead_label + ". Retrying with direct fallback..."});
    EXPECT_EQ(detail_messages("route_policy_start"),
              (Words{"Using network route: " + dead_label, "Using network route: direct fallback"}));
    EXPECT_EQ(opened.size(), 1u);

    // A profile whose client cannot be built: no retry event, the fallback still runs.
    events.clear();
    const std::string missing = fake.url("/missing.dmg");
    // An ftp profile fails while its client is built, so there is no retry event. The direct
    // fallback still runs and gets a 404. Route errors are joined with " || ", and endpoint errors
    // within one route with " | ".
    done = download_and_install_update(app, {.url = missing, .proxy_choice = save_profile("ftp", 1)}, options);
    ASSERT_FALSE(done);
    EXPECT_TRUE(detail_messages("route_policy_retry").empty());
    const std::string prefix = "Update download failed on all endpoints: custom / ftp://127.0.0.1:1 => failed to "
                               "initialize client: error building client: ";
    EXPECT_TRUE(done.error().starts_with(prefix)) << done.error();
    EXPECT_TRUE(done.error().ends_with(" || direct fallback => " + missing +
                                       " => Download failed with HTTP 404 Not Found"))
        << done.error();
    EXPECT_TRUE(contains(log_text(), "update route client init failed: route=custom / ftp://127.0.0.1:1 error="));
    EXPECT_TRUE(contains(log_text(), "update download failed on all endpoints: custom / ftp://127.0.0.1:1 => "));

    // Plain http beyond loopback is never fetched; the answer says why.
    options.allow_loopback_http = false;
    fake.clear_requests();
    done = download_and_install_update(app, {.url = url, .proxy_choice = "__direct__"}, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Update download failed on all endpoints: direct => " + url + " => " + std::string(kHttpsOnlyText));
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(UpdateCommandTest, AddressesAreShownAndLoggedWithoutUserInformationOrQuery) {
    FakeHttpServer fake(FakeOptions{.https = true});
    options.allow_loopback_http = false;
    options.ca_file = fake.ca_file();
    const std::string body = pattern(30'000);
    fake.on("GET", "/good/App.dmg", Reply::text(body));
    auto secret = [&](std::string_view path) {
        return "https://ops:hunter2@" + fake.base_url().substr(8) + std::string(path) + "?X-Token=s3cr3t#frag";
    };
    const std::string good = secret("/good/App.dmg"), gone = secret("/gone/App.dmg");
    auto leaks = [](std::string_view text) {
        return contains(text, "hunter2") || contains(text, "ops:") || contains(text, "s3cr3t") ||
               contains(text, "X-Token") || contains(text, "frag");
    };

    // Every address fails: the answer, the events, the probe lines and the log.
    auto failed = download_and_install_update(
        app, {.url = gone, .candidate_urls = Words{secret("/gone/Other.dmg")}, .proxy_choice = "__direct__"}, options);
    ASSERT_FALSE(failed);
    // Each address in the answer keeps only the scheme, host, port and path.
    EXPECT_EQ(failed.error(), "Update download failed on all endpoints: direct => " + fake.url("/gone/App.dmg") +
                                  " => Download failed with HTTP 404 Not Found | " + fake.url("/gone/Other.dmg") +
                                  " => Download failed with HTTP 404 Not Found");
    // A saved download: its own log lines and events.
    auto saved = download_and_install_update(app, {.url = good, .sha256 = sha256_hex(body)}, options);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fake.request_count(), 5u);  // two probes, two transfers, one saved transfer: the secrets were sent

    for (const auto& e : events.events()) EXPECT_FALSE(leaks(e.payload.dump())) << e.payload.dump();
    EXPECT_FALSE(events.events().empty());
    ASSERT_EQ(printed.size(), 2u);
    for (const auto& line : printed) EXPECT_FALSE(leaks(line)) << line;
    const std::string logged = log_text();
    EXPECT_FALSE(leaks(logged)) << logged;
    // The "\n" shows that nothing follows the cleaned address on that log line.
    EXPECT_TRUE(contains(logged, "update download start: endpoint=" + fake.url("/good/App.dmg") + "\n"));
    EXPECT_TRUE(contains(logged, "update candidate succeeded: route=direct endpoint=" + fake.url("/good/App.dmg")));
    EXPECT_TRUE(contains(logged, "update route candidate order [direct]: [\"" + fake.url("/gone/App.dmg")));
}

TEST_F(UpdateCommandTest, RegisteredCommandsDecodeTheirArguments) {
    Dispatcher dispatcher(app);
    register_download_commands(dispatcher);
    // Blocks until the dispatcher answers, waiting at most ten seconds.
    auto call = [&](std::string_view name, nlohmann::json args) {
        std::promise<Answer> promise;
        auto answer = promise.get_future();
        dispatcher.dispatch(name, std::move(args), [&](Answer a) { promise.set_value(std::move(a)); });
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
        return answer.get();
    };

    // candidateUrls must decode as a list, so a string is refused before the command body runs.
    auto refused = call("download_and_install_update", {{"url", "https://m/a.dmg"}, {"candidateUrls", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `candidateUrls` for command `download_and_install_update`: "))
        << refused.error();
    auto missing = call("download_and_install_update", nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `url` for command `download_and_install_update`: command "
                               "download_and_install_update missing required key url");
    // Neither decode failure reached the download, so no event was emitted.
    EXPECT_TRUE(events.events().empty());

    // Null optional members decode as absent, so the blank url reaches the command's own check.
    auto empty = call("download_and_install_update", {{"url", " "}, {"candidateUrls", nullptr}, {"proxyChoice", nullptr}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No update download URL provided");

    auto canceled = call("cancel_update_download", nlohmann::json::object());
    ASSERT_TRUE(canceled);
    EXPECT_TRUE(canceled->is_null());
    // Cancel sets the global flag and emits cancel_requested even when no download is running.
    EXPECT_TRUE(UPDATE_DOWNLOAD_CANCELED.load());
    EXPECT_EQ(detail_messages("cancel_requested"), Words{"Cancel requested. Stopping download..."});
}

}  // namespace
}  // namespace ovt::shell
