#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/rest_common.hpp"

// The candidate-path frame of Civo, Gcore, UpCloud and Contabo: each list is
// asked for through a short list of paths (the first 2xx JSON reply wins) and
// read through candidate wrapper and field keys. A provider describes its
// paths, keys and texts once in a CandidateProfile.
namespace ovt::providers {

using PathList = std::vector<std::string>;

struct ListShape {
    PathList paths;
    KeyList outer;
    KeyList inner;
};

struct CandidateProfile {
    std::string_view provider;  // the findings' provider, "Civo"
    ApiTexts texts;
    PathList auth_paths;

    struct {
        ListShape list;
        KeyList status, id, name, region, size;
        std::vector<std::string_view> stopped_words;
        std::string_view details;  // "Stopped Civo instance: {} ({})"
        double cost;
    } instances;

    struct {
        ListShape list;
        KeyList attached, id, name, region, size;
        bool attachments_array;  // a non-empty "attachments" array means attached
        bool skip_backups;       // "type"/"storage_type" naming a backup or snapshot is no volume
        std::string_view details;  // "Unattached Civo volume: {} ({} GB)"
    } volumes;

    struct {
        ListShape list;
        KeyList assigned, address, region;
        bool public_access_only;  // an "access" other than "public" is skipped
        std::string_view details;
    } ips;

    struct {
        ListShape list;
        KeyList id, created, name, region, size;
        bool backups_only;  // only items whose type names a backup or snapshot, or with "backup_of"
        std::string_view details;  // "Old Civo snapshot: {} ({} GB)"
    } snapshots;
};

// Adds the provider's authentication to one request; an error means nothing
// is sent (a missing credential, a failed token grant, an insecure address).
using Authenticate = std::function<Status(net::Request& request)>;

// A bearer token, trimmed; an empty one fails with `missing` and sends nothing.
Authenticate bearer_token(std::string_view token, std::string missing);

// The provider scanners derive from this and add their construction.
class CandidateScanner {
public:
    CandidateScanner(const CandidateProfile& profile, Result<std::string> endpoint, Authenticate authenticate,
                     const std::atomic<bool>* cancel);

    const std::string& endpoint() const { return endpoint_; }

    Result<Json> request_json(const std::string& path) const;
    Result<Json> request_any_json(const PathList& paths) const;
    Status check_auth() const;
    Result<Findings> scan_instances() const;
    Result<Findings> scan_volumes() const;
    Result<Findings> scan_ips() const;
    Result<Findings> scan_snapshots() const;

private:
    Result<JsonList> list(const ListShape& shape) const;

    const CandidateProfile& profile_;
    std::string endpoint_;
    std::string endpoint_error_;
    Authenticate authenticate_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

}  // namespace ovt::providers
