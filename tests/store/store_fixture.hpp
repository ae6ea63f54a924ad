#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <string>

#include "platform/clock.hpp"
#include "platform/secret_box.hpp"
#include "store/init.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {

// A new store in a temporary folder and a fixed clock. Every test of this
// program seals with an in-memory key (set by the shared test main).
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::init_db(path());
        ASSERT_TRUE(opened) << opened.error();
        pool_.emplace(std::move(*opened));
    }

    std::filesystem::path path() const { return dir_ / "ovt_pro.db"; }
    const db::Pool& pool() const { return *pool_; }

    // A plain connection beside the store's, for raw reads and writes.
    SQLite::Database raw() const { return SQLite::Database(path().string(), SQLite::OPEN_READWRITE); }

    std::string raw_text(const std::string& query) const {
        auto db = raw();
        SQLite::Statement st(db, query);
        if (!st.executeStep()) return "<no row>";
        return st.getColumn(0).getString();
    }

    std::int64_t raw_int(const std::string& query) const {
        auto db = raw();
        SQLite::Statement st(db, query);
        if (!st.executeStep()) return -1;
        return st.getColumn(0).getInt64();
    }

    TempDir dir_;
    platform::ScopedFakeClock clock_{1'700'000'000};
    std::optional<db::Pool> pool_;
};

}  // namespace ovt::testing
