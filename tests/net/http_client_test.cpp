#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "env_guard.hpp"
#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace ovt::net {
namespace {

struct Item {
    std::string id;
};

}  // namespace
}  // namespace ovt::net

template <>
struct ovt::json::Record<ovt::net::Item> {
    static constexpr std::string_view name = "struct Item";
    static constexpr auto fields = std::tuple{json::field("id", &ovt::net::Item::id)};
};

namespace ovt::net {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::FakeOptions;
using fakes::RecordedRequest;
using fakes::Reply;
using Clock = std::chrono::steady_clock;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

using fakes::closed_port;

// A client that ignores whatever proxy variables the machine has.
HttpClient direct_client(ClientOptions options = {}) {
    options.proxy = ProxySetting::none();
    return HttpClient(std::move(options));
}

TEST(HttpClientMethods, EachMethodReachesTheServerWithItsBody) {
    FakeHttpServer fake;
    fake.set_fallback(Reply::text("reply-body", 201));
    const auto client = direct_client();
    const Method methods[] = {Method::Get, Method::Post, Method::Put, Method::Patch, Method::Head, Method::Delete};
    for (const Method m : methods) {
        fake.clear_requests();
        const bool with_body = m != Method::Get && m != Method::Head;
        auto request = client.request(m, fake.url("/things/1"));
        if (with_body) request.body("payload", "text/plain");
        auto r = request.send();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(r->body, m == Method::Head ? "" : "reply-body") << method_name(m);
        EXPECT_EQ(r->header("content-type"), "text/plain");
        ASSERT_EQ(fake.request_count(), 1u);
        const auto seen = *fake.last_request();
        EXPECT_EQ(seen.method, method_name(m));
        EXPECT_EQ(seen.path, "/things/1");
        EXPECT_EQ(seen.body, with_body ? "payload" : "") << method_name(m);
    }
}

TEST(HttpClientMethods, BodiesHeadersQueryAndRange) {
    FakeHttpServer fake;
    fake.set_fallback(Reply::text("0123456789abcdef"));
    const auto client = direct_client();

    ASSERT_TRUE(client.post(fake.url("/j")).json({{"a", 1}}).send());
    auto seen = *fake.last_request();
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");

    ASSERT_TRUE(client.post(fake.url("/f")).form({{"grant_type", "urn:x"}, {"k", "a b"}}).send());
    seen = *fake.last_request();
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "grant_type=urn%3Ax&k=a+b");

    // A raw body without a type goes without one; a PUT without a body says so.
    ASSERT_TRUE(client.post(fake.url("/raw")).body("bytes").send());
    EXPECT_FALSE(fake.last_request()->header("Content-Type"));
    ASSERT_TRUE(client.put(fake.url("/empty")).send());
    EXPECT_EQ(fake.last_request()->header("Content-Length"), "0");

    auto q = client.get(fake.url("/q?x=1")).query({{"name", "a/b c"}}).header("X-Custom", "v").send();
    ASSERT_TRUE(q);
    seen = *fake.last_request();
    EXPECT_EQ(seen.query, "x=1&name=a%2Fb%20c");
    EXPECT_EQ(seen.param("name"), "a/b c");
    EXPECT_EQ(seen.header("x-custom"), "v");
    EXPECT_EQ(q->url, fake.url("/q?x=1&name=a%2Fb%20c"));

    auto part = client.get(fake.url("/r")).range(2, 5).send();
    ASSERT_TRUE(part);
    EXPECT_EQ(fake.last_request()->header("Range"), "bytes=2-5");
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    auto tail = client.get(fake.url("/r")).range(10).send();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, "abcdef");
}

TEST(HttpClientMethods, AuthenticationHeaders) {
    FakeHttpServer fake;
    const auto client = direct_client();
    ASSERT_TRUE(client.get(fake.url("/")).bearer_auth("tok-1").send());
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer tok-1");
    ASSERT_TRUE(client.get(fake.url("/")).basic_auth("Aladdin", "open sesame").send());
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(HttpClientResponse, JsonDecodingAndStatusErrors) {
    FakeHttpServer fake;
    fake.on("GET", "/ok", Reply::json({{"k", "v"}}));
    fake.on("GET", "/html", Reply::text("<html>", 200, "text/html"));
    fake.on("GET", "/trailing", Reply::text("{} x"));
    fake.on("GET", "/cut", Reply::text("{\n\"a\": "));
    const auto client = direct_client();

    auto ok = client.get(fake.url("/ok")).send();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->json().value().at("k"), "v");
    EXPECT_TRUE(ok->error_for_status());

    const std::pair<std::string, std::string> bad[] = {
        {"/html", "error decoding response body: expected value at line 1 column 1"},
        {"/trailing", "error decoding response body: trailing characters at line 1 column 4"},
        {"/cut", "error decoding response body: EOF while parsing a value at line 2 column 6"},
    };
    for (const auto& [path, text] : bad) {
        auto r = client.get(fake.url(path)).send();
        ASSERT_TRUE(r);
        auto doc = r->json();
        ASSERT_FALSE(doc) << path;
        EXPECT_EQ(doc.error(), text);
    }

    auto typed = client.get(fake.url("/ok")).send()->read<Item>();
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), "error decoding response body: missing field `id` at line 1 column 9");
    fake.on("GET", "/item", Reply::json({{"id", "i-1"}, {"extra", true}}));
    EXPECT_EQ(client.get(fake.url("/item")).send()->read<Item>().value().id, "i-1");

    auto missing = client.get(fake.url("/nothing?token=abc")).send();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->error_for_status().error(),
              "HTTP status client error (404 Not Found) for url (" + fake.url("/nothing") + ")");
}

TEST(HttpClientFailures, RefusedConnectionNamesTheUrlWithoutItsQuery) {
    const int port = closed_port();
    auto r = direct_client().get("http://127.0.0.1:" + std::to_string(port) + "/path?key=secret").send();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                                      "/path): connection refused"))
        << r.error();
    EXPECT_FALSE(contains(r.error(), "secret"));
}

TEST(HttpClientFailures, SilentServerFailsWithinTheTimeout) {
    FakeHttpServer fake;
    fake.set_fallback(Reply::hang());
    const auto start = Clock::now();
    auto r = direct_client({.timeout = 300ms}).get(fake.url("/slow")).send();
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), "operation timed out")) << r.error();
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 3s);

    // The request's own timeout wins over the client's.
    const auto start2 = Clock::now();
    auto r2 = direct_client({.timeout = 60s}).get(fake.url("/slow")).timeout(200ms).send();
    ASSERT_FALSE(r2);
    EXPECT_LT(Clock::now() - start2, 3s);
}

TEST(HttpClientFailures, DelayedReplyWithinTheTimeoutArrives) {
    FakeHttpServer fake;
    Reply late = Reply::text("late");
    late.delay = 100ms;
    fake.set_fallback(late);
    auto r = direct_client({.timeout = 5s}).get(fake.url("/")).send();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "late");
}

TEST(HttpClientFailures, BodyCap) {
    FakeHttpServer fake;
    fake.set_fallback(Reply::text(std::string(1000, 'x')));
    auto exact = direct_client({.max_body_bytes = 1000}).get(fake.url("/big")).send();
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 1000u);
    auto over = direct_client({.max_body_bytes = 999}).get(fake.url("/big?sig=1")).send();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              "error reading response body for url (" + fake.url("/big") + "): the body exceeds the limit of 999 bytes");
    auto per_request = direct_client().get(fake.url("/big")).max_body_bytes(10).send();
    EXPECT_FALSE(per_request);
}

TEST(HttpClientFailures, ControlCharactersInHeadersAreRefusedBeforeSending) {
    FakeHttpServer fake;
    const auto client = direct_client();
    for (const std::string& value : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", "tab\tok\x01", std::string("nul\0", 4), "del\x7f"}) {
        auto plain = client.get(fake.url("/")).header("X-Value", value).send();
        ASSERT_FALSE(plain);
        EXPECT_TRUE(contains(plain.error(), "invalid value for header X-Value")) << plain.error();
        auto token = client.get(fake.url("/")).bearer_auth("s3cr3t-" + value).send();
        ASSERT_FALSE(token);
        EXPECT_FALSE(contains(token.error(), "s3cr3t")) << token.error();
    }
    EXPECT_FALSE(client.get(fake.url("/")).header("Bad Name", "v").send());
    EXPECT_EQ(fake.request_count(), 0u);
    // A tab is a legal part of a header value.
    ASSERT_TRUE(client.get(fake.url("/")).header("X-Value", "a\tb").send());
    EXPECT_EQ(fake.last_request()->header("X-Value"), "a\tb");
}

TEST(HttpClientFailures, InvalidUrlsAreRefused) {
    const auto client = direct_client();
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1/x", "not a url", "/relative", "http://"}) {
        auto r = client.get(url).send();
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().starts_with("error building request for url (")) << r.error();
    }
}

TEST(HttpClientSecrets, SensitiveValuesStayOutOfErrorsAndTheLog) {
    ovt::testing::TempDir dir;
    testing::EnvGuard env;
    const auto log_file = dir / "ovt.log";
    env.set("OVT_LOG_PATH", log_file.string());

    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/items?api_key=QUERYSECRET";
    const auto client = direct_client();
    auto r = client.get(url)
                 .bearer_auth("BEARERSECRET")
                 .sensitive_header("X-Auth-Token", "HEADERSECRET")
                 .header("X-Request-Id", "visible-id")
                 .send();
    ASSERT_FALSE(r);
    auto basic = client.get(url).basic_auth("user", "BASICSECRET").send();
    ASSERT_FALSE(basic);
    auto bad_proxy = HttpClient({.proxy = ProxySetting::via("http://proxyuser:PROXYSECRET@127.0.0.1:" +
                                                            std::to_string(closed_port()))})
                         .get(url)
                         .send();
    ASSERT_FALSE(bad_proxy);
    EXPECT_TRUE(contains(bad_proxy.error(), "could not connect to proxy http://127.0.0.1:")) << bad_proxy.error();

    const std::string log = ovt::testing::read_file(log_file);
    EXPECT_TRUE(contains(log, "error sending request for url (http://127.0.0.1:")) << log;
    for (const std::string& text : {r.error(), basic.error(), bad_proxy.error(), log}) {
        for (const char* secret : {"QUERYSECRET", "BEARERSECRET", "HEADERSECRET", "BASICSECRET", "PROXYSECRET",
                                   "dXNlcjpCQVNJQ1NFQ1JFVA", "proxyuser"})
            EXPECT_FALSE(contains(text, secret)) << secret << " in: " << text;
    }
}

TEST(HttpClientRedirects, SensitiveHeadersAreDroppedWhenLeavingTheOrigin) {
    FakeHttpServer origin;
    FakeHttpServer other;
    other.set_fallback(Reply::text("landed"));
    origin.on("GET", "/same", Reply::redirect("/final"));
    origin.on("GET", "/final", Reply::text("same-origin"));
    origin.on("GET", "/away", Reply::redirect("http://localhost:" + std::to_string(other.port()) + "/land"));
    const auto client = direct_client();
    auto send = [&](const std::string& path) {
        return client.get(origin.url(path))
            .bearer_auth("tok")
            .sensitive_header("X-Api-Key", "key")
            .header("Cookie", "c=1")
            .header("X-Plain", "p")
            .send();
    };

    auto same = send("/same");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->body, "same-origin");
    EXPECT_EQ(same->url, origin.url("/final"));
    auto kept = *origin.last_request();
    EXPECT_EQ(kept.header("Authorization"), "Bearer tok");
    EXPECT_EQ(kept.header("X-Api-Key"), "key");

    auto away = send("/away");
    ASSERT_TRUE(away) << away.error();
    EXPECT_EQ(away->body, "landed");
    ASSERT_EQ(other.request_count(), 1u);
    const auto landed = *other.last_request();
    EXPECT_EQ(landed.header("X-Plain"), "p");
    EXPECT_FALSE(landed.header("Authorization"));
    EXPECT_FALSE(landed.header("X-Api-Key"));
    EXPECT_FALSE(landed.header("Cookie"));
}

TEST(HttpClientRedirects, MethodRulesAndLimits) {
    FakeHttpServer fake;
    fake.on("POST", "/see-other", Reply::redirect("/result", 303));
    fake.on("POST", "/temporary", Reply::redirect("/result", 307));
    fake.on("GET", "/loop", Reply::redirect("/loop"));
    fake.set_fallback(Reply::text("done"));
    const auto client = direct_client();

    ASSERT_TRUE(client.post(fake.url("/see-other")).json({{"x", 1}}).send());
    auto seen = *fake.last_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.header("Content-Type"));

    ASSERT_TRUE(client.post(fake.url("/temporary")).json({{"x", 1}}).send());
    seen = *fake.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"({"x":1})");

    auto loop = client.get(fake.url("/loop")).send();
    ASSERT_FALSE(loop);
    EXPECT_TRUE(contains(loop.error(), "too many redirects (10)")) << loop.error();

    auto unfollowed = direct_client({.follow_redirects = false}).get(fake.url("/loop")).send();
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);
    EXPECT_EQ(unfollowed->header("location"), "/loop");
}

TEST(HttpClientTls, CaOverrideTrustsTheFakeCertificate) {
    FakeHttpServer fake(FakeOptions{.https = true});
    fake.set_fallback(Reply::text("secure"));
    auto trusted = direct_client({.ca_file = fake.ca_file()}).get(fake.url("/")).send();
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->body, "secure");
    auto by_name = direct_client({.ca_file = fake.ca_file()})
                       .get("https://localhost:" + std::to_string(fake.port()) + "/")
                       .send();
    EXPECT_TRUE(by_name) << by_name.error();

    auto untrusted = direct_client().get(fake.url("/")).send();
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(contains(untrusted.error(), "tls error")) << untrusted.error();
    EXPECT_TRUE(contains(untrusted.error(), "certificate")) << untrusted.error();
}

TEST(HttpClientTls, SslCertFileAndDirAreTrustedBesideTheSystemStore) {
    const auto c_rehash = platform::find_program("c_rehash");
    if (!c_rehash) GTEST_SKIP() << "c_rehash is not installed";
    FakeHttpServer by_file(FakeOptions{.https = true});
    FakeHttpServer by_dir(FakeOptions{.https = true, .common_name = "Company Root CA"});
    by_file.set_fallback(Reply::text("file"));
    by_dir.set_fallback(Reply::text("dir"));
    ovt::testing::TempDir dir;
    std::filesystem::create_directories(dir / "certs");
    std::filesystem::copy_file(by_dir.ca_file(), dir / "certs" / "company-ca.pem");
    auto hashed = platform::run_process(std::vector<std::string>{c_rehash->string(), (dir / "certs").string()});
    ASSERT_TRUE(hashed && hashed->exit_code == 0) << (hashed ? hashed->stderr_text : hashed.error());

    // Whether each server is trusted by a client built under the given variables.
    auto trusted = [&](std::optional<std::string> file, std::optional<std::string> dirs) {
        testing::EnvGuard env;
        if (file) env.set("SSL_CERT_FILE", *file); else env.unset("SSL_CERT_FILE");
        if (dirs) env.set("SSL_CERT_DIR", *dirs); else env.unset("SSL_CERT_DIR");
        const auto client = direct_client();
        std::vector<bool> out;
        for (const auto* fake : {&by_file, &by_dir}) {
            auto reply = client.get(fake->url("/")).send();
            if (!reply) {
                EXPECT_TRUE(contains(reply.error(), "certificate")) << reply.error();
            }
            out.push_back(reply && reply->ok());
        }
        return out;
    };
    using Trust = std::vector<bool>;
    const std::string file = by_file.ca_file().string();
    const std::string dirs = (dir / "missing").string() + ":" + (dir / "certs").string();
    EXPECT_EQ(trusted(std::nullopt, std::nullopt), (Trust{false, false}));
    EXPECT_EQ(trusted(file, std::nullopt), (Trust{true, false}));
    EXPECT_EQ(trusted(std::nullopt, dirs), (Trust{false, true}));
    EXPECT_EQ(trusted(file, dirs), (Trust{true, true}));
    // An unreadable file adds nothing and stops nothing.
    EXPECT_EQ(trusted((dir / "none.pem").string(), dirs), (Trust{false, true}));

    // The variables count as they were when the client was built.
    testing::EnvGuard env;
    env.set("SSL_CERT_FILE", file);
    const auto client = direct_client();
    env.unset("SSL_CERT_FILE");
    EXPECT_TRUE(client.get(by_file.url("/")).send());
}

TEST(HttpClientCancel, AbandonedCallStopsPromptly) {
    FakeHttpServer fake;
    fake.set_fallback(Reply::hang());
    std::atomic<bool> cancel{false};
    Clock::time_point canceled_at;
    std::thread canceller([&] {
        if (fake.wait_for_requests(1)) {
            canceled_at = Clock::now();
            cancel = true;
        }
    });
    auto r = direct_client({.timeout = 20s}).get(fake.url("/wait")).cancel_flag(&cancel).send();
    const auto returned_at = Clock::now();
    canceller.join();
    ASSERT_TRUE(cancel.load());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + fake.url("/wait") + "): request canceled");
    EXPECT_LT(returned_at - canceled_at, 1s);

    // A flag raised before the call stops it before anything is received.
    auto early = direct_client().get(fake.url("/wait")).cancel_flag(&cancel).send();
    EXPECT_FALSE(early);
}

TEST(HttpClientBuild, UnusableProxyFailsEveryCallBeforeSending) {
    auto built = HttpClient::build({.proxy = ProxySetting::via("ftp://h:1")});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "error building client: invalid proxy address: unsupported proxy scheme");

    FakeHttpServer fake;
    testing::EnvGuard env;
    env.set("HTTP_PROXY", "gopher://user:pw@h:1");
    const HttpClient client;
    auto r = client.get(fake.url("/")).send();
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), "in HTTP_PROXY")) << r.error();
    EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace ovt::net
