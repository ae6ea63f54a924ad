/*
 * Reads and writes whole lists of API records through a pair of settings callbacks, with one lock
 * per key. Each public operation takes the key's lock and reads a snapshot holding the raw text
 * and the parsed items. For save and update that snapshot then goes to write_list, which copies an
 * unparseable text to the backup key before the new JSON replaces it. Only the two record types
 * instantiated at the end are built.
 */
#include "model/wire/stored_lists.hpp"

#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "json/record.hpp"
#include "log/log.hpp"
#include "util/text.hpp"

namespace ovt::wire {

namespace {

// A mutex is created the first time its key is asked for and is never removed. std::map nodes do
// not move, so the returned reference stays valid after guard is released, and the same key always
// yields the same mutex.
std::mutex& key_mutex(std::string_view key) {
    static std::mutex guard;
    static std::map<std::string, std::mutex, std::less<>> locks;
    std::lock_guard lock(guard);
    auto it = locks.find(key);
    if (it == locks.end()) it = locks.try_emplace(std::string(key)).first;
    return it->second;
}

// The text as read from the store, and the list it holds.
template <class T>
struct Snapshot {
    std::string text;
    std::vector<T> items;
    bool unreadable = false;
};

template <class T>
Result<Snapshot<T>> read_snapshot(const SettingsText& settings, const std::string& key) {
    auto text = settings.get(key);
    if (!text) return fail(std::move(text.error()));
    Snapshot<T> snap;
    snap.text = std::move(*text);
    // Blank or whitespace-only text counts as a never-saved list: items stay empty and it is not
    // marked unreadable, so no backup is made.
    if (text::trim_view(snap.text).empty()) return snap;
    auto items = json::read_text_detailed<std::vector<T>>(snap.text);
    if (items) {
        snap.items = std::move(*items);
        return snap;
    }
    // The message may quote a stored value (a sealed secret among them), so
    // only where the fault lies is logged.
    const auto& e = items.error();
    log::log_startup_event(fmt::format("Stored list {} is unreadable ({} error at {}line {} column {}); using an empty list",
                                       key, e.kind == json::ErrorKind::Syntax ? "syntax" : "data",
                                       e.path.empty() ? "" : e.path + ", ", e.line, e.column));
    // The raw text stays in snap.text so that write_list can back it up.
    snap.unreadable = true;
    return snap;
}

template <class T>
Status write_list(const SettingsText& settings, const std::string& key, const Snapshot<T>& before,
                  const std::vector<T>& items) {
    // If storing the backup fails, its error is returned and the original key is not overwritten.
    if (before.unreadable) {
        const std::string backup = key + std::string(kBackupSuffix);
        if (auto saved = settings.save(backup, before.text); !saved) return saved;
        log::log_startup_event(fmt::format("Stored list {} kept as {} before it is replaced", key, backup));
    }
    return settings.save(key, json::write_text(items));
}

}  // namespace

template <class T>
Result<std::vector<T>> StoredList<T>::load() const {
    std::lock_guard lock(key_mutex(key_));
    auto snap = read_snapshot<T>(settings_, key_);
    if (!snap) return fail(std::move(snap.error()));
    return std::move(snap->items);
}

template <class T>
Status StoredList<T>::save(const std::vector<T>& items) const {
    std::lock_guard lock(key_mutex(key_));
    auto snap = read_snapshot<T>(settings_, key_);
    if (!snap) return fail(std::move(snap.error()));
    return write_list(settings_, key_, *snap, items);
}

template <class T>
Status StoredList<T>::update(const std::function<Status(std::vector<T>&)>& change) const {
    std::lock_guard lock(key_mutex(key_));
    auto snap = read_snapshot<T>(settings_, key_);
    if (!snap) return fail(std::move(snap.error()));
    std::vector<T> items = snap->items;
    if (auto changed = change(items); !changed) return changed;
    return write_list(settings_, key_, *snap, items);
}

// The member functions are defined only in this file, so these two types are the only ones
// StoredList can be used with.
template class StoredList<ApiSchedule>;
template class StoredList<ApiWebhookConfig>;

}  // namespace ovt::wire
