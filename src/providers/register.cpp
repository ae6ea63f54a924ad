#include "providers/register.hpp"

#include <mutex>

namespace ovt::providers {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One line per provider.
    });
}

}  // namespace ovt::providers
