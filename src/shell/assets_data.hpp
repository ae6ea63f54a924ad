#pragma once

#include <cstddef>

// The front-end files compiled into the program (generated at build time).
namespace ovt::shell::assets_data {

struct PackedAsset {
    const char* path;            // relative to the front-end folder, "/"-separated
    const unsigned char* data;   // gzip stream
    std::size_t size;
    std::size_t original_size;
};

extern const PackedAsset kPacked[];
extern const std::size_t kPackedCount;

}  // namespace ovt::shell::assets_data
