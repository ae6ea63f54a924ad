#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "util/result.hpp"

// What the post-scan metrics and the cleanup ask of a provider beyond its
// scan: two of its scanner's operations for live metric rows, and the
// deletion of one confirmed finding. Both run while the caller holds the
// account's proxy route in place, as the connection test does.
namespace ovt::providers {

struct LiveInput {
    std::string_view provider;     // the account's provider key as stored
    std::string_view credentials;  // the account's credential text
    const models::ScanPolicy& thresholds;
    const std::atomic<bool>* cancel = nullptr;
};

// The findings of the provider's two live operations, in order; an operation
// that fails adds none, and credentials the scanner cannot use give none.
using LiveMetrics = std::function<std::vector<models::WastedResource>(const LiveInput&)>;

// One registration per provider key (byte for byte); a later one replaces it.
void register_live_metrics(std::string provider_key, LiveMetrics live);
std::optional<LiveMetrics> find_live_metrics(std::string_view provider_key);

struct DeletionInput {
    std::string_view provider;     // the account's provider key as stored
    std::string_view credentials;  // the credential text of the finding's own account
    const models::WastedResource& finding;
    const std::atomic<bool>* cancel = nullptr;
};

// The outcome of deleting one finding at its provider.
struct Deletion {
    enum class Kind { Deleted, Skipped, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // why it was skipped or how it failed

    static Deletion deleted() { return {Kind::Deleted, {}}; }
    static Deletion skipped(std::string why) { return {Kind::Skipped, std::move(why)}; }
    static Deletion failed(std::string error) { return {Kind::Failed, std::move(error)}; }
};

using CleanupDeletion = std::function<Deletion(const DeletionInput&)>;

// By the account's provider key ("azure", "gcp"); a later one replaces it.
void register_cleanup_deletion(std::string provider_key, CleanupDeletion deletion);
std::optional<CleanupDeletion> find_cleanup_deletion(std::string_view provider_key);

// The live step of a scanner built by `make(credentials, true, cancel)` that
// runs `first` then `second`; a failed operation is dropped.
template <class Scanner, class Make>
LiveMetrics live_operations(Make make, Result<std::vector<models::WastedResource>> (Scanner::*first)() const,
                            Result<std::vector<models::WastedResource>> (Scanner::*second)() const) {
    return [make, first, second](const LiveInput& input) {
        std::vector<models::WastedResource> rows;
        const Scanner scanner = make(input.credentials, true, input.cancel);
        for (auto operation : {first, second}) {
            auto found = (scanner.*operation)();
            if (found) rows.insert(rows.end(), found->begin(), found->end());
        }
        return rows;
    };
}

}  // namespace ovt::providers
