#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/paging.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "model/wire/queries.hpp"
#include "store/init.hpp"

// Helpers the read routes share: the store of the request, the paged list
// answer and the assistant tool envelope.
namespace ovt::api::listing {

inline std::expected<db::Pool, ApiError> open_store(const LocalApiState& state) {
    auto pool = db::init_db(state.app_handle.db_path());
    if (!pool) return std::unexpected(api_error(500, std::move(pool.error())));
    return std::move(*pool);
}

// A bare array of the first page, or {"items", "page"} when a cursor is given
// or envelope=true. `items` is a JSON array.
inline nlohmann::json page_list(nlohmann::json items, const std::optional<std::string>& cursor,
                                std::optional<bool> envelope, std::uint64_t size) {
    const std::size_t n = items.size();
    if (!cursor && !envelope.value_or(false)) {
        if (n > size) items.erase(items.begin() + static_cast<std::ptrdiff_t>(size), items.end());
        return items;
    }
    const PageSlice slice = page_slice(n, cursor ? cursor_offset(*cursor) : 0, size);
    nlohmann::json out = nlohmann::json::object();
    out["items"] = nlohmann::json(items.begin() + static_cast<std::ptrdiff_t>(slice.begin),
                                  items.begin() + static_cast<std::ptrdiff_t>(slice.end));
    out["page"] = ovt::json::write_sorted_value(slice.page);
    return out;
}

inline nlohmann::json tool_envelope(nlohmann::json result, std::string_view tool) {
    nlohmann::json out = nlohmann::json::object();
    out["result"] = std::move(result);
    out["tool"] = tool;
    return out;
}

}  // namespace ovt::api::listing
