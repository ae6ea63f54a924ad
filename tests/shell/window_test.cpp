// The desktop window under a virtual X display: the test program runs itself
// again under xvfb-run, and that inner run opens the real window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "json/reader.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/window.hpp"
#include "shell_fixture.hpp"

namespace fs = std::filesystem;

namespace ovt::testing {
namespace {

constexpr const char* kInnerFlag = "OVT_WINDOW_TEST_INNER";
constexpr const char* kShotVar = "OVT_WINDOW_TEST_SHOT";

struct Observed {
    std::string page;        // title, bridge state, number of commands
    std::string stylesheet;  // MIME type of a fetched asset
    std::string answer;      // a command answered through the bridge
    std::string rejection;   // an unknown command
    std::string event;       // an event dispatched into the page
    std::string storage;
    std::string kept_storage;  // local storage keys after a call with arguments
    std::string navigation;  // where the page is after trying to leave
    std::string shot_error = "no snapshot taken";
    std::vector<std::string> errors;
    std::thread emitter;
};

// Chains the page checks; each step runs when the previous one has answered.
void check_page(shell::App& app, shell::WindowControl& window, Observed& seen, const fs::path& shot) {
    auto record = [&seen](std::string& slot) {
        return [&seen, &slot](Result<std::string> r) {
            if (r) slot = *r;
            else seen.errors.push_back(r.error());
        };
    };
    window.run_script("return [document.title, document.body.dataset.bridge, ovt.commands.length];", [&, record](auto r) {
        record(seen.page)(std::move(r));
        window.run_script("return (await fetch(document.querySelector('link[rel=stylesheet]').href)).headers.get('content-type');", [&, record](auto r) {
            record(seen.stylesheet)(std::move(r));
            window.run_script("return await ovt.invoke('get_system_log_overview');", [&, record](auto r) {
                record(seen.answer)(std::move(r));
                window.run_script("try { await ovt.invoke('RUN_SCAN', {}); return 'resolved'; } catch (e) { return e; }",
                                  [&, record](auto r) {
                    record(seen.rejection)(std::move(r));
                    // Events are sent until the page has seen one.
                    auto stop = std::make_shared<std::atomic<bool>>(false);
                    seen.emitter = std::thread([&app, stop] {
                        for (int i = 0; i < 400 && !*stop; ++i) {
                            app.emit("scan-progress", {{"step", 3}, {"total", 7}});
                            std::this_thread::sleep_for(std::chrono::milliseconds(25));
                        }
                    });
                    window.run_script(
                        "return await new Promise((resolve) => { const off = ovt.listen('scan-progress', (p) => { off(); resolve(p); }); });",
                        [&, record, stop](auto r) {
                            *stop = true;
                            record(seen.event)(std::move(r));
                            window.run_script("localStorage.setItem('k', 'kept'); return localStorage.getItem('k');",
                                              [&, record](auto r) {
                                record(seen.storage)(std::move(r));
                                // A command called with a secret among its arguments leaves
                                // nothing of them in local storage.
                                window.run_script(
                                    "const put = (name, v) => { const i = document.querySelector(`input[name=${name}]`);"
                                    " i.value = v; i.dispatchEvent(new Event('input', {bubbles: true})); };"
                                    "document.querySelector('button[data-screen=accounts]').click();"
                                    "await new Promise((r) => setTimeout(r, 300));"
                                    "put('account-name', 'main'); put('credentials', 'ghp-SECRET-0123456789');"
                                    "document.querySelector('form[aria-label=\"Add an account\"] button[type=submit]').click();"
                                    "await new Promise((r) => setTimeout(r, 300));"
                                    "return Object.keys(localStorage).sort().concat("
                                    "Object.values(localStorage).filter((v) => v.includes('SECRET')));",
                                    [&, record](auto r) {
                                record(seen.kept_storage)(std::move(r));
                                // A refused navigation leaves the page as it was.
                                window.run_script(
                                    "location.assign('https://example.invalid/');"
                                    "await new Promise((r) => setTimeout(r, 300)); return location.href;",
                                    [&, record](auto r) {
                                        record(seen.navigation)(std::move(r));
                                        window.snapshot_png(shot, [&](Status s) {
                                            seen.shot_error = s ? "" : s.error();
                                            window.close();
                                        });
                                    });
                                    });
                            });
                        });
                });
            });
        });
    });
}

void run_inner(const fs::path& shot) {
    TempDir dir;
    ScopedLogFile log(dir / "ovt.log");
    shell::App app;
    shell::Dispatcher dispatcher(app);
    shell::register_commands(dispatcher);
    auto config = shell::build_app_config();
    ASSERT_TRUE(config) << config.error();

    Observed seen;
    bool setup_ran = false, checked = false;
    shell::WindowHooks hooks;
    hooks.setup = [&](shell::App& a) {
        setup_ran = true;
        a.manage(shell::AppState{dir / "ovt_pro.db"});
    };
    hooks.page_loaded = [&](shell::WindowControl& window) {
        if (checked) return;
        checked = true;
        check_page(app, window, seen, shot);
    };
    // Never hang: the loop is ended after a minute whatever happens.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) shell::request_window_quit();
    });
    const auto ran = shell::run_window(app, dispatcher, *config, hooks, dir.path());
    done = true;
    watchdog.join();
    if (seen.emitter.joinable()) seen.emitter.join();
    dispatcher.wait_idle();

    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(setup_ran);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors.front();
    EXPECT_EQ(seen.page, R"(["Orvanta Hub","ready",70])");
    EXPECT_EQ(seen.stylesheet, R"("text/css; charset=utf-8")");
    auto answer = json::parse_strict(seen.answer.empty() ? "null" : seen.answer);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_object() && answer->contains("exists")) << seen.answer;
    EXPECT_EQ(seen.rejection, R"("Command RUN_SCAN not found")");
    EXPECT_EQ(json::parse_strict(seen.event.empty() ? "null" : seen.event).value_or(nullptr),
              nlohmann::json::parse(R"({"step":3,"total":7})"))
        << seen.event;
    EXPECT_EQ(seen.storage, R"("kept")");
    EXPECT_EQ(seen.kept_storage, R"(["k"])") << "only the test's own item; no command arguments";
    EXPECT_EQ(seen.navigation, R"("ovt://app/index.html")");
    EXPECT_EQ(seen.shot_error, "");
    // Web storage lives in the given folder.
    bool stored = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "webview"))
        stored = stored || entry.path().filename().string().starts_with("localstorage");
    EXPECT_TRUE(stored);
}

TEST(Window, OpensThePageAndRoundTripsCommandsAndEvents) {
    if (!shell::desktop_built()) GTEST_SKIP() << "built without the desktop window";
    if (const char* shot = std::getenv(kShotVar); std::getenv(kInnerFlag) && shot) {
        run_inner(shot);
        return;
    }
    const auto xvfb = platform::find_program("xvfb-run");
    if (!xvfb) GTEST_SKIP() << "xvfb-run is not installed";

    TempDir dir;
    const fs::path shot = dir / "window.png";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    platform::ProcessOptions options;
    auto environment = platform::child_environment();
    environment[kInnerFlag] = "1";
    environment[kShotVar] = shot.string();
    environment.erase("DISPLAY");
    environment.erase("WAYLAND_DISPLAY");
    options.environment = environment;
    options.deadline = std::chrono::seconds(150);
    auto run = platform::run_process({xvfb->string(), "-a", "-s", "-screen 0 1400x900x24", self.string(),
                                      "--gtest_filter=Window.OpensThePageAndRoundTripsCommandsAndEvents"},
                                     options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0) << run->stdout_text << run->stderr_text;
    EXPECT_NE(run->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_text;
    const std::string png = read_file(shot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    if (const char* keep = std::getenv("OVT_KEEP_WINDOW_SHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace ovt::testing
