#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where a failed notification delivery broke, from its error text and the
// proxy mode in force. Pure; never fails.
namespace ovt {

struct NotificationFailureClassification {
    std::string stage;
    std::string reason_code;
    std::optional<std::uint16_t> http_status;  // only when an HTTP status chose the outcome
    std::string message;

    bool operator==(const NotificationFailureClassification&) const = default;
};

NotificationFailureClassification classify_notification_test_failure(std::string_view error, std::string_view proxy_mode);

}  // namespace ovt
