#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "model/wire/queries.hpp"
#include "store/init.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"

// Helpers the read routes share: the store of the request, the cursor paging
// of the list routes and the assistant tool envelope.
namespace ovt::api::listing {

inline std::expected<db::Pool, ApiError> open_store(const LocalApiState& state) {
    auto pool = db::init_db(state.app_handle.db_path());
    if (!pool) return std::unexpected(api_error(500, std::move(pool.error())));
    return std::move(*pool);
}

// The page size: `fallback` when absent, then clamped to 1 .. `max`.
inline std::uint64_t page_size(std::optional<std::uint64_t> limit, std::uint64_t max) {
    const std::uint64_t size = limit.value_or(50);
    return size == 0 ? 1 : (size > max ? max : size);
}

// A cursor's offset: trimmed, unsigned decimal with an optional "+"; anything
// else reads as 0.
inline std::uint64_t cursor_offset(const std::optional<std::string>& cursor) {
    if (!cursor) return 0;
    return num::parse_unsigned_integer(text::trim(*cursor)).value_or(0);
}

// A bare array of the first page, or {"items", "page"} when a cursor is given
// or envelope=true. `items` is a JSON array.
inline nlohmann::json page_list(nlohmann::json items, const std::optional<std::string>& cursor,
                                std::optional<bool> envelope, std::uint64_t size) {
    const std::uint64_t n = items.size();
    if (!cursor && !envelope.value_or(false)) {
        if (n > size) items.erase(items.begin() + static_cast<std::ptrdiff_t>(size), items.end());
        return items;
    }
    const std::uint64_t start = std::min(cursor_offset(cursor), n);
    const std::uint64_t end = n - start > size ? start + size : n;
    nlohmann::json page_items(items.begin() + static_cast<std::ptrdiff_t>(start),
                              items.begin() + static_cast<std::ptrdiff_t>(end));
    ApiPageMeta page;
    page.limit = size;
    page.has_more = end < n;
    if (page.has_more) page.next_cursor = std::to_string(end);
    nlohmann::json out = nlohmann::json::object();
    out["items"] = std::move(page_items);
    out["page"] = ovt::json::write_sorted_value(page);
    return out;
}

inline nlohmann::json tool_envelope(nlohmann::json result, std::string_view tool) {
    nlohmann::json out = nlohmann::json::object();
    out["result"] = std::move(result);
    out["tool"] = tool;
    return out;
}

}  // namespace ovt::api::listing
