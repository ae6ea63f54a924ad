#pragma once

// Every provider's scan and connection check, registered with the scan and
// the connection test. Called once by the program entry before commands are
// served, and by the tests that need the real providers; later calls do nothing.
namespace ovt::providers {

void register_all();

}  // namespace ovt::providers
