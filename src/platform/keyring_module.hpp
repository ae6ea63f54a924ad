#pragma once

#include <cstddef>

// The seam between the program and its Secret Service module (a shared object
// opened at run time, so a program without a session bus never loads GLib).
// Texts cross it as C strings; an error is written into `error` (always
// terminated) and signalled by the return value.
namespace ovt::platform {

inline constexpr int kKeyringModuleVersion = 1;
inline constexpr std::size_t kKeyringKeySize = 32;

struct KeyringModule {
    int version;
    // Whether the Secret Service runs on the bus at `address` (the session bus
    // of the environment copy) or can be started there; bounded in time.
    bool (*reachable)(const char* address);
    // 1: the key was found and written to `key`; 0: none is kept; -1: error.
    int (*lookup)(unsigned char* key, char* error, std::size_t error_size);
    // 0: kept; -1: error.
    int (*store)(const unsigned char* key, char* error, std::size_t error_size);
};

// The module's file name, looked for next to the executable (or where
// OVT_KEYRING_MODULE names it).
inline constexpr const char* kKeyringModuleFile = "orvanta-hub-keyring.so";

}  // namespace ovt::platform

// The module's one exported entry.
extern "C" const ovt::platform::KeyringModule* ovt_keyring_module();
