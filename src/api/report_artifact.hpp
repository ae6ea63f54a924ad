#pragma once

#include <filesystem>

#include "model/wire/reports.hpp"

namespace ovt::api {

// A report generated since start: its record and the file it was written to
// (the path never goes into an answer).
struct ApiReportArtifactStored {
    ApiReportArtifact artifact;
    std::filesystem::path file_path;
};

}  // namespace ovt::api
