#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/wire/queries.hpp"

// Cursor paging of the local API's list routes: the cursor is the position
// of the first item, the page size a clamped limit.
namespace ovt::api {

// The cursor's offset: trimmed, an optional "+" and decimal digits that fit
// 64 bits; anything else reads as 0.
std::uint64_t cursor_offset(std::string_view cursor);

// `limit` clamped to 1..`max`, `fallback` when absent.
std::uint64_t page_size(std::optional<std::uint64_t> limit, std::uint64_t fallback, std::uint64_t max);

// One page of `total` items from `offset`: items [begin, end) and its page object.
struct PageSlice {
    std::size_t begin = 0;
    std::size_t end = 0;
    ApiPageMeta page;
};
PageSlice page_slice(std::size_t total, std::uint64_t offset, std::uint64_t size);

}  // namespace ovt::api
