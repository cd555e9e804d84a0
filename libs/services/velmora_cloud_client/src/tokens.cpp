/*
 * Keeps a user's access and refresh token in the system credential store, one entry each, with a
 * copy of the pair in memory. The store calls block, so they run as jobs on a thread pool while
 * the coroutine waits. The copy is changed only after such a job has succeeded, and load answers
 * from it when it is there.
 */
#include "velmora/cloud_client/tokens.hpp"

#include <cstdlib>
#include <exception>

#include "velmora/auth/credential_entry.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::cloud_client {
namespace {

struct Entries {
  auth::CredentialEntry access;
  auth::CredentialEntry refresh;
};

Entries entries_for(const std::string& user) {
  return Entries{auth::CredentialEntry(std::string(k_token_service), user + ":access_token"),
                 auth::CredentialEntry(std::string(k_token_service), user + ":refresh_token")};
}

CloudError keychain(const Error& e) { return CloudError::of(CloudError::Kind::keychain, e.message); }

// Runs a store job on the pool; a job that did not finish normally is Internal.
template <class Job>
boost::asio::awaitable<CloudResult<std::invoke_result_t<Job&>>> on_pool(runtime::BlockingPool& pool, Job job) {
  using R = std::invoke_result_t<Job&>;
  // Stays empty when the job throws, which is how the code after the catch tells failure from a
  // result.
  std::optional<R> out;
  std::string failure;
  try {
    out.emplace(co_await pool.spawn_blocking(std::move(job)));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!out) co_return std::unexpected(CloudError::of(CloudError::Kind::internal, "spawn_blocking join: " + failure));
  co_return std::move(*out);
}

}  // namespace

// Keeps only a pointer to the pool, so the pool must outlive the store.
KeyringTokenStore::KeyringTokenStore(std::string user, runtime::BlockingPool& blocking)
    : user_(std::move(user)), blocking_(&blocking) {}

boost::asio::awaitable<CloudResult<std::optional<CloudTokens>>> KeyringTokenStore::load() {
  {
    auto reading = co_await cache_lock_.read();
    if (cache_) co_return std::optional<CloudTokens>(cache_->clone());
  }
  // The job owns its entries and does not touch the store object from the pool thread.
  auto read = [entries = entries_for(user_)]() -> CloudResult<std::optional<CloudTokens>> {
    auto access = entries.access.read();
    if (!access) return std::unexpected(keychain(access.error()));
    if (!*access) return std::optional<CloudTokens>();
    auto refresh = entries.refresh.read();
    if (!refresh) return std::unexpected(keychain(refresh.error()));
    // Half a pair counts as not signed in, not as an error.
    if (!*refresh) return std::optional<CloudTokens>();
    return std::optional<CloudTokens>(CloudTokens{std::move(**access), std::move(**refresh)});
  };
  auto done = co_await on_pool(*blocking_, std::move(read));
  // Two layers of failure: the outer one means the job threw, the inner one that the credential
  // store reported an error.
  if (!done) co_return std::unexpected(done.error());
  if (!*done) co_return std::unexpected(done->error());
  // A missing pair is not remembered, so the next load asks the credential store again.
  if (**done) {
    auto writing = co_await cache_lock_.write();
    cache_ = (**done)->clone();
  }
  co_return std::move(**done);
}

boost::asio::awaitable<CloudResult<void>> KeyringTokenStore::save(CloudTokens tokens) {
  // The job gets clones because the original pair is still needed for the cache once both writes
  // are done.
  auto write = [entries = entries_for(user_), access = tokens.access_token.clone(),
                refresh = tokens.refresh_token.clone()]() -> CloudResult<void> {
    if (auto a = entries.access.write(access.expose()); !a) return std::unexpected(keychain(a.error()));
    // A failure here leaves the new access token stored beside the old refresh token, while the
    // cache keeps the previous pair.
    if (auto r = entries.refresh.write(refresh.expose()); !r) return std::unexpected(keychain(r.error()));
    return {};
  };
  auto done = co_await on_pool(*blocking_, std::move(write));
  if (!done) co_return std::unexpected(done.error());
  if (!*done) co_return std::unexpected(done->error());
  auto writing = co_await cache_lock_.write();
  cache_ = std::move(tokens);
  co_return CloudResult<void>{};
}

boost::asio::awaitable<CloudResult<void>> KeyringTokenStore::clear() {
  auto remove = [entries = entries_for(user_)]() -> CloudResult<void> {
    if (auto a = entries.access.remove(); !a) return std::unexpected(keychain(a.error()));
    if (auto r = entries.refresh.remove(); !r) return std::unexpected(keychain(r.error()));
    return {};
  };
  auto done = co_await on_pool(*blocking_, std::move(remove));
  if (!done) co_return std::unexpected(done.error());
  if (!*done) co_return std::unexpected(done->error());
  // Reached only when both entries were removed; after a failed removal the cached pair stays in
  // use.
  auto writing = co_await cache_lock_.write();
  cache_.reset();
  co_return CloudResult<void>{};
}

std::string device_user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    // USER wins over USERNAME. A value that is not valid UTF-8 is passed over like an unset one.
    if (value != nullptr && core::is_valid_utf8(value)) return value;
  }
  return "velmora-default";
}

}  // namespace velmora::cloud_client
