#pragma once

// An application whose store lives in a fresh folder, every UI data command
// registered, recorded events and a log file of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "fakes/tools/fake_tools.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::commands::test {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

struct Event {
    std::string name;
    Json payload;
};

// One application with its dispatcher; its store may be made unreachable.
class Host {
public:
    explicit Host(std::filesystem::path db_path) {
        app.manage(shell::AppState{std::move(db_path)});
        app.set_event_sink([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), Json::parse(payload.dump())});
        });
        register_ui_commands(dispatcher);
    }

    // Dispatches and waits (bounded) for the answer, as plain JSON.
    Result<Json> call(std::string_view name, Json args = Json::object()) {
        auto answer = call_ordered(name, std::move(args));
        if (!answer) return fail(answer.error());
        return Json::parse(answer->dump());
    }

    // The answer with its members in the order they were written.
    Result<nlohmann::ordered_json> call_ordered(std::string_view name, Json args = Json::object()) {
        struct Slot {
            std::mutex m;
            std::condition_variable cv;
            std::optional<shell::Answer> answer;
        };
        auto slot = std::make_shared<Slot>();  // outlives a wait that gives up
        dispatcher.dispatch(name, std::move(args), [slot](shell::Answer a) {
            std::lock_guard lock(slot->m);
            slot->answer = std::move(a);
            slot->cv.notify_all();
        });
        std::unique_lock lock(slot->m);
        if (!slot->cv.wait_for(lock, std::chrono::seconds(30), [&] { return slot->answer.has_value(); }))
            return fail("no answer within 30 s");
        return std::move(*slot->answer);
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    shell::App app;
    shell::Dispatcher dispatcher{app};

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::init_db(db_path);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        pool.emplace(std::move(*opened));
    }

    Result<Json> call(std::string_view name, Json args = Json::object()) { return host.call(name, std::move(args)); }

    // The answer of a call that must succeed.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer.value_or(Json());
    }
    // The error text of a call that must fail.
    std::string refused(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.has_value()) << name << " answered " << answer.value_or(Json()).dump();
        return answer.has_value() ? std::string() : answer.error();
    }

    // Member names of an answer object, in the order written.
    Names members(const nlohmann::ordered_json& object) const {
        Names out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    }

    std::string setting(std::string_view key) const { return db::get_setting(*pool, key).value_or("<error>"); }

    // Audit rows of one action, oldest first.
    std::vector<db::AuditLog> audit(std::string_view action) const {
        std::vector<db::AuditLog> out;
        auto rows = db::get_audit_logs(*pool, std::nullopt, std::nullopt, -1, 0);
        if (!rows) return out;
        for (auto it = rows->rbegin(); it != rows->rend(); ++it)
            if (it->action == action) out.push_back(*it);
        return out;
    }
    std::size_t audit_count() const {
        auto rows = db::get_audit_logs(*pool, std::nullopt, std::nullopt, -1, 0);
        return rows ? rows->size() : 0;
    }

    // Log lines (without their time stamps) that contain `needle`.
    Names log_lines(std::string_view needle) const {
        Names out;
        if (!std::filesystem::exists(log_file)) return out;
        for (const auto& line : text::split(testing::read_file(log_file), '\n')) {
            const auto at = line.find("ms] ");
            if (at == std::string::npos) continue;
            std::string message = line.substr(at + 4);
            if (message.find(needle) != std::string::npos) out.push_back(std::move(message));
        }
        return out;
    }

    testing::TempDir dir;
    std::filesystem::path db_path = dir / "ovt_pro.db";
    std::filesystem::path log_file = dir / "ovt.log";
    testing::ScopedEnv log_env{"OVT_LOG_PATH", log_file.string()};
    std::optional<db::Pool> pool;
    Host host{db_path};
    // Its store cannot be opened: the folder does not exist.
    Host unreachable{dir / "missing" / "ovt_pro.db"};
};

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace ovt::commands::test
