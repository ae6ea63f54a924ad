#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// The frame of OpenStack and Rackspace: one compute-style API under one
// endpoint, every list asked for through candidate paths, each tried first
// under the project id (when one is set) and then without it. The token goes
// in "X-Auth-Token" and as a bearer token.
namespace ovt::providers {

struct ComputeProfile {
    CandidateProfile frame;         // provider text, API texts and the credential-check paths
    std::string_view stopped;       // "Stopped OpenStack instance: {} ({})"
    std::string_view unattached;    // "Unattached OpenStack volume: {} ({} GB)"
    std::string_view unassigned;    // "Unassigned OpenStack floating IP"
    std::string_view old_snapshot;  // "Old OpenStack snapshot: {} ({:.1f} GB)"
};

class ComputeScanner {
public:
    // The token and project id are trimmed. `endpoint` is the completed base;
    // an empty one refuses every request before anything is sent.
    ComputeScanner(const ComputeProfile& profile, Result<std::string> endpoint, std::string_view token,
                   std::string_view project_id, const std::atomic<bool>* cancel);

    const std::string& endpoint() const { return frame_.endpoint(); }
    const std::string& project_id() const { return project_id_; }

    // Each path with a leading "/", preceded by its "/{project}" form when a project is set.
    PathList scoped_paths(const PathList& paths) const;
    Result<Json> request_any_json(const PathList& paths) const { return frame_.request_any_json(scoped_paths(paths)); }
    Status check_auth() const;
    Result<Findings> scan_instances() const;
    Result<Findings> scan_volumes() const;
    Result<Findings> scan_ips() const;
    Result<Findings> scan_snapshots() const;

private:
    Result<JsonList> list(const PathList& paths, Keys outer, Keys inner) const;

    const ComputeProfile& profile_;
    std::string project_id_;
    CandidateScanner frame_;
};

// The endpoint completed by the common rule ("/v2" unless a version is
// named); a blank one gives `blank`.
std::string compute_endpoint(std::string_view typed, std::string blank);

}  // namespace ovt::providers
