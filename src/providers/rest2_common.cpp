/*
 * Small JSON flag and size readers shared by several REST scanners.
 */
#include "providers/rest2_common.hpp"

#include "util/text.hpp"

namespace ovt::providers {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

std::optional<bool> parse_bool(const Json& item, std::string_view key) {
    const Json* m = member(item, key);
    if (!m) return std::nullopt;
    if (m->is_boolean()) return m->get<bool>();
    if (!m->is_string()) return std::nullopt;
    // The text is folded to lower case first, so "YES" is true, while " yes" with a space is
    // false.
    const std::string v = text::ascii_lower(m->get_ref<const std::string&>());
    return v == "true" || v == "yes" || v == "1";
}

double bytes_to_gb(double bytes) { return bytes / kGiB; }

// For example, 2147483648 gives 2.0 GB, while 500 and exactly 1073741824 stay as given.
double guessed_gb(double value) { return value > kGiB ? bytes_to_gb(value) : value; }

double positive_or(double gb, double fallback) { return gb > 0 ? gb : fallback; }

std::string label_or_id(std::string name, const std::string& id) { return name.empty() ? id : name; }

}  // namespace ovt::providers
