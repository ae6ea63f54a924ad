/*
 * Checks the finding lifecycle transition against two tables kept in this test: which status moves
 * are allowed, and how each of the four stamps changes on entering a status. The main test walks
 * every pair of the six statuses, with stamps set and unset, and builds the expected record from
 * the tables. The other tests cover status texts outside the six, letter case, and the reason
 * needed to reopen a closed finding. A refused move, or a move to the same status, is expected to
 * leave the record exactly as it was.
 */
#include <gtest/gtest.h>

#include <map>

#include "store/lifecycle.hpp"

namespace ovt::testing {
namespace {

// Fixed time passed to every transition, so each stamp expected to be "now" can be compared with
// it.
constexpr std::int64_t kNow = 5000;
const char* const kStatuses[] = {"detected", "triaged", "assigned", "in_progress", "verified", "closed"};

// What a move into a status does to each stamp.
enum class Stamp { Cleared, Now, NowIfEmpty, Unchanged };
// One rule per timestamp field, in the order assigned, in_progress, verified, closed.
struct StampRule {
    Stamp assigned, in_progress, verified, closed;
};
// Keyed by the target status. Example: with stamps 11, 12, 13, 14, entering verified keeps 11 and
// 12, sets the verified stamp to 5000 and clears the closed stamp.
const std::map<std::string, StampRule> kStampRules{
    {"detected", {Stamp::Cleared, Stamp::Cleared, Stamp::Cleared, Stamp::Cleared}},
    {"triaged", {Stamp::Cleared, Stamp::Cleared, Stamp::Cleared, Stamp::Cleared}},
    {"assigned", {Stamp::Now, Stamp::Cleared, Stamp::Cleared, Stamp::Cleared}},
    {"in_progress", {Stamp::NowIfEmpty, Stamp::Now, Stamp::Cleared, Stamp::Cleared}},
    {"verified", {Stamp::NowIfEmpty, Stamp::NowIfEmpty, Stamp::Now, Stamp::Cleared}},
    {"closed", {Stamp::Unchanged, Stamp::Unchanged, Stamp::Unchanged, Stamp::Now}},
};

// The allowed moves, from -> to.
const std::map<std::string, std::vector<std::string>> kAllowed{
    {"detected", {"triaged", "assigned"}},  {"triaged", {"assigned", "detected"}},
    {"assigned", {"triaged", "in_progress"}}, {"in_progress", {"verified", "assigned"}},
    {"verified", {"closed", "in_progress"}}, {"closed", {"triaged", "assigned"}},
};

// NowIfEmpty keeps an existing stamp and fills only a missing one with kNow. The trailing return
// is reached only for a value outside the four enumerators.
std::optional<std::int64_t> expected_stamp(Stamp rule, std::optional<std::int64_t> before) {
    switch (rule) {
        case Stamp::Cleared: return std::nullopt;
        case Stamp::Now: return kNow;
        case Stamp::NowIfEmpty: return before ? before : std::optional<std::int64_t>(kNow);
        case Stamp::Unchanged: return before;
    }
    return std::nullopt;
}

// Every field other than the stamps gets a distinct non-empty value, so comparing whole records
// catches any field the transition changes unexpectedly. With stamped set, the four stamps are 11
// to 14; otherwise they stay empty.
db::FindingLifecycleRecord record(std::string status, bool stamped) {
    db::FindingLifecycleRecord r;
    r.resource_id = "vol-1";
    r.provider = "AWS";
    r.status = std::move(status);
    r.owner_id = "o-1";
    r.due_at = 99;
    r.reopen_reason = "earlier";
    r.evidence_note = "note";
    r.created_at = 1;
    r.updated_at = 2;
    if (stamped) {
        r.assigned_at = 11;
        r.in_progress_at = 12;
        r.verified_at = 13;
        r.closed_at = 14;
    }
    return r;
}

TEST(LifecycleTransition, FollowsTheMoveAndStampTables) {
    for (const char* from : kStatuses) {
        for (const char* to : kStatuses) {
            for (const bool stamped : {true, false}) {
                SCOPED_TRACE(std::string(from) + " -> " + to + (stamped ? " (stamped)" : " (no stamps)"));
                const auto before = record(from, stamped);
                auto r = before;
                // A reason is always passed, so the comparison shows whether the transition
                // records it.
                auto result = apply_lifecycle_transition(r, to, kNow, std::string("reason"));
                const auto& allowed = kAllowed.at(from);
                // A move to the same status is accepted as a no-op, even though no status lists
                // itself in kAllowed.
                if (std::string(from) == to) {
                    ASSERT_TRUE(result);
                    EXPECT_EQ(r, before);
                } else if (std::find(allowed.begin(), allowed.end(), to) == allowed.end()) {
                    ASSERT_FALSE(result);
                    // The error names both statuses exactly as they were given.
                    EXPECT_EQ(result.error(), std::string("invalid lifecycle transition: ") + from + " -> " + to);
                    EXPECT_EQ(r, before);
                } else {
                    ASSERT_TRUE(result) << result.error();
                    const auto& rule = kStampRules.at(to);
                    auto expected = before;
                    expected.status = to;
                    expected.assigned_at = expected_stamp(rule.assigned, before.assigned_at);
                    expected.in_progress_at = expected_stamp(rule.in_progress, before.in_progress_at);
                    expected.verified_at = expected_stamp(rule.verified, before.verified_at);
                    expected.closed_at = expected_stamp(rule.closed, before.closed_at);
                    // Only a move out of closed stores the reason; every other move keeps
                    // reopen_reason at "earlier".
                    if (std::string(from) == "closed") expected.reopen_reason = "reason";
                    EXPECT_EQ(r, expected);
                }
            }
        }
    }
}

// Statuses are matched as exact text. An unknown status may "move" to itself, but it cannot move
// anywhere else, and an upper-case target is refused like any other unknown text.
TEST(LifecycleTransition, TextsOutsideTheSixStatuses) {
    auto odd = record("Parked", true);
    const auto before = odd;
    EXPECT_TRUE(apply_lifecycle_transition(odd, "Parked", kNow, std::nullopt));
    EXPECT_EQ(odd, before);
    auto moved = apply_lifecycle_transition(odd, "assigned", kNow, std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "invalid lifecycle transition: Parked -> assigned");

    auto r = record("detected", false);
    moved = apply_lifecycle_transition(r, "TRIAGED", kNow, std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "invalid lifecycle transition: detected -> TRIAGED");
}

// Leaving closed needs a reason to be present, not necessarily non-empty. A missing reason refuses
// the move and leaves the record untouched.
TEST(LifecycleTransition, ReopeningNeedsAReasonButNotItsText) {
    auto closed = record("closed", true);
    const auto before = closed;
    auto refused = apply_lifecycle_transition(closed, "assigned", kNow, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "reopen_reason is required when moving a closed finding back to triaged or assigned");
    EXPECT_EQ(closed, before);

    // An empty string counts as a given reason and is stored as it is. The assigned stamp becomes
    // kNow and the closed stamp is cleared.
    ASSERT_TRUE(apply_lifecycle_transition(closed, "assigned", kNow, std::string()));
    EXPECT_EQ(closed.reopen_reason, std::optional<std::string>(""));
    EXPECT_EQ(closed.assigned_at, kNow);
    EXPECT_EQ(closed.closed_at, std::nullopt);

    auto in_progress = record("closed", true);
    // Refused even with a reason, because closed -> in_progress is not an allowed move.
    EXPECT_FALSE(apply_lifecycle_transition(in_progress, "in_progress", kNow, std::string("why")));

    auto assigned = record("assigned", true);
    // The reason is ignored when the finding is not leaving closed.
    ASSERT_TRUE(apply_lifecycle_transition(assigned, "triaged", kNow, std::string("ignored")));
    EXPECT_EQ(assigned.reopen_reason, "earlier");
}

}  // namespace
}  // namespace ovt::testing
