/*
 * Turns the cursor and limit of a list route into a range of item indices and the page object sent
 * back. The next cursor is the index just after the page.
 */
#include "api/paging.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::api {

std::uint64_t cursor_offset(std::string_view cursor) {
    return num::parse_unsigned_integer(text::trim_view(cursor)).value_or(0);
}

std::uint64_t page_size(std::optional<std::uint64_t> limit, std::uint64_t fallback, std::uint64_t max) {
    if (!limit) return fallback;
    // Clamps to the allowed range: a limit of 0 becomes 1, and 500 with max 100 becomes 100.
    return std::clamp<std::uint64_t>(*limit, 1, max);
}

// For example, 10 items at offset 4 with size 3 give [4,7), has_more and cursor "7". Offset 20
// gives [10,10) with nothing more. stop saturates at the 64-bit maximum instead of wrapping.
PageSlice page_slice(std::size_t total, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t count = total;
    const std::uint64_t start = std::min(offset, count);
    const std::uint64_t stop =
        size > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                 : start + size;
    PageSlice slice;
    slice.begin = static_cast<std::size_t>(start);
    slice.end = static_cast<std::size_t>(std::min(stop, count));
    slice.page.limit = size;
    slice.page.has_more = stop < count;
    if (slice.page.has_more) slice.page.next_cursor = fmt::format("{}", stop);
    return slice;
}

}  // namespace ovt::api
