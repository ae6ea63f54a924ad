/*
 * Runs the local API server end to end. ServerTest creates a fresh database, saves a loopback
 * address in the certificate-probe setting and captures the server's console lines in a temporary
 * file; tests then reach the server with httplib, curl, openssl and raw sockets. They cover
 * address resolution, plain HTTP and HTTPS with the generated certificate, body and header limits,
 * the failed-token limit, startup failures that leave the server Down, prompt stop and rebinding,
 * and the transport itself: framing compared with Beast's output, brief handlers on the I/O thread
 * while slow ones hold the workers, deadlines, the connection cap and refusing large bodies
 * without reading them. TearDown stops the server before the console file is closed.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "api/cert.hpp"
#include "api/server.hpp"
#include "api/transport.hpp"
#include "api_fixture.hpp"
#include "fakes/raw_http.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "store/schedules.hpp"

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::LocalApiServer;

// A port that was free a moment ago.
std::uint16_t free_port() {
    // Binding to port 0 lets the system choose a port; getsockname reads the choice, then the
    // socket is closed so the server can bind the same number.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A listening socket that keeps a port busy.
struct BusyPort {
    // While this socket listens, a bind to the same address and port fails with "Address already
    // in use"; the destructor releases it.
    int fd = -1;
    std::uint16_t port = 0;
    BusyPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~BusyPort() { ::close(fd); }
};

// Reads the whole active log file, so a test can look for lines the server logged.
std::string log_text() { return read_file(log::active_log_path()); }

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_dir());
        // The database exists before the server starts, so the probe setting can be stored in it.
        auto pool = db::init_db(db_path());
        ASSERT_TRUE(pool) << pool.error();
        // The certificate step keeps its route probe on loopback.
        ASSERT_TRUE(db::save_setting(*pool, api::kCertProbeSetting, "127.0.0.1:80"));
        // The console lines go to this temporary file, which console_text reads back.
        console = std::tmpfile();
    }
    void TearDown() override {
        // The server holds the console handle, so it is stopped before the file is closed.
        server.stop();
        if (console) std::fclose(console);
    }

    fs::path data_dir() const { return dir / "data"; }
    fs::path db_path() const { return data_dir() / "ovt_pro.db"; }

    LocalApiServer::Phase start(std::string host, std::uint16_t port, bool tls, api::ApiServerOptions options = {}) {
        // The fixture's console replaces whatever console the caller set in options.
        options.console = console;
        server = api::start_api_server(api::AppHandle(db_path(), "3.1.0"), std::move(host), kToken, data_dir(), port,
                                       true, tls, std::move(options));
        // Blocks for up to 20 s until startup settles, then returns the phase reached.
        return server.wait_until_settled(20s);
    }

    std::string console_text() const {
        // Flush first so buffered lines are in the file, then read everything from the start.
        std::fflush(console);
        std::rewind(console);
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, console)) > 0) out.append(buf, n);
        return out;
    }

    httplib::Client client() const {
        // Connects to the bound port, with 5 s to connect and 10 s to read.
        httplib::Client c("127.0.0.1", server.bound_port());
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        return c;
    }

    TempDir dir;
    std::FILE* console = nullptr;
    LocalApiServer server;
};

TEST(ResolveAddress, LiteralsAndNames) {
    struct Case {
        std::string host;
        std::string shown;
    };
    // Surrounding spaces are trimmed and brackets are optional on input; IPv6 addresses are always
    // shown in brackets.
    for (const auto& c : std::vector<Case>{{"127.0.0.1", "127.0.0.1:9123"},
                                           {"  127.0.0.1 ", "127.0.0.1:9123"},
                                           {"0.0.0.0", "0.0.0.0:9123"},
                                           {"[::1]", "[::1]:9123"},
                                           {"::1", "[::1]:9123"},
                                           {"::", "[::]:9123"}}) {
        auto a = api::resolve_api_socket_addr(c.host, 9123);
        ASSERT_TRUE(a) << c.host << ": " << a.error();
        EXPECT_EQ(a->to_string(), c.shown) << c.host;
    }
    // A name goes to the system resolver and the first answer is taken.
    addrinfo hints{};
    // The expected address is the first numeric answer the system resolver gives for localhost, so
    // the test follows this machine's resolver order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", "9123", &hints, &found), 0);
    char expected[NI_MAXHOST];
    ::getnameinfo(found->ai_addr, found->ai_addrlen, expected, sizeof expected, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    auto local = api::resolve_api_socket_addr("localhost", 9123);
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(local->ip, expected);

    // An empty label fails inside the resolver without asking any server.
    auto bad = api::resolve_api_socket_addr("a..b", 9123);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("failed to resolve local api address a..b:9123: ")) << bad.error();
}

TEST_F(ServerTest, ServesHttpOnLoopback) {
    const std::uint16_t port = free_port();
    ASSERT_EQ(start("127.0.0.1", port, false), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    EXPECT_EQ(server.bound_port(), port);
    const std::string shown = fmt::format("127.0.0.1:{}", port);
    // The console gets exactly two lines: the bind attempt and the ready line.
    EXPECT_EQ(console_text(), fmt::format("🚀 Local API Server attempting to bind to http://{}\n"
                                          "🚀 Local API Server ready at http://{}\n",
                                          shown, shown));
    const std::string log = log_text();
    EXPECT_NE(log.find(fmt::format("local api attempting bind http://{} (tls_enabled=false)", shown)), std::string::npos);
    EXPECT_NE(log.find(fmt::format("local api ready at http://{}", shown)), std::string::npos);
    // Starting the server creates the api-reports directory under the data directory.
    EXPECT_TRUE(fs::is_directory(data_dir() / "api-reports"));

    auto c = client();
    auto status = c.Get("/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(status->get_header_value("access-control-allow-origin"), "*");
    auto doc = json::parse_strict(status->body);
    ASSERT_TRUE(doc) << status->body;
    // base_url is built from the bound address and scheme.
    EXPECT_EQ((*doc)["base_url"], fmt::format("http://127.0.0.1:{}", port));

    auto head = c.Head("/status");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // HEAD gets the GET status with an empty body.
    EXPECT_TRUE(head->body.empty());

    auto refused = c.Get("/v1/settings/general");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body,
              R"({"error":"Missing or invalid bearer token. Use `Authorization: Bearer <api_access_token>`."})");

    auto settings = c.Get("/v1/settings/general", {{"Authorization", kBearer}});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->status, 200);
    // These are the general settings of a fresh database.
    EXPECT_EQ(settings->body, R"({"api_timeout_seconds":10,"currency":"USD","notification_trigger_mode":""})");

    auto preflight = c.Options("/v1/scans", {{"Origin", "http://page.test"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 200);
    EXPECT_TRUE(preflight->body.empty());
    EXPECT_EQ(preflight->get_header_value("access-control-allow-methods"), "*");
}

TEST_F(ServerTest, BracketedAndBareIpv6LoopbackBothListen) {
    for (const char* host : {"::1", "[::1]"}) {
        if (start(host, 0, false) != LocalApiServer::Phase::Serving) {
            GTEST_SKIP() << "no IPv6 loopback here: " << server.failure().value_or("");
        }
        // Both host spellings should listen on the same loopback address.
        httplib::Client c("::1", server.bound_port());
        c.set_connection_timeout(5);
        auto r = c.Get("/status");
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, 200);
        auto doc = json::parse_strict(r->body);
        ASSERT_TRUE(doc);
        EXPECT_EQ((*doc)["listen_host"], host);  // the bind host as configured
        // The failure record keys the peer by its IPv6 text.
        auto refused = c.Get("/v1/events/types");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        // Each pass starts its own server, so the previous one is stopped first.
        server.stop();
    }
}

TEST_F(ServerTest, BodiesOverTheWire) {
    ASSERT_EQ(start("127.0.0.1", 0, false), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    auto c = client();
    // Keep-alive sends every later request from c over one connection, which the last checks in
    // this test depend on.
    c.set_keep_alive(true);
    const httplib::Headers auth{{"Authorization", kBearer}};
    const std::string big = R"({"currency":")" + std::string(70'000, 'a') + R"("})";

    auto too_long = c.Patch("/v1/settings/general", auth, big, "application/json");
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 413);
    EXPECT_EQ(too_long->body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(too_long->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    // Without a token the answer is 401, even for an oversized body.
    auto unauthorised = c.Patch("/v1/settings/general", big, "application/json");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->status, 401);

    // The 27 bytes of JSON around the padding bring the body to exactly 65,536 bytes, and it is
    // accepted, so the limit includes that size.
    const std::string exact = R"({"currency":"gbp","pad":")" + std::string(65'536 - 27, ' ') + R"("})";
    ASSERT_EQ(exact.size(), 65'536u);
    auto at_limit = c.Patch("/v1/settings/general", auth, exact, "application/json");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200) << at_limit->body;

    struct Case {
        std::string body, type;
        int status;
        std::string starts;
    };
    for (const auto& k : std::vector<Case>{
             {R"({"currency":"x"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
             {R"({"currency":)", "application/json", 400, "Failed to parse the request body as JSON: "},
             {R"({"currency":7})", "application/json", 422, "Failed to deserialize the JSON body into the target type: "},
             {R"({"api_timeout_seconds":0})", "application/json", 400,
              R"({"error":"api_timeout_seconds must be between 1 and 600."})"},
         }) {
        auto r = c.Patch("/v1/settings/general", auth, k.body, k.type.c_str());
        ASSERT_TRUE(r) << k.body;
        EXPECT_EQ(r->status, k.status) << k.body;
        EXPECT_TRUE(r->body.starts_with(k.starts)) << r->body;
    }
    auto missing = c.Get("/v1/nowhere", auth);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(missing->body.empty());

    // Headers past the server's limit are refused before any layer runs.
    httplib::Headers heavy{{"Authorization", kBearer}};
    // Four 6,000-byte headers, about 24 KB, are refused, while a 12,000-byte header elsewhere is
    // accepted, so the header limit lies between the two.
    for (int i = 0; i < 4; ++i) heavy.emplace("X-Pad-" + std::to_string(i), std::string(6000, 'p'));
    // A separate client, so c's kept-alive connection is not involved.
    auto too_many = client().Get("/status", heavy);
    ASSERT_TRUE(too_many);
    EXPECT_EQ(too_many->status, 431);
    EXPECT_EQ(too_many->body, "Request header fields too large");
    EXPECT_EQ(too_many->get_header_value("access-control-allow-origin"), "*");
    EXPECT_EQ(too_many->get_header_value("access-control-expose-headers"), "*");

    // A refused request whose small body was never read leaves the connection usable.
    auto skipped = c.Post("/v1/settings/general", auth, R"({"currency":"x"})", "application/json");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, 405);
    // POST is not mounted on the settings path, so it is refused with 405 without its body being
    // read.
    EXPECT_EQ(skipped->get_header_value("Allow"), "GET,HEAD,PATCH");
    auto next = c.Get("/status");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, FailureLimitOverTheWire) {
    ASSERT_EQ(start("127.0.0.1", 0, false), LocalApiServer::Phase::Serving);
    auto c = client();
    // Thirty requests with a wrong token, each answered 401.
    for (int i = 0; i < 30; ++i) {
        auto r = c.Get("/v1/meta/error-model", {{"Authorization", "Bearer nope"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 401) << i;
    }
    auto limited = c.Get("/v1/meta/error-model");
    ASSERT_TRUE(limited);
    // After those failures, a request from the same peer without a token gets 429 instead of 401.
    EXPECT_EQ(limited->status, 429);
    auto passes = c.Get("/v1/meta/error-model", {{"Authorization", kBearer}});
    ASSERT_TRUE(passes);
    // A valid token still passes while the limit is in force.
    EXPECT_EQ(passes->status, 200);
}

TEST_F(ServerTest, PortInUseLeavesTheApiDown) {
    BusyPort busy;
    // A stored schedule due now whose scan request fails its check: the
    // scheduler records the refusal without running a scan.
    ApiSchedule due;
    due.id = "s1";
    due.name = "due";
    due.enabled = true;
    due.next_run_at = 1;
    // "caf" followed by a two-byte UTF-8 character, which the scan request check refuses as
    // non-ASCII.
    due.scan.aws_profile = "caf\xc3\xa9";
    {
        auto pool = db::init_db(db_path());
        ASSERT_TRUE(pool);
        ASSERT_TRUE(db::save_api_schedules(*pool, {due}));
    }
    api::ApiServerOptions options;
    // A 50 ms scheduler period lets the due schedule run within the polling window below.
    options.scheduler_period = 50ms;
    ::testing::internal::CaptureStderr();
    // With plain HTTP the bind failure is known before startup settles, so the phase is Down.
    EXPECT_EQ(start("127.0.0.1", busy.port, false, options), LocalApiServer::Phase::Down);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string why = fmt::format("failed to bind api server to 127.0.0.1:{}", busy.port);
    EXPECT_EQ(server.failure(), why);
    EXPECT_NE(err.find("❌ " + why + "\n"), std::string::npos) << err;
    EXPECT_NE(log_text().find(why), std::string::npos);
    // The scheduler starts whatever happens to the server.
    std::optional<ApiSchedule> ran;
    // Polls every 25 ms, up to 200 times (about 5 s), reopening the database to read what the
    // scheduler stored.
    for (int i = 0; i < 200 && !ran; ++i) {
        auto pool = db::init_db(db_path());
        ASSERT_TRUE(pool);
        auto stored = db::load_api_schedules(*pool);
        ASSERT_TRUE(stored && stored->size() == 1u);
        // The run is stored twice: when taken, then with its outcome.
        if (stored->front().last_run_at && stored->front().last_error) ran = stored->front();
        else std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->last_error, "aws_profile contains unsupported characters; use plain ASCII text");
    // The refused run also leaves the schedule disabled.
    EXPECT_FALSE(ran->enabled);
    server.stop();

    // With TLS the cause is named, after the ready line.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start("127.0.0.1", busy.port, true), LocalApiServer::Phase::Down);
    const std::string tls_err = ::testing::internal::GetCapturedStderr();
    // This message includes the system's error text, which the plain-HTTP message above does not.
    const std::string tls_why = fmt::format("failed to bind 127.0.0.1:{}: Address already in use", busy.port);
    EXPECT_EQ(server.failure(), "local api tls server exited with error: " + tls_why);
    EXPECT_NE(tls_err.find("❌ Local API TLS server failed: " + tls_why), std::string::npos) << tls_err;
    EXPECT_NE(console_text().find(fmt::format("🚀 Local API Server ready at https://127.0.0.1:{}", busy.port)),
              std::string::npos);
}

TEST_F(ServerTest, UnresolvableHostLeavesTheApiDown) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start("a..b", 9123, false), LocalApiServer::Phase::Down);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto failure = server.failure().value_or("");
    // The server failure adds its own prefix in front of the resolver's message; stderr shows the
    // resolver's message alone.
    EXPECT_TRUE(failure.starts_with("failed to resolve local api socket address: failed to resolve local api address "
                                    "a..b:9123: "))
        << failure;
    EXPECT_TRUE(err.starts_with("❌ failed to resolve local api address a..b:9123: ")) << err;
}

TEST_F(ServerTest, CertificateThatCannotBeMadeLeavesTheApiDown) {
    // A directory placed where the certificate file should be written makes the write fail.
    fs::create_directories(data_dir() / "local-api-cert.pem" / "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start("127.0.0.1", 0, true), LocalApiServer::Phase::Down);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.failure().value_or("").starts_with("failed to prepare local api self-signed cert: failed to write "))
        << server.failure().value_or("");
    EXPECT_NE(err.find("❌ Failed to prepare local api self-signed cert: failed to write "), std::string::npos);
    // Never a fallback to plain HTTP.
    EXPECT_EQ(console_text().find("ready at http://"), std::string::npos);
}

TEST_F(ServerTest, StopsPromptlyAndThePortCanBeTakenAgain) {
    const std::uint16_t port = free_port();
    ASSERT_EQ(start("127.0.0.1", port, false), LocalApiServer::Phase::Serving);
    {
        auto c = client();
        ASSERT_TRUE(c.Get("/status"));
    }
    const auto before = std::chrono::steady_clock::now();
    // wait() runs on another thread so that stop() can be called here while it blocks.
    auto waiter = std::async(std::launch::async, [this] { server.wait(); });
    server.stop();
    // wait must return within 5 s of stop, and the server must end Down.
    EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
    EXPECT_EQ(server.phase(), LocalApiServer::Phase::Down);
    // The same port can be bound again right away.
    ASSERT_EQ(start("127.0.0.1", port, false), LocalApiServer::Phase::Serving) << server.failure().value_or("");
}

// True when the program is found by platform::find_program.
bool have(const char* program) { return platform::find_program(program).has_value(); }

TEST_F(ServerTest, HttpsWithTheGeneratedCertificate) {
    if (!have("curl") || !have("openssl")) GTEST_SKIP() << "curl and openssl are needed";
    const std::uint16_t port = free_port();
    ASSERT_EQ(start("127.0.0.1", port, true), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    const fs::path cert = data_dir() / "local-api-cert.pem";
    const fs::path key = data_dir() / "local-api-key.pem";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The private key file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(log_text().find(fmt::format("local api ready at https://127.0.0.1:{} with cert={}", port, cert.string())),
              std::string::npos);

    const std::string url = fmt::format("https://127.0.0.1:{}/status", port);
    // --noproxy "*" keeps any proxy settings in the environment away from loopback; --cacert makes
    // curl trust only the generated certificate.
    auto ok = platform::run_process({"curl", "-sS", "--noproxy", "*", "--cacert", cert.string(), url});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->exit_code, 0) << ok->stderr_text;
    auto doc = json::parse_strict(ok->stdout_text);
    ASSERT_TRUE(doc) << ok->stdout_text;
    // Over TLS, /status reports the https transport, the self-signed flag and an https base_url.
    EXPECT_EQ((*doc)["transport"], "https");
    EXPECT_EQ((*doc)["self_signed_tls"], true);
    EXPECT_EQ((*doc)["base_url"], fmt::format("https://127.0.0.1:{}", port));

    // The name localhost is covered too.
    auto by_name = platform::run_process({"curl", "-sS", "--noproxy", "*", "--cacert", cert.string(), "--resolve",
                                          fmt::format("localhost:{}:127.0.0.1", port),
                                          fmt::format("https://localhost:{}/status", port)});
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->exit_code, 0) << by_name->stderr_text;

    // Without trusting the certificate the client refuses it.
    auto untrusted = platform::run_process({"curl", "-sS", "--noproxy", "*", url});
    ASSERT_TRUE(untrusted);
    EXPECT_NE(untrusted->exit_code, 0);

    auto token = platform::run_process({"curl", "-sS", "--noproxy", "*", "--cacert", cert.string(), "-o", "/dev/null",
                                        "-w", "%{http_code}", fmt::format("https://127.0.0.1:{}/v1/events/types", port)});
    ASSERT_TRUE(token);
    EXPECT_EQ(token->stdout_text, "401");

    auto sans = platform::run_process({"openssl", "x509", "-in", cert.string(), "-noout", "-ext", "subjectAltName"});
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->exit_code, 0) << sans->stderr_text;
    EXPECT_NE(sans->stdout_text.find("IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, DNS:localhost"),
              std::string::npos)
        << sans->stdout_text;

    // The server presents exactly the file's certificate.
    auto served = platform::run_process({"openssl", "s_client", "-connect", fmt::format("127.0.0.1:{}", port),
                                         "-servername", "localhost"},
                                        platform::ProcessOptions{.stdin_data = std::string()});
    ASSERT_TRUE(served);
    auto served_fp = platform::run_process({"openssl", "x509", "-noout", "-fingerprint", "-sha256"},
                                           platform::ProcessOptions{.stdin_data = served->stdout_text});
    auto file_fp = platform::run_process({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert.string()});
    ASSERT_TRUE(served_fp && file_fp);
    EXPECT_FALSE(file_fp->stdout_text.empty());
    // Matching SHA-256 fingerprints show that the served certificate is the one in the file.
    EXPECT_EQ(served_fp->stdout_text, file_fp->stdout_text);
}


// ---- the transport, spoken by hand ----

using fakes::RawConnection;

std::string get(std::string_view target, std::string_view extra = "") {
    // A minimal HTTP/1.1 GET with a Host header; extra must be whole header lines, each ending in
    // CRLF.
    return fmt::format("GET {} HTTP/1.1\r\nHost: t\r\n{}\r\n", target, extra);
}

// What Beast writes for the answer, as the transport once had it write.
std::string beast_framed(const api::ApiResponse& answer, unsigned version, bool head_only, bool keep) {
    namespace http = boost::beast::http;
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) res.insert(name, value);
    // 1xx, 204 and 304 answers get neither Content-Length nor body; a HEAD answer keeps
    // Content-Length but drops the body.
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless) res.content_length(answer.body.size());
    if (!head_only && !bodiless) res.body() = answer.body;
    // keep_alive lets Beast pick the Connection header that fits the HTTP version.
    res.keep_alive(keep);
    std::ostringstream out;
    out << res;
    return out.str();
}

TEST(TransportFraming, AnswersGoOutAsBeastFramesThem) {
    api::ApiResponse json = api::json_response(nlohmann::json{{"a", 1}});
    json.set_header("vary", "  origin, accept\t");
    json.set_header("access-control-allow-origin", "*");
    api::ApiResponse empty = api::empty_response(405);
    empty.set_header("Allow", "GET,HEAD");
    api::ApiResponse no_content = api::empty_response(204);
    no_content.set_header("X-Kept", "1");
    api::ApiResponse not_modified = api::plain_text_response(304, "ignored");
    api::ApiResponse odd = api::plain_text_response(599, "odd");
    api::ApiResponse blank = api::plain_text_response(200, "x");
    blank.set_header("X-Blank", " ");
    // Six answers, each tried in two versions, with and without HEAD, and with and without
    // keep-alive: 48 frames, each compared byte for byte. The set includes padded and blank header
    // values, a 599 status and a 304 that carries a body.
    for (const api::ApiResponse* answer : {&json, &empty, &no_content, &not_modified, &odd, &blank})
        for (const unsigned version : {10u, 11u})
            for (const bool head_only : {false, true})
                for (const bool keep : {false, true}) {
                    SCOPED_TRACE(fmt::format("{} HTTP/{} head_only={} keep={}", answer->status, version, head_only,
                                             keep));
                    EXPECT_EQ(api::wire_answer(*answer, version, head_only, keep),
                              beast_framed(*answer, version, head_only, keep));
                }
}

// Brief handlers run on the I/O thread that read the request; the others on
// the workers, so a handler that blocks holds neither the I/O thread nor the
// brief answers, even when every worker is taken.
TEST(TransportWork, BlockingHandlersLeaveTheIoThreadFree) {
    TempDir dir;
    api::Router router(make_state(dir / "x.db"));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    std::promise<void> first_in;
    std::atomic<std::thread::id> slow_thread{}, quick_thread{};
    router.add(api::Method::Get, "/slow", [&](api::RouteContext&) {
        slow_thread = std::this_thread::get_id();
        if (++blocked == 1) first_in.set_value();
        released.wait();
        return api::plain_text_response(200, "slow");
    });
    router.add(
        api::Method::Get, "/quick",
        [&](api::RouteContext&) {
            quick_thread = std::this_thread::get_id();
            return api::plain_text_response(200, "quick");
        },
        api::RouteCost::Brief);

    api::ApiServerOptions options;
    // One I/O thread and one worker, so a single slow request fills the worker pool.
    options.io_threads = 1;
    options.worker_threads = 1;
    api::ApiTransport transport(router, options);
    // Port 0 lets the system choose; bind returns the port it got.
    const auto port = transport.bind({"127.0.0.1", 0});
    ASSERT_TRUE(port) << port.error();
    // run blocks on this thread, so io.get_id() identifies the I/O thread.
    std::thread io([&] { transport.run(); });
    const std::string auth = fmt::format("Authorization: {}\r\n", kBearer);

    // One slow request takes the only worker, a second one waits for it.
    RawConnection first(*port), second(*port);
    ASSERT_TRUE(first.send(get("/slow", auth)));
    // Waiting until the first handler is inside ensures the second request queues behind it and
    // does not take the worker first.
    ASSERT_EQ(first_in.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(second.send(get("/slow", auth)));

    RawConnection quick(*port);
    ASSERT_TRUE(quick.send(get("/quick", auth)));
    auto answer = quick.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "quick");
    // The brief handler ran on the I/O thread while the only worker was blocked.
    EXPECT_EQ(quick_thread.load(), io.get_id());
    // The router's own refusal is brief too.
    ASSERT_TRUE(quick.send(get("/nowhere", auth)));
    answer = quick.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);

    // Releasing lets the first slow request finish; the second then takes the freed worker.
    release.set_value();
    for (RawConnection* conn : {&first, &second}) {
        auto slow = conn->read_answer(10s);
        ASSERT_TRUE(slow);
        EXPECT_EQ(slow->body, "slow");
    }
    EXPECT_EQ(blocked, 2);
    // The slow handler ran off the I/O thread.
    EXPECT_NE(slow_thread.load(), io.get_id());
    transport.stop();
    io.join();
}

TEST_F(ServerTest, EveryMethodAndTargetFormReachesTheRouter) {
    ASSERT_EQ(start("127.0.0.1", 0, false), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    const std::uint16_t port = server.bound_port();
    const std::string auth = fmt::format("Authorization: {}\r\n", kBearer);
    struct Case {
        std::string request;
        int status;
        std::string allow;  // expected Allow header, when any
        std::string body_starts;
    };
    const std::vector<Case> cases = {
        {"TRACE /status HTTP/1.1\r\nHost: t\r\n\r\n", 405, "GET,HEAD", ""},
        {"BREW /v1/settings/general HTTP/1.1\r\nHost: t\r\n\r\n", 401, "", R"({"error":"Missing or invalid)"},
        {"BREW /v1/settings/general HTTP/1.1\r\nHost: t\r\n" + auth + "\r\n", 405, "GET,HEAD,PATCH", ""},
        {get(fmt::format("http://127.0.0.1:{}/status", port)), 200, "", R"({")"},
        {get(fmt::format("HTTP://127.0.0.1:{}/v1/settings/general?x=1", port), auth), 200, "",
         R"({"api_timeout_seconds":10)"},
        {get("http://elsewhere.test/v1/nowhere"), 401, "", R"({"error":)"},
        {get("http://elsewhere.test", auth), 404, "", ""},
    };
    for (const auto& c : cases) {
        RawConnection conn(port);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(c.request));
        auto answer = conn.read_answer(5s);
        ASSERT_TRUE(answer) << c.request;
        EXPECT_EQ(answer->status, c.status) << c.request;
        EXPECT_EQ(answer->header("access-control-allow-origin"), "*") << c.request;
        // Every answer, refusals included, carries a Vary header.
        EXPECT_EQ(answer->header("vary").has_value(), true) << c.request;
        if (!c.allow.empty()) {
            EXPECT_EQ(answer->header("Allow"), c.allow) << c.request;
        }
        EXPECT_TRUE(answer->body.starts_with(c.body_starts)) << c.request << answer->body;
        // Still open for the next request.
        ASSERT_TRUE(conn.send(get("/status")));
        auto next = conn.read_answer(5s);
        ASSERT_TRUE(next) << c.request;
        EXPECT_EQ(next->status, 200);
    }

    // A head the parser cannot take: plain 400 with the cross-origin headers, then closed.
    RawConnection bad(port);
    // A header line without a colon cannot be parsed.
    ASSERT_TRUE(bad.send("GET /status HTTP/1.1\r\nNo colon here\r\n\r\n"));
    auto refused = bad.read_answer(5s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->header("access-control-allow-origin"), "*");
    EXPECT_EQ(refused->header("Connection"), "close");
    // The server closes the connection after answering a head it could not parse.
    EXPECT_TRUE(bad.closed_within(5s));
}

TEST_F(ServerTest, HeadsInPiecesAndHeadsOfManyReads) {
    ASSERT_EQ(start("127.0.0.1", 0, false), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    const std::uint16_t port = server.bound_port();

    // A head in three writes (apart, so they come as separate reads), with a
    // pipelined request right behind its end.
    RawConnection split(port);
    // The 20 ms pauses make each piece arrive as a separate read; the last piece carries the end
    // of the head and a second, pipelined request, which is answered second.
    ASSERT_TRUE(split.send("GET /sta"));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(split.send("tus HTTP/1.1\r\nHost: t\r\n"));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(split.send("\r\nGET /status HTTP/1.1\r\nHost: t\r\n\r\n"));
    for (int i = 0; i < 2; ++i) {
        auto answer = split.read_answer(5s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
    }

    // A head many times the size of one read, within the limit.
    RawConnection large(port);
    // A 12,000-byte header, many reads long, is accepted.
    ASSERT_TRUE(large.send(get("/status", fmt::format("X-Pad: {}\r\n", std::string(12'000, 'p')))));
    auto answer = large.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // A peer that ends in the middle of a head gets no answer.
    RawConnection gone(port);
    ASSERT_TRUE(gone.send("GET /status HTTP/1.1\r\nHo"));
    // Half-closing the write side after a partial head ends the request with no answer.
    ASSERT_EQ(::shutdown(gone.fd(), SHUT_WR), 0);
    EXPECT_FALSE(gone.read_answer(5s));
}

TEST_F(ServerTest, DeadlinesDropSlowAndIdleClients) {
    api::ApiServerOptions options;
    // 400 ms for the whole head and 400 ms of idle time between requests.
    options.head_timeout = 400ms;
    options.keep_alive_timeout = 400ms;
    ASSERT_EQ(start("127.0.0.1", 0, false, options), LocalApiServer::Phase::Serving);
    const std::uint16_t port = server.bound_port();

    // Bytes that keep coming do not extend the head deadline.
    RawConnection slow(port);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(slow.send("GET /status HTTP/1.1\r\n"));
    bool dropped = false;
    // A header line every 100 ms for up to 3 s; the connection must still close within 2 s of the
    // first byte, so new bytes do not reset the head deadline.
    for (int i = 0; i < 30 && !dropped; ++i) {
        (void)slow.send("X-Slow: 1\r\n");
        dropped = slow.closed_within(100ms);
    }
    EXPECT_TRUE(dropped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);

    // A silent connection is under the head deadline too.
    RawConnection silent(port);
    EXPECT_TRUE(silent.closed_within(3s));

    // Kept alive within the idle deadline, closed after it.
    RawConnection idle(port);
    ASSERT_TRUE(idle.send(get("/status")));
    ASSERT_TRUE(idle.read_answer(5s));
    // 150 ms of idle time, under the 400 ms limit, leaves the connection open for the second
    // request.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(idle.send(get("/status")));
    auto second = idle.read_answer(5s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // After the second answer, idle time past the deadline closes the connection.
    EXPECT_TRUE(idle.closed_within(3s));
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreRefused) {
    api::ApiServerOptions options;
    options.max_connections = 3;
    ASSERT_EQ(start("127.0.0.1", 0, false, options), LocalApiServer::Phase::Serving);
    const std::uint16_t port = server.bound_port();
    std::vector<RawConnection> held;
    // Each of the three held connections is served and stays open, filling the cap.
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(port);
        ASSERT_TRUE(held.back().send(get("/status")));
        ASSERT_TRUE(held.back().read_answer(5s)) << i;
    }
    RawConnection extra(port);
    // The fourth connection is still accepted at the TCP level, and the server sends the 503
    // without waiting for a request.
    ASSERT_TRUE(extra.connected());
    auto refused = extra.read_answer(5s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "Too many open connections; try again later.");
    EXPECT_EQ(refused->header("Connection"), "close");
    EXPECT_TRUE(extra.closed_within(5s));

    // A place freed is taken again.
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        RawConnection again(port);
        ASSERT_TRUE(again.send(get("/status")));
        auto answer = again.read_answer(5s);
        served = answer && answer->status == 200;
        if (!served) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerTest, LargeBodiesAreRefusedWithoutBeingRead) {
    ASSERT_EQ(start("127.0.0.1", 0, false), LocalApiServer::Phase::Serving);
    const std::uint16_t port = server.bound_port();
    const std::string patch = fmt::format(
        "PATCH /v1/settings/general HTTP/1.1\r\nHost: t\r\nAuthorization: {}\r\nContent-Type: application/json\r\n",
        kBearer);
    // A chunk frame: the size in hex, CRLF, the data, CRLF.
    const auto chunk = [](std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); };

    // Declared too long: answered from the head alone (no 100 Continue) and closed.
    {
        RawConnection c(port);
        // Content-Length of 1,000,000,000 with Expect: 100-continue gets the 413 straight away,
        // with no 100 first.
        ASSERT_TRUE(c.send(patch + "Expect: 100-continue\r\nContent-Length: 1000000000\r\n\r\n"));
        auto answer = c.read_answer(5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 413);
        EXPECT_EQ(answer->body, "Failed to buffer the request body: length limit exceeded");
        EXPECT_EQ(answer->header("Connection"), "close");
        EXPECT_TRUE(c.closed_within(5s));
    }
    // Whatever the method and the route.
    for (const char* method : {"GET", "HEAD", "OPTIONS", "DELETE"}) {
        RawConnection c(port);
        // 70,000 bytes declared on /status, over the limit, whatever the method.
        ASSERT_TRUE(c.send(fmt::format("{} /status HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n", method)));
        auto answer = c.read_answer(5s, std::string_view(method) == "HEAD");
        ASSERT_TRUE(answer) << method;
        EXPECT_EQ(answer->header("Connection"), "close") << method;
        EXPECT_TRUE(c.closed_within(5s)) << method;
    }
    // A chunked body growing past the limit.
    {
        RawConnection c(port);
        ASSERT_TRUE(c.send(patch + "Transfer-Encoding: chunked\r\n\r\n"));
        // 16 KiB chunks: four of them reach exactly 65,536 bytes, still within the limit, so the
        // fifth is the first to pass it. Each chunk is followed by a 100 ms read until the 413
        // arrives.
        const std::string piece(16 * 1024, 'a');
        bool answered = false;
        std::optional<fakes::RawAnswer> answer;
        for (int i = 0; i < 16 && !answered; ++i) {
            (void)c.send(chunk(piece));
            answer = c.read_answer(100ms);
            answered = answer.has_value();
        }
        ASSERT_TRUE(answered);
        EXPECT_EQ(answer->status, 413);
        EXPECT_TRUE(c.closed_within(5s));
    }
    // Within the limit, chunked and with 100 Continue, the connection is kept.
    {
        RawConnection c(port);
        // A body split across two chunks and ended by the zero-size chunk is read in full; the
        // answer shows the currency in upper case.
        ASSERT_TRUE(c.send(patch + "Transfer-Encoding: chunked\r\n\r\n" + chunk(R"({"currency":)") +
                           chunk(R"("chf"})") + "0\r\n\r\n"));
        auto answer = c.read_answer(5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_NE(answer->body.find(R"("currency":"CHF")"), std::string::npos) << answer->body;
        const std::string body = R"({"currency":"usd"})";
        // With Expect: 100-continue and a body within the limit, the server sends an interim 100
        // before the body is sent.
        ASSERT_TRUE(c.send(patch + fmt::format("Expect: 100-continue\r\nContent-Length: {}\r\n\r\n", body.size())));
        auto go_on = c.read_answer(5s);
        ASSERT_TRUE(go_on);
        EXPECT_EQ(go_on->status, 100);
        ASSERT_TRUE(c.send(body));
        auto saved = c.read_answer(5s);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, 200);
        // No Connection header on the final answer; the connection stays open.
        EXPECT_EQ(saved->header("Connection"), std::nullopt);
    }
}

TEST_F(ServerTest, RefusalsOverTls) {
    if (!have("curl")) GTEST_SKIP() << "curl is needed";
    api::ApiServerOptions options;
    // A cap of one connection, so a single held socket fills it.
    options.max_connections = 1;
    ASSERT_EQ(start("127.0.0.1", 0, true, options), LocalApiServer::Phase::Serving) << server.failure().value_or("");
    const fs::path cert = data_dir() / "local-api-cert.pem";
    const std::string url = fmt::format("https://127.0.0.1:{}", server.bound_port());
    const auto curl = [&](std::vector<std::string> extra, std::string input = {}) {
        std::vector<std::string> argv{"curl", "-sS", "--noproxy", "*", "--max-time", "10", "--cacert", cert.string(),
                                      "-o", "/dev/null", "-w", "%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return platform::run_process(argv, platform::ProcessOptions{.stdin_data = std::move(input)});
    };
    // A body over the limit: refused with the reader's answer, also over TLS.
    auto big = curl({"-X", "PATCH", "-H", std::string("Authorization: ") + kBearer, "-H",
                     "Content-Type: application/json", "--data-binary", "@-", url + "/v1/settings/general"},
                     std::string(70'000, 'x'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->stdout_text, "413") << big->stderr_text;
    // One connection held: the next one is refused after its handshake.
    RawConnection holder(server.bound_port());
    ASSERT_TRUE(holder.connected());
    // A plain TCP connection with no handshake takes the only place; the pause gives the server
    // time to count it.
    std::this_thread::sleep_for(100ms);
    auto refused = curl({url + "/status"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->stdout_text, "503") << refused->stderr_text;
}

}  // namespace
}  // namespace ovt::testing
