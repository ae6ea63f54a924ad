/*
 * Serves the front end compiled into the program. A request path is normalised and matched exactly
 * against the packed table. The matching gzip stream is inflated in one pass to its recorded size,
 * and the MIME type is taken from the path's extension.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include <array>
#include <utility>

#include "shell/assets_data.hpp"
#include "util/text.hpp"

namespace ovt::shell {

namespace {

std::optional<std::string> gunzip(const unsigned char* data, std::size_t size, std::size_t expected) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib accept only a gzip wrapper, matching the gzip streams the
    // table stores.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out(expected, '\0');
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    inflateEnd(&zs);
    // A stream longer than expected runs out of output room and stops short of Z_STREAM_END. A
    // shorter one ends with produced below expected. Both give none.
    if (rc != Z_STREAM_END || produced != expected) return std::nullopt;
    return out;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // The path is lower-cased first, so "LOGO.PNG" matches ".png"; any extension not in the table
    // falls to the default.
    const std::string lower = text::ascii_lower(path);
    for (const auto& [ext, type] : kTypes)
        if (lower.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (std::size_t i = 0; i < assets_data::kPackedCount; ++i) {
        const auto& packed = assets_data::kPacked[i];
        if (path != packed.path) continue;
        auto bytes = gunzip(packed.data, packed.size, packed.original_size);
        if (!bytes) return std::nullopt;
        return Asset{std::string(mime_type_for(path)), std::move(*bytes)};
    }
    return std::nullopt;
}

std::vector<std::string> asset_paths() {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < assets_data::kPackedCount; ++i) paths.emplace_back(assets_data::kPacked[i].path);
    return paths;
}

}  // namespace ovt::shell
