#pragma once

#include <filesystem>

#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt::db {

// The one way into the store: the process's one pool on the database file
// (creating the file, mode 0600, when missing; the folder must exist), set
// up at its first opening: write-ahead logging, the tables, the columns an
// older store lacks, the default policies seeded into an empty policy table
// and the missing catalogue rows, in one transaction. A later opening of the
// same path and file answers the same pool at once; callers open, use and
// drop it as they please. A file that is replaced or removed gets a new pool
// and set-up. A failure answers the sentence of sql::open_failure_text
// (path, plain cause, engine text); a file that is not a database is never
// written to, and the next opening tries again.
Result<Pool> init_db(const std::filesystem::path& path);

namespace detail {
// The next opening of the path runs the whole set-up again (after a change
// that a set-up statement must answer, such as the last policy deleted).
void forget_set_up(const std::filesystem::path& path);
}  // namespace detail

}  // namespace ovt::db
