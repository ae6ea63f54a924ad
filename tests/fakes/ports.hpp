#pragma once

namespace ovt::fakes {

// A loopback port nothing listens on (bound once for its number, then closed).
int closed_port();

}  // namespace ovt::fakes
