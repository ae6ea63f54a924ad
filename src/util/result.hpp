#pragma once

#include <expected>
#include <string>

namespace ovt {

// The error is the one English sentence the user sees.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace ovt
