#include "program/kill_peers.h"

namespace ostrel::testing {

namespace {

std::unique_ptr<PrivateKeyring>& keyring() {
  static std::unique_ptr<PrivateKeyring> k;
  return k;
}

// Stops the keyring while the process still has its application object.
class KeyringEnd : public ::testing::Environment {
 public:
  void TearDown() override { keyring().reset(); }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new KeyringEnd);

}  // namespace

PrivateKeyring& Keyring() {
  if (!keyring()) keyring() = std::make_unique<PrivateKeyring>();
  return *keyring();
}

}  // namespace ostrel::testing
