/*
 * Checks a lifecycle move against a fixed table of allowed pairs, then rewrites the status and its
 * stamps. Moving back clears the stamps of later stages, and moving ahead fills in any earlier
 * stamps that are missing. The record is changed only after every check has passed.
 */
#include "store/lifecycle.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace ovt {

namespace {

// Each pair is one allowed move from the first status to the second; closed can be reached only
// from verified, and left only for triaged or assigned.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMoves{{
    {"detected", "triaged"},
    {"detected", "assigned"},
    {"triaged", "assigned"},
    {"triaged", "detected"},
    {"assigned", "triaged"},
    {"assigned", "in_progress"},
    {"in_progress", "verified"},
    {"in_progress", "assigned"},
    {"verified", "closed"},
    {"verified", "in_progress"},
    {"closed", "triaged"},
    {"closed", "assigned"},
}};

bool allowed(std::string_view from, std::string_view to) {
    for (const auto& [f, t] : kMoves)
        if (f == from && t == to) return true;
    return false;
}

void fill_if_empty(std::optional<std::int64_t>& stamp, std::int64_t now) {
    if (!stamp) stamp = now;
}

}  // namespace

Status apply_lifecycle_transition(db::FindingLifecycleRecord& record, std::string_view status, std::int64_t now,
                                  std::optional<std::string> reopen_reason) {
    if (record.status == status) return {};
    if (!allowed(record.status, status))
        return fail(fmt::format("invalid lifecycle transition: {} -> {}", record.status, status));
    // Only moves out of closed need the reason; on any other move the stored reopen_reason is kept
    // as it was.
    if (record.status == "closed") {
        if (!reopen_reason)
            return fail("reopen_reason is required when moving a closed finding back to triaged or assigned");
        record.reopen_reason = std::move(reopen_reason);
    }
    record.status = std::string(status);

    auto& r = record;
    if (status == "detected" || status == "triaged") {
        r.assigned_at.reset();
        r.in_progress_at.reset();
        r.verified_at.reset();
        r.closed_at.reset();
    } else if (status == "assigned") {
        r.assigned_at = now;
        r.in_progress_at.reset();
        r.verified_at.reset();
        r.closed_at.reset();
    } else if (status == "in_progress") {
        fill_if_empty(r.assigned_at, now);
        r.in_progress_at = now;
        r.verified_at.reset();
        r.closed_at.reset();
    } else if (status == "verified") {
        fill_if_empty(r.assigned_at, now);
        fill_if_empty(r.in_progress_at, now);
        r.verified_at = now;
        r.closed_at.reset();
    } else if (status == "closed") {
        r.closed_at = now;
    }
    return {};
}

}  // namespace ovt
