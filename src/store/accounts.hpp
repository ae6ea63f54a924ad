#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// Cloud accounts, proxy profiles and notification channels. Credentials,
// proxy passwords and channel configurations are sealed when saved and
// opened when read; older plain values read as they are. A list marks a row
// whose secret cannot be opened (its `secret_error`, the secret left empty)
// and goes on with the others.
namespace ovt::db {

// What a single read does with a secret that cannot be opened.
enum class UnreadableSecret { fail, mark };

// In the order the accounts were added.
Result<std::vector<CloudProfile>> list_cloud_profiles(const Pool& pool);
Result<std::optional<CloudProfile>> get_cloud_profile(const Pool& pool, std::string_view id,
                                                      UnreadableSecret how = UnreadableSecret::fail);
// Makes a new id and returns it.
Result<std::string> save_cloud_profile(const Pool& pool, std::string_view provider, std::string_view name,
                                       std::string_view credentials, std::optional<std::int64_t> timeout_seconds,
                                       const std::optional<std::string>& policy_custom,
                                       const std::optional<std::string>& proxy_profile_id);
// An id that matches no row changes nothing; created_at is kept.
Status update_cloud_profile(const Pool& pool, std::string_view id, std::string_view provider, std::string_view name,
                            std::string_view credentials, std::optional<std::int64_t> timeout_seconds,
                            const std::optional<std::string>& policy_custom,
                            const std::optional<std::string>& proxy_profile_id);
// The deleted account's name, or "Unknown Account" when no row had the id.
Result<std::string> delete_cloud_profile(const Pool& pool, std::string_view id);

// Newest first.
Result<std::vector<ProxyProfile>> list_proxy_profiles(const Pool& pool);
Result<std::optional<ProxyProfile>> get_proxy_profile(const Pool& pool, std::string_view id,
                                                      UnreadableSecret how = UnreadableSecret::fail);
// Inserts, or updates an existing id keeping its created_at; returns the id
// (a new one when none is given).
Result<std::string> save_proxy_profile(const Pool& pool, const std::optional<std::string>& id, std::string_view name,
                                       std::string_view protocol, std::string_view host, std::int64_t port,
                                       const std::optional<std::string>& auth_username,
                                       const std::optional<std::string>& auth_password);
// Deletes the profile and clears the references of accounts and channels to
// it, in one transaction.
Status delete_proxy_profile(const Pool& pool, std::string_view id);

// In the order the channels were added.
Result<std::vector<models::NotificationChannel>> list_notification_channels(const Pool& pool);
// Insert or replace by id.
Status save_notification_channel(const Pool& pool, const models::NotificationChannel& channel);
Status delete_notification_channel(const Pool& pool, std::string_view id);

}  // namespace ovt::db
