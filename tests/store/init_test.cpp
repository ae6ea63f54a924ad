#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "store/catalogue.hpp"
#include "store/policies.hpp"
#include "store/schema.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;

// Returns a table's column names in the order the table holds them. The table name is pasted into
// the SQL text, so it must be a plain name chosen by the test.
std::vector<std::string> columns_of(SQLite::Database& db, const std::string& table) {
    std::vector<std::string> cols;
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info('" + table + "')");
    while (st.executeStep()) cols.push_back(st.getColumn(0).getString());
    return cols;
}

// Every row of every table, as text, to tell whether an opening changed anything.
std::string dump(SQLite::Database& db) {
    std::string out;
    SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (tables.executeStep()) {
        const std::string t = tables.getColumn(0).getString();
        out += "#" + t + "\n";
        SQLite::Statement rows(db, "SELECT * FROM " + t + " ORDER BY rowid");
        while (rows.executeStep()) {
            // getString renders every value as text, so a change in any column changes the dump.
            // Tables ordered by name and rows ordered by rowid make two dumps of the same content
            // identical.
            for (int i = 0; i < rows.getColumnCount(); ++i) out += rows.getColumn(i).getString() + "|";
            out += "\n";
        }
    }
    return out;
}

using InitTest = StoreTest;

TEST_F(InitTest, NewStoreHasTablesRulesAndDefaultPolicies) {
    auto db = raw();
    // A new store has 18 tables and runs in WAL journal mode.
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 18);
    EXPECT_EQ(raw_text("PRAGMA journal_mode"), "wal");
    // The columns after created_at come in a fixed order on a new store; an upgraded store appends
    // them in another order, as the upgrade test shows.
    EXPECT_EQ(columns_of(db, "cloud_profiles"),
              (std::vector<std::string>{"id", "provider", "name", "credentials", "created_at", "proxy_profile_id",
                                        "timeout_seconds", "policy_custom"}));
    EXPECT_EQ(columns_of(db, "scan_history").back(), "scan_meta");

    // All 244 rule templates and both default policies, active and with distinct ids, are seeded
    // when the file is created.
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM scan_rule_templates"), 244);
    EXPECT_EQ(raw_text("SELECT default_params FROM scan_rule_templates WHERE id = 'aws_snapshot_old'"), R"({"days": 30})");
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM policies"), 2);
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM policies WHERE is_active = 1"), 2);
    EXPECT_EQ(raw_int("SELECT COUNT(DISTINCT id) FROM policies"), 2);

    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask keeps only the permission bits; 0600 means only the owner may read and write the
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Three further openings, two of them under new spellings that repeat the whole set-up, must leave
// every row as it was. The seeding therefore neither duplicates nor overwrites rows that already
// exist.
TEST_F(InitTest, RepeatedOpeningsChangeNothing) {
    const std::string before = [&] {
        auto db = raw();
        return dump(db);
    }();
    // The same file under another spelling runs the whole set-up again.
    for (const fs::path& p : {path(), dir_.path() / "." / "ovt_pro.db", fs::path(dir_.path().string() + "//ovt_pro.db")}) {
        auto again = db::init_db(p);
        ASSERT_TRUE(again) << again.error();
    }
    auto db = raw();
    EXPECT_EQ(dump(db), before);
}

// After every policy is deleted, reopening under the same path brings two back. Their ids differ
// from the deleted ones, so the defaults are created anew rather than restored.
TEST_F(InitTest, DeletingTheLastPolicyBringsTheDefaultsBackAtTheNextOpening) {
    const auto before = db::list_policies(pool()).value();
    for (const auto& p : before) ASSERT_TRUE(db::delete_policy(pool(), p.id));
    ASSERT_TRUE(db::init_db(path()));
    const auto after = db::list_policies(pool()).value();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0].id, before[0].id);
    EXPECT_NE(after[1].id, before[1].id);
}

// Under a new spelling, a deleted template is put back while an edited one keeps its edits, and
// the unknown future_rule stays, giving 244 + 1 = 245 rows. With no policies left, both defaults
// are seeded again.
TEST_F(InitTest, ASetUpOfAFileTheProcessDidNotSetUpRestoresMissingRows) {
    {
        auto db = raw();
        db.exec("DELETE FROM policies");
        db.exec("DELETE FROM scan_rule_templates WHERE id = 'gcp_vm_idle'");
        db.exec("UPDATE scan_rule_templates SET name = 'Mine', default_params = '{}' WHERE id = 'aws_ec2_idle'");
        db.exec("INSERT INTO scan_rule_templates (id, provider, name) VALUES ('future_rule', 'future', 'Future')");
    }
    // Another spelling of the path stands for a later start of the program.
    ASSERT_TRUE(db::init_db(dir_.path() / "." / "ovt_pro.db"));
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM policies"), 2);
    EXPECT_EQ(raw_text("SELECT name FROM scan_rule_templates WHERE id = 'gcp_vm_idle'"), "Idle VM Recommendations");
    EXPECT_EQ(raw_text("SELECT name || default_params FROM scan_rule_templates WHERE id = 'aws_ec2_idle'"), "Mine{}");
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM scan_rule_templates"), 245);
}

// With the file and its -wal and -shm companions removed, the next opening sets up a new file
// fully, although this path was opened before in this process.
TEST_F(InitTest, AReplacedFileIsSetUpAgain) {
    std::filesystem::remove(path());
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path().string() + suffix);
    ASSERT_TRUE(db::init_db(path()));
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM scan_rule_templates"), 244);
}

// Only an empty policies table brings the defaults back: one inactive custom policy is enough to
// stop them.
TEST_F(InitTest, AnyPolicyStopsTheSeed) {
    {
        auto db = raw();
        db.exec("DELETE FROM policies");
        db.exec("INSERT INTO policies (id, name, target_type, conditions, logic, is_active) "
                "VALUES ('mine', 'Mine', 'all', '[]', 'AND', 0)");
    }
    ASSERT_TRUE(db::init_db(dir_.path() / "." / "ovt_pro.db"));
    EXPECT_EQ(raw_text("SELECT group_concat(id) FROM policies"), "mine");
}

// Six threads open one new file at once. Every opening must succeed, and the file must end up with
// exactly two policies, so concurrent first set-ups seed only once.
TEST(InitRace, ConcurrentFirstOpeningsSeedOnce) {
    TempDir dir;
    const fs::path p = dir / "race.db";
    // Different spellings of one file, so no opening relies on another's note.
    const std::vector<fs::path> spellings{p, dir.path() / "." / "race.db", fs::path(dir.path().string() + "//race.db")};
    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // The index modulo three sends two threads through each spelling.
            if (auto r = db::init_db(spellings[static_cast<std::size_t>(i) % spellings.size()]); !r) { ++failures; ADD_FAILURE() << r.error(); }
        });
    // Destroying the jthreads joins them, so all openings have finished before failures is read.
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
    SQLite::Database db(p.string());
    SQLite::Statement st(db, "SELECT COUNT(*) FROM policies");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getInt64(), 2);
}

// A database file whose schema page is damaged past its valid header.
fs::path damaged_store(const fs::path& p) {
    {
        SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('a', 'b')");
    }
    std::string bytes = read_file(p);
    // SQLite's file header is the first 100 bytes; overwriting bytes 100 to 139 leaves it valid
    // while damaging the content after it.
    for (std::size_t i = 100; i < 140; ++i) bytes[i] = '\xff';
    return write_file(p, bytes);
}

// Each failure message names the path and a plain-language cause, with SQLite's own message in
// parentheses. A missing folder, a file of junk and a damaged database each fail the same way on
// both attempts.
TEST(InitFailures, NameTheFileAndTheCauseAndLeaveAnUnreadableFileAsItIs) {
    TempDir dir;
    struct Case {
        fs::path path;
        std::string cause;
    };
    const Case cases[] = {
        {dir / "no-such-folder" / "x.db", "its folder does not exist (unable to open database file)"},
        {write_file(dir / "junk.db", std::string(4096, 'x')),
         "the file is not a database or is damaged, and it was left as it is (file is not a database)"},
        {damaged_store(dir / "damaged.db"),
         "the file is not a database or is damaged, and it was left as it is (database disk image is malformed)"},
    };
    for (const auto& c : cases) {
        const bool existed = fs::exists(c.path);
        // Only files that existed are compared byte for byte afterwards; the missing-folder case
        // has nothing to compare.
        const std::string before = existed ? read_file(c.path) : "";
        // Every opening tries again and answers the same.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto opened = db::init_db(c.path);
            ASSERT_FALSE(opened) << c.path;
            EXPECT_EQ(opened.error(), "The store could not be opened (" + c.path.string() + "): " + c.cause + ".");
        }
        if (existed) {
            EXPECT_EQ(read_file(c.path), before) << c.path;
        }
        // A failed opening leaves no -wal file beside the path.
        EXPECT_FALSE(fs::exists(c.path.string() + "-wal")) << c.path;
    }
}

TEST(InitFailures, AReadOnlyFolderIsNamed) {
    // Root is not held back by the permission bits, so the folder would stay writable for it and
    // the case could not fail as expected.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root (the program's own test drops the right)";
    TempDir dir;
    const fs::path folder = dir / "ro";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    auto opened = db::init_db(folder / "x.db");
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "The store could not be opened (" + (folder / "x.db").string() +
                                  "): its folder is read-only (unable to open database file).");
}

// On a file where cloud_profiles is a view, adding a column fails with an error that is not about
// a duplicate column. That error fails the opening and is reported as an engine error carrying
// SQLite's text.
TEST(InitFailures, AnUpgradeFailureOtherThanADuplicateColumnFailsTheOpening) {
    TempDir dir;
    const fs::path p = dir / "view.db";
    {
        SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE VIEW cloud_profiles AS SELECT 1 AS id");
    }
    auto opened = db::init_db(p);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "The store could not be opened (" + p.string() +
                                  "): the database engine reported an error (Cannot add a column to a view).");
}

// Two openings of one path share one pool: connections taken through a are counted by b, and both
// return the same path object. EXPECT_GE allows the pool to hold more than the three connections
// taken here.
TEST_F(InitTest, RepeatOpeningsShareOnePoolUntilTheFileIsReplaced) {
    auto a = db::init_db(path()).value();
    auto b = db::init_db(path()).value();
    std::vector<db::Pool::Connection> held;
    for (int i = 0; i < 3; ++i) held.push_back(a.acquire().value());
    EXPECT_GE(b.open_connections(), 3u);  // the same connections
    EXPECT_EQ(&b.path(), &a.path());
    // The held connections go back to the pool before the file is moved.
    held.clear();

    // Once the file is moved and its -wal and -shm are removed, the next opening builds a separate
    // pool and seeds the new file.
    fs::rename(path(), dir_.path() / "moved.db");
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(path().string() + suffix);
    auto c = db::init_db(path()).value();
    EXPECT_NE(&c.path(), &a.path());
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM scan_rule_templates"), 244);
}

// Upgrading a store built with an older schema appends the missing columns and keeps every row.
// Existing rows take the new columns' defaults: action_type DELETE, scan_meta NULL and role owner.
// legacy_extra, a table the store does not define, keeps its row, and the catalogue is seeded to
// its full 244 rows.
TEST(InitUpgrade, AnOlderStoreGainsTheMissingColumnsAndKeepsItsRows) {
    TempDir dir;
    const fs::path p = dir / "old.db";
    {
        SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(R"(
            CREATE TABLE scanned_resources (id TEXT PRIMARY KEY, provider TEXT NOT NULL, region TEXT NOT NULL,
                resource_type TEXT NOT NULL, details TEXT NOT NULL, estimated_monthly_cost REAL NOT NULL,
                scanned_at INTEGER NOT NULL);
            CREATE TABLE cloud_profiles (id TEXT PRIMARY KEY, provider TEXT NOT NULL, name TEXT NOT NULL,
                credentials TEXT NOT NULL, created_at INTEGER NOT NULL);
            CREATE TABLE scan_history (id INTEGER PRIMARY KEY, scanned_at INTEGER NOT NULL, total_waste REAL NOT NULL,
                resource_count INTEGER NOT NULL, status TEXT DEFAULT 'completed', results_json TEXT NOT NULL);
            CREATE TABLE finding_owners (id TEXT PRIMARY KEY, display_name TEXT NOT NULL, email TEXT,
                is_active BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
            CREATE TABLE legacy_extra (x TEXT);
            INSERT INTO scanned_resources VALUES ('i-1', 'AWS', 'us-east-1', 'EC2', 'idle', 12.5, 100);
            INSERT INTO cloud_profiles VALUES ('acc-1', 'aws', 'Prod', '{"access_key":"AK"}', 100);
            INSERT INTO scan_history (scanned_at, total_waste, resource_count, results_json) VALUES (100, 1.5, 1, '[]');
            INSERT INTO finding_owners (id, display_name, created_at, updated_at) VALUES ('o-1', 'Ann', 1, 2);
            INSERT INTO legacy_extra VALUES ('kept');
        )");
    }
    auto opened = db::init_db(p);
    ASSERT_TRUE(opened) << opened.error();

    SQLite::Database db(p.string());
    const auto profile_cols = columns_of(db, "cloud_profiles");
    // The first five columns are the original ones, so the appended ones follow in the upgrade's
    // order. That order differs from a new store's.
    EXPECT_EQ(std::vector<std::string>(profile_cols.begin() + 5, profile_cols.end()),
              (std::vector<std::string>{"timeout_seconds", "policy_custom", "proxy_profile_id"}));
    EXPECT_EQ(columns_of(db, "scan_history").back(), "scan_meta");
    EXPECT_EQ(columns_of(db, "scanned_resources").back(), "action_type");

    SQLite::Statement st(db,
                         "SELECT (SELECT action_type FROM scanned_resources), (SELECT name FROM cloud_profiles), "
                         "(SELECT scan_meta IS NULL FROM scan_history), (SELECT role FROM finding_owners), "
                         "(SELECT x FROM legacy_extra), (SELECT COUNT(*) FROM scan_rule_templates)");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getString(), "DELETE");
    EXPECT_EQ(st.getColumn(1).getString(), "Prod");
    EXPECT_EQ(st.getColumn(2).getInt(), 1);
    EXPECT_EQ(st.getColumn(3).getString(), "owner");
    EXPECT_EQ(st.getColumn(4).getString(), "kept");
    EXPECT_EQ(st.getColumn(5).getInt(), 244);
}

// Checks the 244 built-in rules: ids unique and made of lowercase letters, digits and underscores,
// and each id starting with its provider key and an underscore, or with a listed short prefix.
// Each rule needs a name and a description ending in a period, and each provider's rules must sit
// together. Only four rules carry default parameters other than {}.
TEST(Catalogue, HoldsTheBuiltInRulesWithTheirInvariants) {
    const auto& rules = db::builtin_scan_rules();
    ASSERT_EQ(rules.size(), 244u);

    // The expected counts add up to the catalogue size: 57 from the first five keys, then 8 × 6 =
    // 48, 3 × 5 = 15 and 31 × 4 = 124, giving 244 rules over 5 + 8 + 3 + 31 = 47 keys.
    const std::map<std::string, std::size_t> expected_counts = [] {
        std::map<std::string, std::size_t> m{{"aws", 18}, {"azure", 14}, {"gcp", 11}, {"linode", 7}, {"akamai", 7}};
        for (const char* k : {"alibaba", "tencent", "huawei", "volcengine", "digitalocean", "vultr", "oracle", "ibm"})
            m[k] = 6;
        for (const char* k : {"baidu", "cloudflare", "tianyi"}) m[k] = 5;
        for (const char* k : {"ovh",       "hetzner", "scaleway", "exoscale",     "leaseweb",   "upcloud",  "gcore",
                              "contabo",   "civo",    "equinix",  "rackspace",    "openstack",  "wasabi",   "backblaze",
                              "idrive",    "storj",   "dreamhost", "cloudian",    "s3compatible", "minio",  "ceph",
                              "lyve",      "dell",    "storagegrid", "scality",   "hcp",        "qumulo",   "nutanix",
                              "flashblade", "greenlake", "ionos"})
            m[k] = 4;
        return m;
    }();
    // Providers whose ids start with a short prefix instead of the full key. Every other
    // provider's ids start with the key and an underscore.
    const std::map<std::string, std::string> prefixes{
        {"alibaba", "ali_"}, {"tencent", "tc_"},  {"baidu", "bd_"},     {"huawei", "hw_"},
        {"volcengine", "volc_"}, {"digitalocean", "dig_"}, {"linode", "lin_"}, {"scaleway", "scw_"},
        {"exoscale", "exo_"}, {"leaseweb", "lw_"}, {"upcloud", "upc_"}};

    std::map<std::string, std::size_t> counts;
    std::vector<std::string> key_order;
    std::set<std::string> ids;
    std::map<std::string, std::string> with_params;
    const std::regex id_form("[a-z0-9_]+");
    const std::regex key_form("[a-z0-9]+");
    for (const auto& r : rules) {
        SCOPED_TRACE(r.id);
        EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id";
        EXPECT_TRUE(std::regex_match(r.id, id_form));
        EXPECT_TRUE(std::regex_match(r.provider, key_form));
        const auto p = prefixes.find(r.provider);
        EXPECT_TRUE(r.id.starts_with(p != prefixes.end() ? p->second : r.provider + "_"));
        EXPECT_FALSE(r.name.empty());
        // ASSERT here stops this rule's checks before description.back() is read, which would be
        // undefined on an empty string.
        ASSERT_FALSE(r.description.empty());
        EXPECT_EQ(r.description.back(), '.');
        // A key is appended only when it differs from the previous rule's, so a provider split
        // into two runs would appear twice and push key_order past 47.
        if (key_order.empty() || key_order.back() != r.provider) key_order.push_back(r.provider);
        ++counts[r.provider];
        if (r.default_params != "{}") with_params[r.id] = r.default_params;
    }
    EXPECT_EQ(counts, expected_counts);
    EXPECT_EQ(key_order.size(), 47u) << "each key's rules are contiguous";
    EXPECT_EQ(key_order.front(), "aws");
    EXPECT_EQ(key_order.back(), "ionos");
    EXPECT_EQ(with_params, (std::map<std::string, std::string>{{"aws_ec2_idle", R"({"cpu_threshold": 2.0})"},
                                                               {"aws_snapshot_old", R"({"days": 30})"},
                                                               {"aws_eks_node_idle", R"({"cpu_threshold": 2.0})"},
                                                               {"azure_vm_idle", R"({"cpu_threshold": 5.0})"}}));
    EXPECT_TRUE(ids.contains("lin_ip_unused") && ids.contains("akamai_ip_unused"));
    for (const auto& r : rules) {
        if (r.id == "nutanix_old_versions") {
            EXPECT_EQ(r.description, "Find Nutanix Objects versions older than 30 days.");
        }
        if (r.id == "minio_old_versions") {
            EXPECT_EQ(r.description, "Find MinIO object versions older than 30 days.");
        }
    }
}

// The two default policies have distinct ids of 36 characters and fixed conditions. Each condition
// value is written as a double, so even the status condition's value appears as 0.0.
TEST(DefaultPolicies, AreTheTwoBuiltInOnes) {
    const auto policies = db::default_policies();
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_NE(policies[0].id, policies[1].id);
    EXPECT_EQ(policies[0].id.size(), 36u);
    EXPECT_EQ(json::write_text(policies[0].conditions),
              R"([{"metric":"cpu","operator":"<","value":2.0,"unit":"%"},{"metric":"network_in","operator":"<","value":5.0,"unit":"MB"}])");
    EXPECT_EQ(json::write_text(policies[1].conditions),
              R"([{"metric":"status","operator":"=","value":0.0,"unit":"available"}])");
    EXPECT_EQ(policies[0].name, "Aggressive Idle EC2 Check");
    EXPECT_EQ(policies[1].description, "Identify disks not attached to any instance.");
}

}  // namespace
}  // namespace ovt::testing
