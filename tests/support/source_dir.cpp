/*
 * Prefers a set, non-empty OVT_TEST_SOURCE_DIR, else the built-in OVT_SOURCE_DIR.
 */
#include "support/source_dir.hpp"

#include <cstdlib>

namespace ovt::testing {

std::filesystem::path source_dir() {
    if (const char* root = std::getenv("OVT_TEST_SOURCE_DIR"); root && *root) return root;
    return OVT_SOURCE_DIR;
}

}  // namespace ovt::testing
