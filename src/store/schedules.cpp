/*
 * Loads and saves the local API's schedule list, held as one JSON text setting. Reading is
 * tolerant: a list that fails to read whole is read again element by element.
 */
#include "store/schedules.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "log/log.hpp"
#include "model/wire/stored_lists.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::db {

namespace {

// The lambdas hold pool by reference, so the returned list must be used while pool lives, as
// save_api_schedules does at once.
wire::StoredList<ApiSchedule> stored_schedules(const Pool& pool) {
    return wire::schedule_list({[&pool](std::string_view key) { return get_setting(pool, key); },
                                [&pool](std::string_view key, std::string_view value) {
                                    return save_setting(pool, key, value);
                                }});
}

}  // namespace

Result<std::vector<ApiSchedule>> load_api_schedules(const Pool& pool) {
    auto text = get_setting(pool, wire::kSchedulesKey);
    if (!text) return fail(std::move(text.error()));
    if (text::trim_view(*text).empty()) return std::vector<ApiSchedule>{};
    if (auto whole = json::read_text_detailed<std::vector<ApiSchedule>>(*text)) return std::move(*whole);

    // One damaged record must not cost the others: read element by element.
    std::vector<ApiSchedule> kept;
    // Parsing without exceptions yields a discarded value on bad JSON, which is_array rejects, so
    // any syntax error ends with no schedules.
    const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array()) {
        log::log_startup_event("Stored schedules are unreadable as a list; starting with none");
        return kept;
    }
    // For [good, bad, good], two schedules are kept and position 1 is logged.
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto one = json::read_value<ApiSchedule>(parsed[i]);
        if (one) kept.push_back(std::move(*one));
        else log::log_startup_event(fmt::format("Stored schedule at position {} is unreadable; left out", i));
    }
    return kept;
}

Status save_api_schedules(const Pool& pool, const std::vector<ApiSchedule>& schedules) {
    return stored_schedules(pool).save(schedules);
}

}  // namespace ovt::db
