#pragma once

#include <cstddef>
#include <string>

namespace ovt::json {

// Why a read failed. `Syntax`: the text is not well-formed JSON (or ends early,
// nests too deep, has trailing characters). `Data`: well-formed JSON that does
// not fit the target (wrong type, out of range, missing or repeated member).
enum class ErrorKind { Syntax, Data };

struct ReadError {
    ErrorKind kind = ErrorKind::Data;
    std::string message;  // "missing field `id`"
    std::string path;     // "global.cpu_percent"; empty for the value as a whole
    std::size_t line = 0;    // 1-based; 0 when read from a value tree
    std::size_t column = 0;  // 1-based byte column

    // "{message} at line {} column {}" (the message alone without a position).
    std::string text() const;
    // "{path}: " before text() when the fault lies inside the value.
    std::string text_with_path() const;
};

}  // namespace ovt::json
