#pragma once

#include <filesystem>

#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt::db {

// The one way into the store: opens a pool on the database file (creating
// the file, mode 0600, when missing; the folder must exist), switches it to
// write-ahead logging, creates the tables, adds the columns an older store
// lacks, seeds the default policies into an empty policy table and the
// missing catalogue rows. The set-up runs in one transaction; a path already
// set up by this process is only checked.
Result<Pool> init_db(const std::filesystem::path& path);

}  // namespace ovt::db
