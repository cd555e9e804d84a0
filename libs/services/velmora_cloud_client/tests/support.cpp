/*
 * Builds the client under test against a FakeCloud and moves token pairs in and out of the real
 * token store, blocking on each asynchronous call.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include "velmora/runtime/runtime.hpp"

namespace velmora::cloud_client::testing {

void install_system_root(const std::filesystem::path& folder, const std::string& ca_pem) {
  velmora::testing::write_file(folder / "velmora-test-ca.pem", ca_pem);
  const auto rehash = velmora::testing::run_program({"openssl", "rehash", folder.string()});
  ASSERT_TRUE(rehash.exited && rehash.exit_code == 0) << rehash.err;
}

// The root must be in the folder before the HTTP client is built from trust(). Clearing removes a
// pair left by an earlier run, as the store outlives the process. Fatal assertions cannot be used
// in a constructor, hence EXPECT_TRUE.
CloudFixture::CloudFixture(CloudClientTimes times, std::string user) {
  install_system_root(store.path(), cloud.ca().certificate_pem());
  tokens = std::make_shared<KeyringTokenStore>(std::move(user), pool);
  auto web = build_cloud_http_client(false, trust());
  EXPECT_TRUE(web) << (web ? "" : web.error().message);
  client = std::make_shared<CloudClient>(cloud.url(), *web, tokens, times);
  auto cleared = runtime::block_on(tokens->clear());
  EXPECT_TRUE(cleared) << (cleared ? "" : format_cloud_error(cleared.error()));
}

void CloudFixture::sign_in(const std::string& access, const std::string& refresh) {
  cloud.set_tokens(access, refresh);
  auto saved = runtime::block_on(tokens->save({core::SecretString(access), core::SecretString(refresh)}));
  ASSERT_TRUE(saved) << format_cloud_error(saved.error());
}

// A failed load gives "error: " and its text, so it cannot pass for "none".
std::string CloudFixture::stored_pair() {
  auto pair = runtime::block_on(tokens->load());
  if (!pair) return "error: " + format_cloud_error(pair.error());
  if (!*pair) return "none";
  return std::string((*pair)->access_token.expose()) + "/" + std::string((*pair)->refresh_token.expose());
}

}  // namespace velmora::cloud_client::testing
