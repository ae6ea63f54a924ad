#include <gtest/gtest.h>

#include "platform/secret_box.hpp"

namespace {

// Secrets of the store are sealed with an in-memory key in these tests.
class InMemoryKey : public ::testing::Environment {
public:
    void SetUp() override { ovt::platform::SecretBox::set_global_key_store(ovt::platform::KeyStore::in_memory()); }
};

[[maybe_unused]] const auto* const kKeyEnvironment = ::testing::AddGlobalTestEnvironment(new InMemoryKey);

}  // namespace
