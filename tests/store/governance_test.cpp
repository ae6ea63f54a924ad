/*
 * Exercises the governance functions in db: org units, finding owners, finding lifecycle rows and
 * handoff packages. Each is written through an upsert, save or insert function and read back
 * through its list or get function, or written out with json::write_text. The tests fix the order
 * each list comes in, which fields a write replaces, and how nulls are written. They also check
 * that deactivating an owner and moving that owner's open findings commit together. Raw SQL and
 * triggers plant rows the functions would not write, or make a write fail part way.
 */
#include <gtest/gtest.h>

#include "store/governance.hpp"
#include "store/records_json.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using GovernanceTest = StoreTest;

db::FindingLifecycleRecord lifecycle(std::string id, std::string status, std::optional<std::string> owner,
                                     std::int64_t updated_at) {
    db::FindingLifecycleRecord r;
    r.resource_id = std::move(id);
    r.provider = "AWS";
    r.status = std::move(status);
    r.owner_id = std::move(owner);
    r.created_at = 1;
    r.updated_at = updated_at;
    return r;
}

// Builds a handoff package whose fields are fixed apart from id and created_at, so equality and
// list order depend on those two alone. The braces fill the record's members in declaration order.
db::HandoffPackageRecord package(std::string id, std::int64_t created_at) {
    return {std::move(id), "filtered", "owner", false, 3, 12.5, 5.25, "s.txt", "f.csv", "m.json",
            "summary", "a,b\n", "{}", created_at};
}

// Active units list first, and names then compare by byte, so uppercase B sorts before lowercase a
// and b. The inactive A lands last even though its name would sort first.
TEST_F(GovernanceTest, OrgUnitsListActiveFirstThenByNameInByteOrder) {
    for (auto [id, name, active] : {std::tuple{"1", "b", true}, std::tuple{"2", "A", false}, std::tuple{"3", "a", true},
                                    std::tuple{"4", "B", true}})
        ASSERT_TRUE(db::upsert_org_unit(pool(), {id, name, std::nullopt, active, 10, 20}));
    // Upserting existing id 3 replaces its parent_id and updated_at in place instead of adding a
    // fifth row.
    ASSERT_TRUE(db::upsert_org_unit(pool(), {"3", "a", std::string("4"), true, 10, 30}));
    auto units = db::list_org_units(pool()).value();
    std::vector<std::string> names;
    for (const auto& u : units) names.push_back(u.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "A"}));
    EXPECT_EQ(json::write_text(units[1]),
              R"({"id":"3","name":"a","parent_id":"4","is_active":true,"created_at":10,"updated_at":30})");
}

// The second upsert of o1 replaces every field, including display name, email, org unit, role and
// updated_at. Absent optionals are written as null.
TEST_F(GovernanceTest, OwnersAreReplacedWholeAndOlderRowsReadTheirRole) {
    ASSERT_TRUE(db::upsert_finding_owner(pool(), {"o1", "zed", std::nullopt, std::nullopt, "owner", true, 1, 1}));
    ASSERT_TRUE(db::upsert_finding_owner(pool(), {"o1", "Zed", std::string("z@x"), std::string("u1"), "manager", true, 1, 2}));
    ASSERT_TRUE(db::upsert_finding_owner(pool(), {"o2", "Amy", std::nullopt, std::nullopt, "owner", false, 1, 1}));
    auto owners = db::list_finding_owners(pool()).value();
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], (db::FindingOwnerRecord{"o1", "Zed", "z@x", "u1", "manager", true, 1, 2}));
    EXPECT_EQ(json::write_text(owners[1]),
              R"({"id":"o2","display_name":"Amy","email":null,"org_unit_id":null,"role":"owner","is_active":false,"created_at":1,"updated_at":1})");
}

// Of the four statuses given to o1's rows, three count as open; only the closed row is excluded
// and later stays with o1.
TEST_F(GovernanceTest, DeactivationMovesOnlyOpenFindings) {
    ASSERT_TRUE(db::upsert_finding_owner(pool(), {"o1", "One", std::nullopt, std::nullopt, "owner", true, 1, 1}));
    for (const char* status : {"detected", "assigned", "verified", "closed"})
        ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle(std::string("r-") + status, status, "o1", 5)));
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle("r-other", "assigned", "o9", 5)));

    EXPECT_EQ(db::count_open_findings(pool(), "o1").value(), 3);
    clock_->set_unix(777);
    // Deactivating o1 with successor o2 returns 3, the findings moved, so r-other, owned by o9, is
    // not counted. The moved rows take the clock time 777 as updated_at and keep their status, and
    // o1 becomes inactive with updated_at 777.
    EXPECT_EQ(db::deactivate_finding_owner(pool(), "o1", std::string("o2")).value(), 3);
    EXPECT_EQ(db::count_open_findings(pool(), "o1").value(), 0);
    EXPECT_EQ(db::get_finding_lifecycle(pool(), "r-closed").value()->owner_id, "o1");
    EXPECT_EQ(db::get_finding_lifecycle(pool(), "r-assigned").value()->updated_at, 777);
    EXPECT_EQ(db::get_finding_lifecycle(pool(), "r-assigned").value()->status, "assigned");
    EXPECT_EQ(db::list_finding_owners(pool()).value()[0], (db::FindingOwnerRecord{"o1", "One", std::nullopt, std::nullopt,
                                                                                   "owner", false, 1, 777}));
    // An unknown owner with no successor moves nothing and returns 0 instead of an error.
    EXPECT_EQ(db::deactivate_finding_owner(pool(), "nobody", std::nullopt).value(), 0);
    EXPECT_EQ(db::count_open_findings(pool(), "nobody").value(), 0);
}

// The trigger rejects the update of finding_owners. Afterwards r1 still belongs to o1 and o1 is
// still active, so reassigning the findings and deactivating the owner commit together or not at
// all.
TEST_F(GovernanceTest, AFailedDeactivationLeavesTheFindingsWithTheirOwner) {
    ASSERT_TRUE(db::upsert_finding_owner(pool(), {"o1", "One", std::nullopt, std::nullopt, "owner", true, 1, 1}));
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle("r1", "assigned", "o1", 5)));
    raw().exec("CREATE TRIGGER refuse BEFORE UPDATE ON finding_owners BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = db::deactivate_finding_owner(pool(), "o1", std::string("o2"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    EXPECT_EQ(db::get_finding_lifecycle(pool(), "r1").value()->owner_id, "o1");
    EXPECT_TRUE(db::list_finding_owners(pool()).value()[0].is_active);
}

// Rows list by updated_at descending, with ties by resource_id ascending: z at 20, then a and b at
// 10, then c at 5.
TEST_F(GovernanceTest, LifecycleRowsListNewestFirstWithTiesByResourceId) {
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle("b", "detected", std::nullopt, 10)));
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle("a", "detected", std::nullopt, 10)));
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), lifecycle("c", "detected", std::nullopt, 5)));
    auto full = lifecycle("z", "closed", "o1", 20);
    full.due_at = 1;
    full.assigned_at = 2;
    full.in_progress_at = 3;
    full.verified_at = 4;
    full.closed_at = 5;
    full.reopen_reason = "r";
    full.evidence_note = "e";
    ASSERT_TRUE(db::save_finding_lifecycle(pool(), full));
    auto rows = db::list_finding_lifecycle(pool()).value();
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.resource_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b", "c"}));
    // The fully filled row reads back equal to what was saved, so every optional field survives
    // the round trip.
    EXPECT_EQ(rows[0], full);
    // An unknown resource id yields an empty optional, not an error.
    EXPECT_EQ(db::get_finding_lifecycle(pool(), "none").value(), std::nullopt);
    EXPECT_EQ(json::write_text(rows[1]),
              R"({"resource_id":"a","provider":"AWS","status":"detected","owner_id":null,"due_at":null,"assigned_at":null,"in_progress_at":null,"verified_at":null,"closed_at":null,"reopen_reason":null,"evidence_note":null,"created_at":1,"updated_at":10})");
}

// Insertion is not an upsert: a second insert of handoff_a fails on the unique constraint, and the
// stored copy keeps created_at 100. The list goes newest first; of the two packages at 100,
// handoff_b, inserted later, comes first.
TEST_F(GovernanceTest, HandoffPackagesAreInsertedOnceAndListNewestFirst) {
    ASSERT_TRUE(db::insert_handoff_package(pool(), package("handoff_a", 100)));
    ASSERT_TRUE(db::insert_handoff_package(pool(), package("handoff_b", 100)));
    ASSERT_TRUE(db::insert_handoff_package(pool(), package("handoff_c", 50)));
    auto again = db::insert_handoff_package(pool(), package("handoff_a", 200));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "UNIQUE constraint failed: handoff_packages.id");

    auto list = db::list_handoff_packages(pool()).value();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "handoff_b");
    EXPECT_EQ(list[1], package("handoff_a", 100));
    EXPECT_EQ(list[2].id, "handoff_c");
    EXPECT_EQ(db::get_handoff_package(pool(), "handoff_c").value(), package("handoff_c", 50));
    EXPECT_EQ(db::get_handoff_package(pool(), "missing").value(), std::nullopt);
}

// Values are read strictly by type. One TEXT value in an INTEGER column fails the whole list, with
// an error naming the column and both types, instead of the row being skipped. Contrast the
// findings read, which turns an unreadable cost into 0.0.
TEST_F(GovernanceTest, AValueOfAnotherTypeFailsTheWholeList) {
    ASSERT_TRUE(db::upsert_org_unit(pool(), {"ok", "Fine", std::nullopt, true, 1, 1}));
    raw().exec("INSERT INTO org_units (id, name, is_active, created_at, updated_at) VALUES ('u', 'U', 1, 'yesterday', 1)");
    auto units = db::list_org_units(pool());
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error(), "column \"created_at\" holds a TEXT value where INTEGER was expected");
}

}  // namespace
}  // namespace ovt::testing
