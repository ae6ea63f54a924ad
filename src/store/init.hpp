#pragma once

#include <filesystem>

#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt::db {

// The one way into the store: opens a pool on the database file (creating
// the file, mode 0600, when missing; the folder must exist), switches it to
// write-ahead logging, creates the tables, adds the columns an older store
// lacks, seeds the default policies into an empty policy table and the
// missing catalogue rows. The set-up runs in one transaction, once per file
// and process: a later opening of a file this process set up (same path,
// same file) only opens the pool.
Result<Pool> init_db(const std::filesystem::path& path);

namespace detail {
// The next opening of the path runs the whole set-up again (after a change
// that a set-up statement must answer, such as the last policy deleted).
void forget_set_up(const std::filesystem::path& path);
}  // namespace detail

}  // namespace ovt::db
