#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The embedded front end, served to the web view from the program itself.
namespace ovt::shell {

struct Asset {
    std::string mime_type;
    std::string bytes;
};

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

// The asset at a request path ("/index.html"; "" and "/" mean index.html),
// decompressed; none when no such file was embedded.
std::optional<Asset> find_asset(std::string_view path);

std::vector<std::string> asset_paths();

}  // namespace ovt::shell
