#pragma once

// The schedule and webhook lists of the local API, each kept whole as one
// JSON array in a setting. Every read and write of one key is serialised by a
// process-wide lock, so two changes never overwrite each other.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/wire/scan_records.hpp"
#include "util/result.hpp"

namespace ovt::wire {

inline constexpr std::string_view kSchedulesKey = "api_schedules_json";
inline constexpr std::string_view kWebhooksKey = "api_webhooks_json";
// An unreadable list is kept under its key with this suffix before it is replaced.
inline constexpr std::string_view kBackupSuffix = "_backup";

// The settings store as the lists use it: db::get_setting and
// db::save_setting bound to the program's pool.
struct SettingsText {
    std::function<Result<std::string>(std::string_view key)> get;
    std::function<Status(std::string_view key, std::string_view value)> save;
};

// One stored list. A never-saved (empty) text is an empty list; a store
// error fails the call; a text that does not parse as the list is logged,
// read as an empty list, and copied to key + "_backup" before any write
// replaces it.
template <class T>
class StoredList {
public:
    StoredList(SettingsText settings, std::string key) : settings_(std::move(settings)), key_(std::move(key)) {}

    Result<std::vector<T>> load() const;
    // Replaces the whole list.
    Status save(const std::vector<T>& items) const;
    // Reads the list, lets `change` edit it and writes it back, all under the
    // key's lock. When `change` fails nothing is written and its error is
    // returned. `change` must not use this list's other operations.
    Status update(const std::function<Status(std::vector<T>&)>& change) const;

    const std::string& key() const { return key_; }

private:
    SettingsText settings_;
    std::string key_;
};

extern template class StoredList<ApiSchedule>;
extern template class StoredList<ApiWebhookConfig>;

inline StoredList<ApiSchedule> schedule_list(SettingsText settings) {
    return {std::move(settings), std::string(kSchedulesKey)};
}
inline StoredList<ApiWebhookConfig> webhook_list(SettingsText settings) {
    return {std::move(settings), std::string(kWebhooksKey)};
}

}  // namespace ovt::wire
