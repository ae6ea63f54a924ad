#pragma once

#include <filesystem>

namespace ovt::testing {

// The project's source folder: OVT_TEST_SOURCE_DIR when CTest sets it, else
// where this build was configured from, so a test program run by hand from
// any folder finds its fixtures too.
std::filesystem::path source_dir();

}  // namespace ovt::testing
