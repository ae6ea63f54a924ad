#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

// What the IBM Cloud and Oracle Cloud scanners share: regional base
// addresses whose host takes the account's region, and the check that a
// credential goes only to a plain host over https.
namespace ovt::providers::ibmoci {

// The named endpoint's base address with "{region}" replaced by the region,
// which must then be one plain DNS label ("us-south", "us-ashburn-1").
Result<std::string> regional_base(std::string_view endpoint_name, std::string_view region);

// A bearer token or a signature goes only to an https address (plain http to
// loopback, for tests) whose host is a host name or an IP address, without
// user information.
Status check_credential_url(std::string_view url, std::string_view label);

}  // namespace ovt::providers::ibmoci
