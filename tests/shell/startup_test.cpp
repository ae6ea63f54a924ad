/*
 * Tests the start-up path. Port parsing, token generation and data folder choice are checked as
 * plain functions. Then run_startup_task runs with its StartupServices replaced by recorders for
 * proxy calls, API launches and printed lines. That task opens the store, configures the proxy,
 * resolves and seeds API settings, starts the API server and records a launch event. run waits on
 * the returned future; launch polls, because the recorded launch may come later. The file ends
 * with the text taken from caught panic payloads.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "platform/secret_box.hpp"
#include "shell/panic.hpp"
#include "shell/startup.hpp"
#include "shell_fixture.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::testing {
namespace {

// An optional single plus and surrounding whitespace are accepted, and the range is 0 to 65535. A
// minus sign, overflow, trailing letters, a lone or doubled plus and inner spaces all give
// nullopt.
TEST(ApiPort, ParsesAnUnsigned16BitDecimal) {
    const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
        {"8080", 8080}, {"+8080", 8080}, {"8080 ", 8080}, {" 0 ", 0}, {"65535", 65535}, {"-1", std::nullopt},
        {"65536", std::nullopt}, {"80a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
        {"8 0", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(shell::parse_api_port(text), port) << text;
}

// A token is "ovt_" plus 32 lowercase hex digits, 4+32 = 36 characters. Two calls differ, and a
// new token passes the usability check.
TEST(AccessToken, NewTokensHaveTheShortNameAnd32HexDigits) {
    const std::string a = shell::new_access_token();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_TRUE(a.starts_with("ovt_"));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 4), std::string::npos) << a;
    EXPECT_NE(a, shell::new_access_token());
    EXPECT_TRUE(shell::is_usable_access_token(a));
}

// A path with a parent folder gives that folder. A bare file name gives a folder whose last
// component is app-data-fallback.
TEST(ApiDataDir, IsTheDatabaseFolderElseTheTemporaryFallback) {
    EXPECT_EQ(shell::api_data_dir_for("/data/app/ovt_pro.db"), "/data/app");
    EXPECT_EQ(shell::api_data_dir_for("ovt_pro.db").filename(), "app-data-fallback");
}

// pool opens a new connection through init_db on each call, so setting sees what the start-up task
// has committed.
class StartupTest : public ShellTest {
protected:
    db::Pool pool() {
        auto opened = db::init_db(db_path());
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }
    std::string setting(std::string_view key) { return db::get_setting(pool(), key).value(); }

    // Each recorder appends under mutex_, because the start-up task may call them from its own
    // threads while the test reads.
    shell::StartupServices services() {
        shell::StartupServices s;
        s.configure_proxy_env = [this](const std::string& mode, const std::string& url) {
            std::lock_guard lock(mutex_);
            proxy_calls_.emplace_back(mode, url);
        };
        s.start_api_server = [this](const shell::App&, const shell::ApiServerLaunch& launch) {
            std::lock_guard lock(mutex_);
            launches_.push_back(launch);
        };
        s.print = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            printed_.emplace_back(line);
        };
        s.print_error = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            errors_.emplace_back(line);
        };
        return s;
    }

    // Runs the start-up task and waits for its launch telemetry and API task.
    void run(shell::StartupServices s) {
        // The future tracks the launch event. It is invalid when start-up stops early, as with an
        // unopenable store, so only a valid one is waited on, for up to 20 s.
        auto telemetry = shell::run_startup_task(app_, db_path(), s);
        if (telemetry.valid()) {
            ASSERT_EQ(telemetry.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
    }
    void run() { run(services()); }

    // eventually polls for up to its default 10 s. The second check under the lock returns nullopt
    // if no launch came.
    std::optional<shell::ApiServerLaunch> launch() {
        eventually([&] {
            std::lock_guard lock(mutex_);
            return !launches_.empty();
        });
        std::lock_guard lock(mutex_);
        if (launches_.empty()) return std::nullopt;
        return launches_.front();
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> proxy_calls_;
    std::vector<shell::ApiServerLaunch> launches_;
    std::vector<std::string> printed_;
    std::vector<std::string> errors_;
};

TEST_F(StartupTest, AFreshStoreGetsItsApiSettingsSeeded) {
    run();
    EXPECT_EQ(setting("api_bind_host"), "0.0.0.0");
    EXPECT_EQ(setting("api_tls_enabled"), "1");
    EXPECT_EQ(setting("api_port"), "");
    const std::string token = setting("api_access_token");
    EXPECT_EQ(token.size(), 36u);
    EXPECT_TRUE(token.starts_with("ovt_"));

    const auto l = launch();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->bind_host, "0.0.0.0");
    EXPECT_EQ(l->port, 9123);
    EXPECT_TRUE(l->tls);
    EXPECT_EQ(l->access_token, token);
    EXPECT_EQ(l->data_dir, dir_.path());

    std::lock_guard lock(mutex_);
    EXPECT_EQ(printed_, (std::vector<std::string>{
                            "DEBUG: API Bind Host Setting: '0.0.0.0'", "DEBUG: API Port Setting: ''",
                            "DEBUG: API Transport: https(self-signed)", "DEBUG: API Access Token loaded (36 chars)",
                            "Data folder: " + dir_.path().string(), "Log file: " + log_.path().string(),
                            "API access token: the setting api_access_token in " + db_path().string() +
                                " (shown on the settings screen)"}));
    EXPECT_EQ(proxy_calls_, (std::vector<std::pair<std::string, std::string>>{{"none", ""}}));
    // The token itself is never logged.
    EXPECT_EQ(log_.text().find(token), std::string::npos);
}

// Stored values win and are not rewritten. The bind host keeps its spaces in the store but is
// trimmed for the launch. "+8080" parses to 8080, while the printed line shows the stored text.
// The 24-character token is kept. With no TLS switch stored, this run writes "0" and launches over
// plain http. The proxy mode is trimmed and lowercased to "custom" before the call.
TEST_F(StartupTest, StoredValuesAreUsedAndOnlyMissingOnesWritten) {
    {
        auto p = pool();
        ASSERT_TRUE(db::save_setting(p, "api_bind_host", " 127.0.0.1 "));
        ASSERT_TRUE(db::save_setting(p, "api_port", "+8080"));
        ASSERT_TRUE(db::save_setting(p, "api_access_token", std::string(24, 't')));
        ASSERT_TRUE(db::save_setting(p, "proxy_mode", " Custom "));
        ASSERT_TRUE(db::save_setting(p, "proxy_url", "http://proxy:3128"));
    }
    run();
    EXPECT_EQ(setting("api_bind_host"), " 127.0.0.1 ");
    EXPECT_EQ(setting("api_tls_enabled"), "0");
    EXPECT_EQ(setting("api_access_token"), std::string(24, 't'));
    const auto l = launch();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->bind_host, "127.0.0.1");
    EXPECT_EQ(l->port, 8080);
    EXPECT_FALSE(l->tls);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(printed_[1], "DEBUG: API Port Setting: '+8080'");
    EXPECT_EQ(printed_[2], "DEBUG: API Transport: http");
    EXPECT_EQ(proxy_calls_, (std::vector<std::pair<std::string, std::string>>{{"custom", "http://proxy:3128"}}));
    EXPECT_NE(log_.text().find("startup async proxy configured: mode=custom has_url=true"), std::string::npos);
}

// "yes" reads as on and "off" as off. A blank switch is treated as missing, so "1" is written and
// TLS is on. A token is kept when its trimmed length is 24 to 1024 with no inner space: 23 or 1025
// characters, or an inner space, means a fresh token is stored. A padded token stays padded in the
// store but is used trimmed.
TEST_F(StartupTest, TlsAndTokenRules) {
    struct Case {
        std::string tls_stored;
        std::string token_stored;
        bool tls;
        bool token_kept;
    };
    const Case cases[] = {
        {"yes", std::string(24, 'a'), true, true},
        {"off", std::string(1024, 'b'), false, true},
        {"  ", std::string(23, 'c'), true, false},
        {"1", std::string(1025, 'd'), true, false},
        {"0", "abcdefghijkl mnopqrstuvwxyz", false, false},
        {"0", "  " + std::string(30, 'e') + "  ", false, true},
    };
    for (const auto& c : cases) {
        {
            auto p = pool();
            ASSERT_TRUE(db::save_setting(p, "api_tls_enabled", c.tls_stored));
            ASSERT_TRUE(db::save_setting(p, "api_access_token", c.token_stored));
        }
        // resolve_api_settings writes back whatever it seeds, which is why the later setting reads
        // see the new values.
        const auto s = shell::resolve_api_settings(pool());
        EXPECT_EQ(s.tls, c.tls) << c.tls_stored;
        // A non-blank stored switch is never rewritten.
        EXPECT_EQ(setting("api_tls_enabled"), c.tls_stored == "  " ? "1" : c.tls_stored);
        if (c.token_kept) {
            EXPECT_EQ(s.access_token, text::trim(c.token_stored)) << c.token_stored.size();
            EXPECT_EQ(setting("api_access_token"), c.token_stored);
        } else {
            EXPECT_EQ(s.access_token.size(), 36u) << c.token_stored.size();
            EXPECT_EQ(setting("api_access_token"), s.access_token);
        }
    }
}

// A stored token sealed with a key that cannot be had is kept as it is: no
// new token is written over it, the API refuses every request, and start-up
// says so instead of "Token loaded".
TEST_F(StartupTest, AnUnreadableStoredTokenIsKeptAndToldNotReplaced) {
    {
        auto p = pool();
        ASSERT_TRUE(db::save_setting(p, "api_access_token", std::string(30, 't')));
    }
    // The raw SQLite read bypasses the settings layer, to see the stored form, which carries the
    // "enc:v1:" prefix.
    const std::string sealed = [&] {
        SQLite::Database raw(db_path().string(), SQLite::OPEN_READWRITE, 5000);
        return raw.execAndGet("SELECT value FROM settings WHERE key = 'api_access_token'").getString();
    }();
    ASSERT_TRUE(sealed.starts_with("enc:v1:"));
    platform::SecretBox::set_global_key_store(platform::KeyStore::in_memory());  // the old key is gone
    run();
    {
        SQLite::Database raw(db_path().string(), SQLite::OPEN_READWRITE, 5000);
        // The stored text is unchanged byte for byte, so start-up neither rewrote nor replaced the
        // token it could not open.
        EXPECT_EQ(raw.execAndGet("SELECT value FROM settings WHERE key = 'api_access_token'").getString(), sealed);
    }
    const auto l = launch();
    ASSERT_TRUE(l);
    // An unreadable token reaches the launch as an empty string.
    EXPECT_EQ(l->access_token, "");
    std::lock_guard lock(mutex_);
    ASSERT_EQ(printed_.size(), 7u);  // then the data folder, log file and token locations
    EXPECT_EQ(printed_[3],
              "DEBUG: API Access Token unreadable, kept as stored; the local API refuses every request until it can "
              "be read: The stored secret cannot be opened: it was changed, or it was sealed with another key.");
}

// "65536" is out of range, so the launch uses 9123. The printed line still quotes the stored text,
// while the log reports the effective port.
TEST_F(StartupTest, PortFallsBackTo9123AndThePrintedTextIsTheStoredOne) {
    ASSERT_TRUE(db::save_setting(pool(), "api_port", "65536"));
    run();
    const auto l = launch();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port, 9123);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(printed_[1], "DEBUG: API Port Setting: '65536'");
    EXPECT_NE(log_.text().find("api settings loaded: bind_host=0.0.0.0 port=9123 tls=true token_len=36"),
              std::string::npos);
}

// A bind host that is neither an IP address nor a host name keeps the API from starting. The
// message goes to the process's standard error with the program prefix and into the log. No launch
// is recorded, and the stored value stays.
TEST_F(StartupTest, AnUnusableStoredBindHostIsReportedAndTheApiNotStarted) {
    ASSERT_TRUE(db::save_setting(pool(), "api_bind_host", "127.0.0.1; rm -rf /"));
    ::testing::internal::CaptureStderr();
    run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "startup async api start failed: the stored api_bind_host \"127.0.0.1; rm -rf /\" is not "
                             "an IP address or a host name; the local API is not started until it is changed in the "
                             "settings";
    EXPECT_NE(err.find("orvanta-hub: " + said + "\n"), std::string::npos) << err;
    EXPECT_NE(log_.text().find(said), std::string::npos) << log_.text();
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(setting("api_bind_host"), "127.0.0.1; rm -rf /");  // left for the user to mend
}

// Each line is searched from where the previous one was found, so the log must hold them in this
// order. Prefixes ending in "elapsed_ms=" accept any number. The launch telemetry line may appear
// anywhere, and exactly one audit row with target app_launch is written.
TEST_F(StartupTest, LogLinesComeInTheirFixedOrder) {
    run();
    const std::string log = log_.text();
    std::size_t at = 0;
    for (const char* line : {"startup async init begin", "startup async db ready elapsed_ms=",
                             "startup async proxy configured: mode=none has_url=false elapsed_ms=",
                             "startup async api settings loaded: bind_host=0.0.0.0 port=9123 tls=true token_len=36 elapsed_ms=",
                             "startup async init complete total_elapsed_ms="}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    EXPECT_NE(log.find("startup telemetry app_launch completed elapsed_ms="), std::string::npos);
    const auto rows = db::get_audit_logs(pool(), std::nullopt, std::nullopt, -1, 0).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target, "app_launch");
}

// When init_db fails, the returned future is invalid and nothing further runs. The log holds
// "begin" and then "failed" with init_db's own error text, and no proxy, print or launch call
// happens.
TEST_F(StartupTest, AStoreThatCannotBeOpenedEndsTheTaskAndNothingElseRuns) {
    const fs::path unopenable = dir_ / "no-such-folder" / "ovt_pro.db";
    auto telemetry = shell::run_startup_task(app_, unopenable, services());
    EXPECT_FALSE(telemetry.valid());
    const std::string log = log_.text();
    const auto begin = log.find("startup async init begin");
    // A second init_db on the same path supplies the expected error text for comparison.
    const auto failed = log.find("startup async init failed: " + db::init_db(unopenable).error());
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_LT(begin, failed);
    for (const char* absent : {"db ready", "proxy configured", "api settings loaded", "init complete", "telemetry"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent;
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(proxy_calls_.empty());
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(launches_.empty());
    // One line on standard error names the file and the cause.
    ASSERT_EQ(errors_.size(), 1u);
    // The single error line names the path, gives the cause and SQLite's message, and says the
    // program runs without the store.
    EXPECT_EQ(errors_[0], "orvanta-hub: The store could not be opened (" + unopenable.string() +
                              "): its folder does not exist (unable to open database file). Running without it: "
                              "commands answer this error and the local API is not started.");
}

// An open BEGIN IMMEDIATE on another connection holds the write lock, so the launch-event insert
// blocks. With telemetry_limit at 50 ms the task logs a timeout marked ignored and no completion
// line, yet start-up still completes.
TEST_F(StartupTest, ASlowLaunchEventIsAbandonedAfterTheLimit) {
    (void)pool();
    // Another connection holds the write lock, so the telemetry insert waits.
    SQLite::Database blocker(db_path().string(), SQLite::OPEN_READWRITE);
    blocker.exec("BEGIN IMMEDIATE");
    auto s = services();
    s.telemetry_limit = std::chrono::milliseconds(50);
    auto telemetry = shell::run_startup_task(app_, db_path(), s);
    ASSERT_TRUE(telemetry.valid());
    ASSERT_EQ(telemetry.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The lock is released only after the future is ready, so the insert cannot sneak in before
    // the timeout.
    blocker.exec("ROLLBACK");
    const std::string log = log_.text();
    EXPECT_NE(log.find("startup telemetry app_launch timeout after 50ms (ignored)"), std::string::npos) << log;
    EXPECT_EQ(log.find("startup telemetry app_launch completed"), std::string::npos);
    EXPECT_NE(log.find("startup async init complete"), std::string::npos);
}

// run_setup takes the database path from the given callback, stores an AppState in this App and
// starts the task without waiting. The test therefore polls the log for completion before checking
// setup's own lines in order.
TEST_F(StartupTest, SetupManagesTheStateAndStartsTheTask) {
    shell::App app;
    const fs::path path = dir_ / "setup" / "ovt_pro.db";
    fs::create_directories(path.parent_path());
    shell::run_setup(app, services(), [&] { return path; });
    ASSERT_TRUE(app.state());
    EXPECT_EQ(app.state()->db_path, path);
    ASSERT_TRUE(eventually([&] { return log_.text().find("startup async init complete") != std::string::npos; }));
    ASSERT_TRUE(launch());
    const std::string log = log_.text();
    std::size_t at = 0;
    for (const std::string& line : {std::string("setup begin"), "setup path resolved: db_path=" + path.string() + " elapsed_ms=",
                                   std::string("setup app state managed elapsed_ms="),
                                   std::string("setup complete total_elapsed_ms=")}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // Wait for the launch event so no task outlives the test.
    ASSERT_TRUE(eventually([&] { return log_.text().find("startup telemetry app_launch") != std::string::npos; }));
}

// panic_payload_text gives what() for a std::exception, the text for a std::string or a string
// literal, and "unknown panic payload" for any other type. text_of throws by value inside try, so
// std::current_exception holds exactly that type; auto turns "static" into const char*.
TEST(Panic, PayloadTexts) {
    auto text_of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return shell::panic_payload_text(std::current_exception());
        }
    };
    EXPECT_EQ(text_of(std::runtime_error("bad")), "bad");
    EXPECT_EQ(text_of(std::string("owned")), "owned");
    EXPECT_EQ(text_of("static"), "static");
    EXPECT_EQ(text_of(7), "unknown panic payload");
    EXPECT_EQ(text_of(3.5), "unknown panic payload");
}

}  // namespace
}  // namespace ovt::testing
