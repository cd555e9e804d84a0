#pragma once

// The account's token pair in the OS credential store (service
// "velmora-cloud", accounts "<user>:access_token" and "<user>:refresh_token"),
// with an in-memory copy so that cloud calls do not touch the store each
// time. Store calls run on the blocking pool; the copy's lock is never held
// across them. Nothing here reads a token's content.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/cloud_client/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/runtime/async_rwlock.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::cloud_client {

inline constexpr std::string_view k_token_service = "velmora-cloud";

struct CloudTokens {
  core::SecretString access_token;
  core::SecretString refresh_token;

  CloudTokens clone() const { return CloudTokens{access_token.clone(), refresh_token.clone()}; }
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None: not signed in (either entry missing).
  virtual boost::asio::awaitable<CloudResult<std::optional<CloudTokens>>> load() = 0;
  virtual boost::asio::awaitable<CloudResult<void>> save(CloudTokens tokens) = 0;
  // A missing entry counts as removed.
  virtual boost::asio::awaitable<CloudResult<void>> clear() = 0;
};

class KeyringTokenStore final : public TokenStore {
 public:
  KeyringTokenStore(std::string user, runtime::BlockingPool& blocking);

  boost::asio::awaitable<CloudResult<std::optional<CloudTokens>>> load() override;
  boost::asio::awaitable<CloudResult<void>> save(CloudTokens tokens) override;
  boost::asio::awaitable<CloudResult<void>> clear() override;

  const std::string& user() const { return user_; }

 private:
  std::string user_;
  runtime::BlockingPool* blocking_;
  runtime::AsyncRwLock cache_lock_;
  std::optional<CloudTokens> cache_;
};

// USER, else USERNAME (each only when set and valid UTF-8), else "velmora-default".
std::string device_user_name();

}  // namespace velmora::cloud_client
