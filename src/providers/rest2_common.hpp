#pragma once

#include <optional>
#include <string_view>

#include "providers/live_ops.hpp"
#include "providers/rest_common.hpp"

// Readers shared by the Exoscale, Leaseweb, Scaleway, OpenStack and
// Rackspace scanners.
namespace ovt::providers {

// The member as a flag: a JSON boolean as it is; a text is true for "true",
// "yes" or "1" in any letter case and false otherwise; none for a missing
// member or any other JSON type.
std::optional<bool> parse_bool(const Json& item, std::string_view key);

// A byte count in GB (divided by 1024^3).
double bytes_to_gb(double bytes);

// A size whose unit is not documented: above 1,073,741,824 it is taken as a
// byte count, any other value as GB.
double guessed_gb(double value);

// `gb` when it is above 0, else `fallback`.
double positive_or(double gb, double fallback);

// The name, or the id when the name is empty.
std::string label_or_id(std::string name, const std::string& id);

// The live step of a scanner whose `make(credentials, cancel)` gives none for
// credentials it cannot read (no rows then); runs `first` then `second`, a
// failed operation is dropped.
template <class Scanner, class Make>
LiveMetrics live_operations_of_json(Make make, Result<Findings> (Scanner::*first)() const,
                                    Result<Findings> (Scanner::*second)() const) {
    return [make, first, second](const LiveInput& input) {
        Findings rows;
        const auto scanner = make(input.credentials, input.cancel);
        if (!scanner) return rows;
        for (auto operation : {first, second})
            if (auto found = ((*scanner).*operation)()) rows.insert(rows.end(), found->begin(), found->end());
        return rows;
    };
}

}  // namespace ovt::providers
