#pragma once

#include <filesystem>
#include <string>

#include "model/finding.hpp"
#include "model/wire/answers.hpp"

// The step-by-step channel test: the channel's proxy route under the proxy
// guard, a precheck of a custom proxy, the SOCKS and origin probes, then one
// test message (or report e-mail). Every outcome is a diagnostics record.
namespace ovt {

struct ChannelTestContext {
    std::filesystem::path db_path;  // the application's database file
    std::string app_version;
};

inline constexpr std::string_view kTestMessage = "🔔 Orvanta Hub: Test Notification Successful!";

NotificationTestDiagnostics test_notification_channel(const ChannelTestContext& context,
                                                      const models::NotificationChannel& channel);

}  // namespace ovt
