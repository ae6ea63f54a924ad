#include <gtest/gtest.h>

#include "platform/secret_box.hpp"

namespace {

// Settings such as the proxy URL are sealed; here the key lives in memory.
class InMemoryKey : public ::testing::Environment {
public:
    void SetUp() override { ovt::platform::SecretBox::set_global_key_store(ovt::platform::KeyStore::in_memory()); }
};

[[maybe_unused]] const auto* const kKeyEnvironment = ::testing::AddGlobalTestEnvironment(new InMemoryKey);

}  // namespace
