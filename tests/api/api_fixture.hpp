#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http.hpp"
#include "api/router.hpp"
#include "api/routes/routes.hpp"
#include "api/state.hpp"
#include "json/reader.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {

inline constexpr const char* kToken = "test-token-0123456789abcdef";
inline constexpr const char* kBearer = "Bearer test-token-0123456789abcdef";

// A state over a fresh store in a temporary folder.
inline api::LocalApiState make_state(const std::filesystem::path& db_path, std::string bind_host = "127.0.0.1",
                                     std::uint16_t port = 9123, bool tls = false) {
    api::LocalApiState state;
    state.app_handle = api::AppHandle(db_path, "3.1.0");
    state.app_version = "3.1.0";
    state.bind_host = std::move(bind_host);
    state.port = port;
    state.access_token = kToken;
    state.api_enabled = true;
    state.tls_enabled = tls;
    return state;
}

inline api::ApiRequest make_request(std::string method, std::string target, api::HeaderList headers = {},
                                    std::optional<std::string> body = std::nullopt, std::string peer = "127.0.0.1") {
    api::ApiRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    r.peer_ip = std::move(peer);
    if (body) {
        r.read_body = [b = *body](std::size_t limit) {
            api::BodyBytes out;
            if (b.size() > limit) out.too_long = true;
            else out.bytes = b;
            return out;
        };
    }
    return r;
}

// The whole router over a temporary store, called in-process.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::init_db(db_path());
        ASSERT_TRUE(opened) << opened.error();
        pool_.emplace(std::move(*opened));
        state_ = make_state(db_path());
        router_.emplace(api::build_router(state_));
    }

    std::filesystem::path db_path() const { return dir_ / "ovt_pro.db"; }
    const db::Pool& pool() const { return *pool_; }
    const api::Router& router() const { return *router_; }

    api::ApiResponse call(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                          api::HeaderList extra = {}) const {
        api::HeaderList headers{{"Authorization", kBearer}};
        if (body) headers.emplace_back("Content-Type", "application/json");
        for (auto& h : extra) headers.push_back(std::move(h));
        return router_->handle(make_request(std::move(method), std::move(target), std::move(headers), std::move(body)));
    }

    static nlohmann::json body_json(const api::ApiResponse& r) {
        auto v = json::parse_strict(r.body);
        EXPECT_TRUE(v) << r.body;
        return v ? *v : nlohmann::json();
    }

    std::string setting(const std::string& key) const {
        auto v = db::get_setting(pool(), key);
        EXPECT_TRUE(v) << v.error();
        return v ? *v : std::string();
    }

    void put_setting(const std::string& key, const std::string& value) const {
        auto saved = db::save_setting(pool(), key, value);
        ASSERT_TRUE(saved) << saved.error();
    }

    TempDir dir_;
    std::optional<db::Pool> pool_;
    api::LocalApiState state_;
    std::optional<api::Router> router_;
};

}  // namespace ovt::testing
