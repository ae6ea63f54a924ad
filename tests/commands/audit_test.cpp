// Audit journal commands: pages of 50 newest first, inclusive bounds,
// saturating page numbers, and clearing.
#include <limits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "commands/audit.hpp"
#include "fixture.hpp"

namespace ovt::commands::test {
namespace {

// Extreme page numbers, used to check that the offset clamps instead of overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Offset is (page - 1) * 50 clamped to the int64 range: page 2 gives 50, page -3 gives -200, kMax
// / 50 + 2 would pass kMax and stops there, and kMin + 1 gives kMin * 50, which clamps to kMin.
TEST(AuditPaging, OffsetsSaturate) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {1, 0}, {2, 50}, {0, -50}, {-3, -200}, {kMax, kMax}, {kMax / 50 + 2, kMax}, {kMin, kMin}, {kMin + 1, kMin}};
    for (const auto& [page, offset] : cases) EXPECT_EQ(audit_page_offset(page), offset) << page;
}

// Seeds the journal directly with 120 CONFIG rows so paging and bounds have known timestamps.
class AuditJournal : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // 120 entries, one per second from 1000; entry n (from 0) at 1000 + n, entry 7 without details.
        auto connection = pool->acquire();
        ASSERT_TRUE(connection.has_value());
        // One transaction, so the 120 inserts commit together.
        SQLite::Transaction tx(connection->db());
        for (int n = 0; n < 120; ++n) {
            SQLite::Statement st(connection->db(),
                                 "INSERT INTO audit_logs (action, target, details, created_at) VALUES ('CONFIG', "
                                 "'System', ?, ?)");
            // Leaving the first parameter unbound for entry 7 stores NULL details.
            if (n != 7) st.bind(1, fmt::format("entry {}", n));
            st.bind(2, 1000 + n);
            st.exec();
        }
        tx.commit();
    }
    std::vector<std::int64_t> times(Json args) {
        std::vector<std::int64_t> out;
        for (const auto& row : ok("get_audit_logs", std::move(args))) out.push_back(row["created_at"]);
        return out;
    }
};

TEST_F(AuditJournal, PagesAndBounds) {
    // Newest first: page 1 runs from 1119 down to 1070.
    const auto first = times({{"page", 1}});
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front(), 1119);
    EXPECT_EQ(first.back(), 1070);
    EXPECT_EQ(times({{"page", 2}}).front(), 1069);
    // 120 rows leave 20 for the third page.
    EXPECT_EQ(times({{"page", 3}}).size(), 20u);
    for (Json page : {Json(4), Json(kMax)}) EXPECT_TRUE(times({{"page", page}}).empty());
    // Pages at or below 1 give a zero or negative offset, yet return the first page, so negative
    // offsets read from the start.
    for (Json page : {Json(0), Json(-3), Json(kMin)}) EXPECT_EQ(times({{"page", page}}), first);

    // Both bounds are inclusive, and a null dateFrom means no lower bound.
    EXPECT_EQ(times({{"page", 1}, {"dateFrom", 1010}, {"dateTo", 1012}}), (std::vector<std::int64_t>{1012, 1011, 1010}));
    EXPECT_EQ(times({{"page", 1}, {"dateFrom", nullptr}, {"dateTo", 1001}}), (std::vector<std::int64_t>{1001, 1000}));
    // Reversed bounds match nothing rather than failing.
    EXPECT_TRUE(times({{"page", 1}, {"dateFrom", 1012}, {"dateTo", 1010}}).empty());

    const Json entry = ok("get_audit_logs", {{"page", 3}}).back();
    // The oldest entry is last on page 3 and has id 1.
    EXPECT_EQ(entry, (Json{{"id", 1}, {"action", "CONFIG"}, {"target", "System"}, {"details", "entry 0"}, {"created_at", 1000}}));
    EXPECT_EQ(members(host.call_ordered("get_audit_logs", {{"page", 1}})->at(0)),
              (Names{"id", "action", "target", "details", "created_at"}));
    // Entry 7's details come back as JSON null.
    EXPECT_EQ(ok("get_audit_logs", {{"page", 1}, {"dateFrom", 1007}, {"dateTo", 1007}}).at(0)["details"], nullptr);

    // page must be an integer; strings and fractions fail decoding, and page is required.
    for (Json bad : {Json("2"), Json(1.5)})
        EXPECT_TRUE(refused("get_audit_logs", {{"page", bad}}).starts_with("invalid args `page` for command `get_audit_logs`: "));
    EXPECT_TRUE(refused("get_audit_logs", {{"page", 1}, {"dateTo", "x"}}).starts_with("invalid args `dateTo` "));
    EXPECT_TRUE(refused("get_audit_logs").starts_with("invalid args `page` "));
}

// After clearing, the next entry gets id 1 again, so ids restart.
TEST_F(AuditJournal, ClearingEmptiesTheJournalAndRenumbers) {
    EXPECT_EQ(ok("clear_audit_logs"), nullptr);
    EXPECT_TRUE(ok("get_audit_logs", {{"page", 1}}).empty());
    ASSERT_TRUE(db::record_audit_log(*pool, "SCAN", "ALL", "again"));
    EXPECT_EQ(ok("get_audit_logs", {{"page", 1}}).at(0)["id"], 1);
    // Clearing needs the store, so the unreachable host fails.
    EXPECT_FALSE(unreachable.call("clear_audit_logs").has_value());
}

}  // namespace
}  // namespace ovt::commands::test
