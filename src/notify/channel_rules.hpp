#pragma once

#include "model/finding.hpp"
#include "util/result.hpp"

namespace ovt::notification_runtime {

// The channel as it is stored: the method trimmed and lower-cased ("custom"
// becomes "webhook"; "slack", "email", "webhook", "telegram", "whatsapp",
// "teams" and "discord" pass), the trigger mode "scan_complete" or
// "waste_only", a min_savings not above 2^-52 and a min_findings of 0
// dropped. The first failed check is the error.
Result<models::NotificationChannel> normalize_channel_for_save(models::NotificationChannel channel);

}  // namespace ovt::notification_runtime
