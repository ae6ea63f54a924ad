// The local API of the running program: build/orvanta-hub --headless with a
// data folder and a port of the test's own.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/cert.hpp"
#include "json/reader.hpp"
#include "platform/process.hpp"
#include "platform/secret_box.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "program-token-0123456789abcdef";
constexpr const char* kBearer = "Bearer program-token-0123456789abcdef";

fs::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return fs::path(dir ? dir : ".") / "orvanta-hub";
}

std::uint16_t free_port() {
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

// The program started headless over a data folder whose local API settings
// the test wrote first (sealed with the key file the program itself uses).
class RunningProgram {
public:
    RunningProgram(const fs::path& root, bool tls) : port_(free_port()) {
        const fs::path xdg = root / "xdg";
        data_ = xdg / "com.orvanta.hub";
        fs::create_directories(data_);
        fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(data_, fs::perms::owner_all, fs::perm_options::replace);
        platform::SecretBox::set_global_key_store(platform::KeyStore::key_file(data_ / "secret.key"));
        {
            auto pool = db::init_db(data_ / "ovt_pro.db");
            EXPECT_TRUE(pool) << pool.error();
            for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                     {"api_bind_host", "127.0.0.1"},
                     {"api_port", std::to_string(port_)},
                     {"api_tls_enabled", tls ? "1" : "0"},
                     {"api_access_token", kToken},
                     {std::string(api::kCertProbeSetting), "127.0.0.1:80"}})
                EXPECT_TRUE(db::save_setting(*pool, k, v));
        }
        platform::SecretBox::set_global_key_store(platform::KeyStore::in_memory());

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("HOME=") || v.starts_with("OVT_LOG_PATH=")) continue;
            env.emplace_back(v);
        }
        fs::create_directories(root / "home");
        env.push_back("XDG_DATA_HOME=" + xdg.string());
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("OVT_LOG_PATH=" + (root / "ovt.log").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program().string();
        std::string flag = "--headless";
        char* argv[] = {path.data(), flag.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, STDOUT_FILENO);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(devnull);
    }

    ~RunningProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until)
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            else std::this_thread::sleep_for(20ms);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

    // Waits (bounded) until GET /status answers through `get`.
    template <class Get>
    bool await_status(Get get) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (get()) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::uint16_t port() const { return port_; }
    const fs::path& data_dir() const { return data_; }

private:
    std::uint16_t port_;
    fs::path data_;
    pid_t pid_ = -1;
};

httplib::Client client(std::uint16_t port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    return c;
}

TEST(ProgramApi, HttpOnLoopback) {
    if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
    TempDir dir;
    RunningProgram p(dir.path(), false);
    auto c = client(p.port());
    ASSERT_TRUE(p.await_status([&] {
        auto r = c.Get("/status");
        return r && r->status == 200;
    })) << "the local API did not come up";

    auto status = c.Get("/status");
    auto doc = json::parse_strict(status->body);
    ASSERT_TRUE(doc) << status->body;
    EXPECT_EQ((*doc)["base_url"], "http://127.0.0.1:" + std::to_string(p.port()));
    EXPECT_EQ((*doc)["transport"], "http");

    const httplib::Headers auth{{"Authorization", kBearer}};
    auto openapi = c.Get("/v1/openapi.json", auth);
    ASSERT_TRUE(openapi);
    ASSERT_EQ(openapi->status, 200);
    auto spec = json::parse_strict(openapi->body);
    ASSERT_TRUE(spec);
    std::size_t operations = 0;
    for (const auto& [path, methods] : (*spec)["paths"].items()) operations += methods.size();
    EXPECT_EQ((*spec)["paths"].size(), 58u);
    EXPECT_EQ(operations, 65u);
    auto capabilities = c.Get("/v1/meta/capabilities", auth);
    ASSERT_TRUE(capabilities);
    auto groups = json::parse_strict(capabilities->body);
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)["groups"].size(), 16u);
    auto tools = c.Get("/v1/mcp/capabilities", auth);
    ASSERT_TRUE(tools);
    EXPECT_NE(tools->body.find(R"("route":"GET /v1/mcp/tools/settings")"), std::string::npos);

    // Envelopes and plain-text refusals of the running server.
    struct Case {
        std::string method, path, body, type;
        int status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"PATCH", "/v1/settings/network", R"({"api_port":0})", "application/json", 400,
         R"({"error":"api_port must be between 1 and 65535."})"},
        {"PATCH", "/v1/settings/general", R"({"currency":"ABCDEFGHI"})", "application/json", 400,
         R"({"error":"currency must be 1-8 characters."})"},
        {"GET", "/v1/nowhere", "", "", 404, ""},
        {"PATCH", "/v1/settings/general", R"({"currency":")" + std::string(70'000, 'x') + R"("})", "application/json",
         413, "Failed to buffer the request body: length limit exceeded"},
        {"PATCH", "/v1/settings/general", R"({"currency":"x"})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"PATCH", "/v1/settings/general", R"({"currency":7})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: currency: invalid type"},
    };
    for (const auto& k : cases) {
        auto r = k.method == "GET" ? c.Get(k.path, auth) : c.Patch(k.path, auth, k.body, k.type.c_str());
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path << " " << k.body.substr(0, 40);
        EXPECT_TRUE(r->body.starts_with(k.text)) << r->body;
    }

    // Settings round trip.
    auto patched = c.Patch("/v1/settings/general", auth, R"({"currency":" eur "})", "application/json");
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->body, R"({"api_timeout_seconds":10,"currency":"EUR","notification_trigger_mode":""})");

    // Cross-origin preflight needs no token.
    auto preflight = c.Options("/v1/scans", {{"Origin", "http://page.test"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 200);
    EXPECT_EQ(preflight->get_header_value("access-control-allow-origin"), "*");

    // 401 without or with a wrong token, then 429 at the limit; the token still passes.
    auto missing = c.Get("/v1/settings/general");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);
    for (int i = 1; i < 30; ++i) {
        auto r = c.Get("/v1/settings/general", {{"Authorization", "Bearer wrong"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 401) << i;
    }
    auto limited = c.Get("/v1/settings/general", {{"Authorization", "Bearer wrong"}});
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->body, R"({"error":"Too many authentication failures. Retry in about one minute."})");
    auto passes = c.Get("/v1/settings/general", auth);
    ASSERT_TRUE(passes);
    EXPECT_EQ(passes->status, 200);
}

TEST(ProgramApi, HttpsWithItsSelfSignedCertificate) {
    if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
    if (!platform::find_program("curl") || !platform::find_program("openssl")) GTEST_SKIP() << "curl and openssl needed";
    TempDir dir;
    RunningProgram p(dir.path(), true);
    const fs::path cert = p.data_dir() / "local-api-cert.pem";
    const std::string url = "https://127.0.0.1:" + std::to_string(p.port());
    const auto curl = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{"curl", "-sS", "--noproxy", "*", "--max-time", "5", "--cacert", cert.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return platform::run_process(argv);
    };
    ASSERT_TRUE(p.await_status([&] {
        if (!fs::exists(cert)) return false;
        auto r = curl({url + "/status"});
        return r && r->exit_code == 0;
    })) << "the local API did not come up over HTTPS";

    auto status = curl({url + "/status"});
    ASSERT_TRUE(status);
    auto doc = json::parse_strict(status->stdout_text);
    ASSERT_TRUE(doc) << status->stdout_text;
    EXPECT_EQ((*doc)["transport"], "https");
    EXPECT_EQ((*doc)["tls_enabled"], true);

    auto refused = curl({"-o", "/dev/null", "-w", "%{http_code}", url + "/v1/meta/error-model"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->stdout_text, "401");
    auto allowed = curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", std::string("Authorization: ") + kBearer,
                         url + "/v1/meta/error-model"});
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->stdout_text, "200");
    auto by_name = curl({"--resolve", "localhost:" + std::to_string(p.port()) + ":127.0.0.1",
                         "https://localhost:" + std::to_string(p.port()) + "/status"});
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->exit_code, 0) << by_name->stderr_text;

    auto sans = platform::run_process({"openssl", "x509", "-in", cert.string(), "-noout", "-ext", "subjectAltName"});
    ASSERT_TRUE(sans);
    EXPECT_NE(sans->stdout_text.find("IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, DNS:localhost"),
              std::string::npos)
        << sans->stdout_text;
}

}  // namespace
}  // namespace ovt::testing
