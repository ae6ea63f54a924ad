#include "model/wire/stored_lists.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace ovt::wire {
namespace {

// An in-memory settings table; a key listed in `failing` fails like the store.
class FakeSettings {
public:
    SettingsText access() {
        return {[this](std::string_view key) -> Result<std::string> {
                    std::lock_guard lock(mutex_);
                    if (failing_.count(std::string(key))) return fail("database is locked");
                    auto it = values_.find(std::string(key));
                    return it == values_.end() ? std::string{} : it->second;
                },
                [this](std::string_view key, std::string_view value) -> Status {
                    std::this_thread::yield();  // widen the window a lost update needs
                    std::lock_guard lock(mutex_);
                    if (failing_.count(std::string(key))) return fail("disk I/O error");
                    values_[std::string(key)] = value;
                    return {};
                }};
    }
    void set(const std::string& key, const std::string& value) { values_[key] = value; }
    std::optional<std::string> value(const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void fail_key(const std::string& key) { failing_.insert({key, true}); }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::map<std::string, bool> failing_;
};

ApiWebhookConfig webhook(std::string id) {
    return {std::move(id), "ops", "https://hooks.example/x", {}, true, 5, true, "enc:v1:c2VhbGVk"};
}

ApiSchedule schedule(std::string id) {
    ApiSchedule s;
    s.id = std::move(id);
    s.name = "nightly";
    s.enabled = true;
    s.run_at = 100;
    s.created_at = s.updated_at = 1;
    return s;
}

TEST(StoredLists, NeverSavedAndBlankWrappedArraysAreEmpty) {
    FakeSettings store;
    EXPECT_EQ(webhook_list(store.access()).load().value(), std::vector<ApiWebhookConfig>{});
    store.set("api_schedules_json", " \n[ ]\r\n\t");
    EXPECT_EQ(schedule_list(store.access()).load().value(), std::vector<ApiSchedule>{});
    ASSERT_TRUE(schedule_list(store.access()).save({schedule("a")}).has_value());
    EXPECT_FALSE(store.value("api_schedules_json_backup").has_value());
}

TEST(StoredLists, SaveWritesTheWholeListAndLoadReadsItBack) {
    FakeSettings store;
    const auto list = webhook_list(store.access());
    ASSERT_TRUE(list.save({webhook("1"), webhook("2")}).has_value());
    EXPECT_EQ(list.load().value(), (std::vector<ApiWebhookConfig>{webhook("1"), webhook("2")}));
    // The stored form keeps the sealed secret; answers drop it (public_webhook).
    EXPECT_EQ(*store.value("api_webhooks_json"),
              R"([{"id":"1","name":"ops","url":"https://hooks.example/x","events":[],"is_active":true,)"
              R"("created_at":5,"has_secret":true,"secret":"enc:v1:c2VhbGVk"},)"
              R"({"id":"2","name":"ops","url":"https://hooks.example/x","events":[],"is_active":true,)"
              R"("created_at":5,"has_secret":true,"secret":"enc:v1:c2VhbGVk"}])");
}

TEST(StoredLists, StoreErrorsFailInsteadOfReadingEmpty) {
    FakeSettings store;
    store.set("api_webhooks_json", "[]");
    store.fail_key("api_webhooks_json");
    const auto list = webhook_list(store.access());
    EXPECT_EQ(list.load().error(), "database is locked");
    bool called = false;
    EXPECT_EQ(list.update([&](auto&) {
                      called = true;
                      return Status{};
                  }).error(),
              "database is locked");
    EXPECT_FALSE(called);
    EXPECT_EQ(store.value("api_webhooks_json"), "[]");
}

TEST(StoredLists, UnreadableTextIsEmptyAndBackedUpBeforeItIsReplaced) {
    const std::string missing_run_at =
        R"([{"id":"s","name":"n","enabled":true,"created_at":1,"updated_at":1,"scan":{}}])";
    for (const std::string& bad : {std::string("null"), std::string("[] x"), std::string("{\"a\":"), missing_run_at}) {
        FakeSettings store;
        store.set("api_schedules_json", bad);
        const auto list = schedule_list(store.access());
        EXPECT_EQ(list.load().value(), std::vector<ApiSchedule>{}) << bad;
        EXPECT_EQ(store.value("api_schedules_json"), bad) << "reading changes nothing";
        EXPECT_FALSE(store.value("api_schedules_json_backup").has_value());

        ASSERT_TRUE(list.update([](std::vector<ApiSchedule>& items) {
                            EXPECT_TRUE(items.empty());
                            items.push_back(schedule("new"));
                            return Status{};
                        }).has_value());
        EXPECT_EQ(store.value("api_schedules_json_backup"), bad);
        EXPECT_EQ(list.load().value(), std::vector<ApiSchedule>{schedule("new")});
    }
}

TEST(StoredLists, NothingIsWrittenWhenTheChangeOrTheBackupFails) {
    FakeSettings store;
    const auto list = webhook_list(store.access());
    ASSERT_TRUE(list.save({webhook("1")}).has_value());
    const auto before = store.value("api_webhooks_json");
    EXPECT_EQ(list.update([](std::vector<ApiWebhookConfig>& items) {
                      items.clear();
                      return Status(fail("webhook not found"));
                  }).error(),
              "webhook not found");
    EXPECT_EQ(store.value("api_webhooks_json"), before);

    store.set("api_webhooks_json", "not json");
    store.fail_key("api_webhooks_json_backup");
    EXPECT_EQ(list.save({webhook("2")}).error(), "disk I/O error");
    EXPECT_EQ(store.value("api_webhooks_json"), "not json");
}

TEST(StoredLists, ConcurrentUpdatesLoseNothing) {
    FakeSettings store;
    constexpr int kThreads = 6;
    constexpr int kEach = 25;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&store, t] {
                // Each thread has its own handle on the same key.
                const auto list = webhook_list(store.access());
                for (int i = 0; i < kEach; ++i)
                    ASSERT_TRUE(list.update([&](std::vector<ApiWebhookConfig>& items) {
                                        items.push_back(webhook(std::to_string(t) + "-" + std::to_string(i)));
                                        return Status{};
                                    }).has_value());
            });
    }
    EXPECT_EQ(webhook_list(store.access()).load().value().size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace ovt::wire
