// The channel test as the UI reaches it: through the program's --stdio-bridge.
#include "fixture.hpp"

#include <cstdlib>

#include "platform/process.hpp"
#include "store/init.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::notify_test {
namespace {

// The binary comes from OVT_TEST_BINARY_DIR, or from the current directory when that variable is
// unset.
std::filesystem::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return std::filesystem::path(dir ? dir : ".") / "orvanta-hub";
}

TEST(ProgramBridge, ServesTheChannelTest) {
    if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
    FakeHttpServer sink;
    sink.on("POST", "/hook", Reply::text("", 202));
    testing::TempDir dir;
    const auto store = dir / "data" / "com.orvanta.hub";
    std::filesystem::create_directories(store);
    // Replacing the permissions leaves the store directory readable and writable by its owner
    // only.
    std::filesystem::permissions(store, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    {
        // Keeps the program's local API on loopback and an ephemeral port.
        auto pool = db::init_db(store / "ovt_pro.db");
        // The block closes the pool before the child process opens the same database.
        ASSERT_TRUE(pool) << pool.error();
        ASSERT_TRUE(db::save_setting(*pool, "api_bind_host", "127.0.0.1"));
        ASSERT_TRUE(db::save_setting(*pool, "api_port", "0"));
    }
    auto env = platform::child_environment();
    // The child's data, home and log paths all point into the temp directory, and the data home
    // holds the store made above.
    env["XDG_DATA_HOME"] = (dir / "data").string();
    env["HOME"] = (dir / "home").string();
    env["OVT_LOG_PATH"] = (dir / "ovt.log").string();
    // The display variables are emptied so the child finds no graphical session.
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    // The proxy variables are removed so the test sends directly, and the stage below is
    // delivered.
    for (auto name : proxy_runtime::kProxyEnvVariables) env.erase(std::string(name));

    const nlohmann::json channel{{"id", "c9"},       {"name", "Hook"},           {"method", "custom"},
                                 {"config", nlohmann::json{{"url", sink.url("/hook")}}.dump()},
                                 {"is_active", true}};
    const nlohmann::json request{{"id", 1}, {"cmd", "test_notification_channel"}, {"args", {{"channel", channel}}}};
    platform::ProcessOptions options;
    options.environment = env;
    // One JSON request per line; the newline ends it.
    options.stdin_data = request.dump() + "\n";
    options.deadline = std::chrono::seconds(60);
    auto run = platform::run_process({program().string(), "--stdio-bridge"}, options);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;

    std::optional<nlohmann::json> answer;
    // Lines that are not JSON are skipped because parse is called without exceptions; the last
    // object with an "id" is taken as the reply.
    for (const auto& line : text::split(run->stdout_text, '\n')) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.contains("id")) answer = parsed;
    }
    ASSERT_TRUE(answer) << run->stdout_text;
    ASSERT_TRUE(answer->contains("ok")) << answer->dump();
    // A successful reply carries the diagnostics record under "ok".
    const auto& d = (*answer)["ok"];
    EXPECT_EQ(d["ok"], true) << d.dump();
    EXPECT_EQ(d["channel_method"], "custom");
    EXPECT_EQ(d["stage"], "delivered");
    EXPECT_EQ(d["http_status"], 202);
    EXPECT_EQ(d["message"], "Notification accepted by remote endpoint (HTTP 202).");
    EXPECT_TRUE(d["proxy_url_masked"].is_null());
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // Exactly 15 fields, so adding or dropping a field in the record changes what the UI receives
    // and fails here.
    EXPECT_EQ(keys.size(), 15u);
    // Two requests are expected: the origin probe and the payload.
    ASSERT_TRUE(sink.wait_for_requests(2));
    EXPECT_EQ(sink.last_request()->body, R"({"message":"🔔 Orvanta Hub: Test Notification Successful!"})");
}

}  // namespace
}  // namespace ovt::notify_test
