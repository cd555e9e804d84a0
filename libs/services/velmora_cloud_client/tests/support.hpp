#pragma once

// The pieces the cloud suites share: a system trust folder holding the fake
// cloud's CA, and a client for the fake with the account's tokens in the
// Secret Service under a test user.

#include <filesystem>
#include <memory>
#include <string>

#include "fake_cloud.hpp"
#include "velmora/cloud_client/client.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::cloud_client::testing {

// A folder in OpenSSL's hashed layout holding `ca_pem` (as the system store
// holds the roots an administrator installs).
void install_system_root(const std::filesystem::path& folder, const std::string& ca_pem);

struct CloudFixture {
  FakeCloud cloud;
  velmora::testing::TempDir store;
  runtime::BlockingPool pool{2};
  std::shared_ptr<KeyringTokenStore> tokens;
  std::shared_ptr<CloudClient> client;

  explicit CloudFixture(CloudClientTimes times = {}, std::string user = "cloud-test");
  TrustPaths trust() const { return TrustPaths{store.path().string(), "/usr/share/ca-certificates/mozilla"}; }
  // Stores the pair in the Secret Service and makes the fake accept it.
  void sign_in(const std::string& access = "access-0", const std::string& refresh = "refresh-0");
  // The stored pair as "access/refresh", or "none".
  std::string stored_pair();
};

}  // namespace velmora::cloud_client::testing
