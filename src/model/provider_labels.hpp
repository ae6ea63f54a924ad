#pragma once

#include <string>
#include <string_view>

namespace ovt {

// The ASCII letters and digits of `provider`, in order, letters in lower case.
std::string normalize_provider_key(std::string_view provider);

// The display label of a provider key (or of an already formatted label).
std::string provider_label(std::string_view provider);

}  // namespace ovt
