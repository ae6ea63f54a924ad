/*
 * Shared base for the notification tests. On top of ProxyTest's fresh store and cleared proxy
 * variables, it points the Telegram and WhatsApp API endpoints at a loopback FakeHttpServer. It
 * also empties the first-party relay bases and their route cooldowns, and answers unmatched
 * requests with {"ok":true}. Helpers build channels, save them, read audit rows by action and
 * strip the timing prefix from trace steps.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"
#include "model/finding.hpp"
#include "net/endpoints.hpp"
#include "notify/relay.hpp"
#include "proxy/fixture.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"

namespace ovt::notify_test {

using fakes::FakeHttpServer;
using fakes::RecordedRequest;
using fakes::Reply;
using proxy_test::LogTail;

// A fresh store and clean proxy variables (ProxyTest), the chat services
// pointed at a loopback sink, and no relay address unless a test sets one.
class NotifyTest : public proxy_test::ProxyTest {
protected:
    // The base SetUp runs first so the store exists; TearDown removes the overrides before the
    // base tears down.
    void SetUp() override {
        ProxyTest::SetUp();
        net::endpoints::set_override("telegram_bot_api", sink_.base_url());
        net::endpoints::set_override("whatsapp_graph_api", sink_.base_url());
        set_first_party_api_bases({});
        // Route cooldown state is cleared on both ends, so none carries from one test into the
        // next.
        clear_first_party_route_cooldowns();
        sink_.set_fallback(Reply::json({{"ok", true}}));
    }
    void TearDown() override {
        net::endpoints::clear_overrides();
        set_first_party_api_bases({});
        clear_first_party_route_cooldowns();
        ProxyTest::TearDown();
    }

    static models::NotificationChannel channel(std::string method, nlohmann::json config, std::string id = "c1") {
        models::NotificationChannel c;
        c.id = std::move(id);
        c.name = "Ops";
        c.method = std::move(method);
        // A string config is stored unchanged and any other JSON is serialized, so tests can pass
        // either form.
        c.config = config.is_string() ? config.get<std::string>() : config.dump();
        c.is_active = true;
        return c;
    }
    void store(const models::NotificationChannel& c) {
        auto saved = db::save_notification_channel(pool(), c);
        ASSERT_TRUE(saved) << saved.error();
    }
    std::vector<db::AuditLog> audit(std::string_view action) {
        // A failed read fails the test and yields an empty list; otherwise the rows are filtered
        // on an exact action match.
        auto rows = db::get_audit_logs(pool(), std::nullopt, std::nullopt, -1, 0);
        EXPECT_TRUE(rows) << rows.error();
        std::vector<db::AuditLog> out;
        if (rows)
            for (auto& r : *rows)
                if (r.action == action) out.push_back(r);
        return out;
    }
    static nlohmann::json body_of(const RecordedRequest& r) { return nlohmann::json::parse(r.body); }

    FakeHttpServer sink_;
};

// The step texts of a trace, without the "{ms} ms | " prefix.
inline std::vector<std::string> steps(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const auto& entry : trace) {
        const auto bar = entry.find(" ms | ");
        // 6 is the length of " ms | "; an entry without the marker is kept whole.
        out.push_back(bar == std::string::npos ? entry : entry.substr(bar + 6));
    }
    return out;
}

}  // namespace ovt::notify_test
