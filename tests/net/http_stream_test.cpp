#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "support/temp_dir.hpp"

namespace ovt::net {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::Reply;
using Clock = std::chrono::steady_clock;

HttpClient direct_client() { return HttpClient({.proxy = ProxySetting::none()}); }

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(HttpClientStream, HeadComesFirstThenTheBodyInPieces) {
    FakeHttpServer fake;
    const std::string body = pattern(300'000);
    fake.on("GET", "/file", Reply::text(body, 200, "application/octet-stream"));
    std::vector<std::string> seen;  // "head:<status>" then one entry per piece
    std::string received;
    auto r = direct_client()
                 .get(fake.url("/file"))
                 .range(0, 199'999)
                 .stream({.on_head =
                              [&](const Response& head) {
                                  seen.push_back("head:" + std::to_string(head.status));
                                  EXPECT_EQ(head.header("Content-Length"), "200000");
                                  EXPECT_TRUE(head.body.empty());
                                  return true;
                              },
                          .on_chunk =
                              [&](std::string_view chunk) {
                                  seen.push_back("chunk");
                                  received.append(chunk);
                                  return true;
                              }})
                 .send();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 206);
    EXPECT_FALSE(r->stopped);
    EXPECT_TRUE(r->body.empty());
    ASSERT_GE(seen.size(), 3u);  // more than one piece for 200 kB
    EXPECT_EQ(seen.front(), "head:206");
    EXPECT_EQ(received, body.substr(0, 200'000));
}

TEST(HttpClientStream, CallbacksStopTheCallWithoutAnError) {
    FakeHttpServer fake;
    fake.on("GET", "/file", Reply::text(pattern(500'000)));
    fake.on("GET", "/hang", Reply::hang());
    fake.on("GET", "/missing", Reply::text("gone", 404));
    const auto log_before = testing::read_file(log::active_log_path());

    // Stopped from a piece: what arrived so far, no further piece.
    std::size_t bytes = 0;
    int pieces_after_stop = 0;
    auto early = direct_client()
                     .get(fake.url("/file"))
                     .stream({.on_chunk = [&](std::string_view chunk) {
                         if (bytes >= 1) ++pieces_after_stop;
                         bytes += chunk.size();
                         return false;
                     }})
                     .send();
    ASSERT_TRUE(early) << early.error();
    EXPECT_TRUE(early->stopped);
    EXPECT_EQ(early->status, 200);
    EXPECT_EQ(pieces_after_stop, 0);
    EXPECT_LT(bytes, 500'000u);

    // Stopped from the head: the body is never handed over.
    bool chunk_seen = false;
    auto refused = direct_client()
                       .get(fake.url("/missing"))
                       .stream({.on_head = [](const Response& head) { return head.ok(); },
                                .on_chunk = [&](std::string_view) { return chunk_seen = true; }})
                       .send();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->stopped);
    EXPECT_EQ(refused->status, 404);
    EXPECT_FALSE(chunk_seen);

    // Stopped from the tick while the server says nothing: promptly, before any head.
    const auto start = Clock::now();
    int ticks = 0;
    auto silent = direct_client()
                      .get(fake.url("/hang"))
                      .stream({.on_tick = [&] { return ++ticks < 5 || Clock::now() - start < 300ms; }})
                      .send();
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->stopped);
    EXPECT_EQ(silent->status, 0);
    EXPECT_LT(Clock::now() - start, 2s);

    // None of these is a failure in the log.
    EXPECT_EQ(testing::read_file(log::active_log_path()), log_before);
}

TEST(HttpClientStream, OnlyTheFinalReplyOfARedirectIsStreamed) {
    FakeHttpServer fake;
    fake.on("GET", "/old", Reply::redirect("/new"));
    fake.on("GET", "/new", Reply::text("final body"));
    std::vector<int> heads;
    std::string received;
    auto r = direct_client()
                 .get(fake.url("/old"))
                 .stream({.on_head =
                              [&](const Response& head) {
                                  heads.push_back(head.status);
                                  EXPECT_EQ(head.url, fake.url("/new"));
                                  return true;
                              },
                          .on_chunk =
                              [&](std::string_view chunk) {
                                  received.append(chunk);
                                  return true;
                              }})
                 .send();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_EQ(received, "final body");
}

TEST(HttpClientStream, StatusText) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(302), "302 Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace ovt::net
