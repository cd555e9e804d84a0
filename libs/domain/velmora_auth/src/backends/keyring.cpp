/*
 * Stores and looks up secrets in the desktop's Secret Service through libsecret. The keyring_store
 * functions make synchronous calls, keyed by service and account, and KeyringBackend runs them on
 * a blocking pool so that its coroutines don't hold up their executor. probe_keyring tests the
 * service with a throwaway entry and yields the availability that a backend can be constructed
 * with. The backend keeps that availability as given and refuses work unless it is ready.
 */
#include "velmora/auth/backends/keyring.hpp"

#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "velmora/core/log.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

constexpr std::string_view k_log_target = "velmora_auth::keyring";

// Write, read and remove share this one schema, so they agree on the attributes that identify an
// entry. It is static because libsecret gets a pointer to it on every call.
const SecretSchema* velmora_schema() {
  static const SecretSchema schema = {
      "org.velmora.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,  // entries are {service, account}, whoever wrote them
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Takes ownership of a GError and gives its text.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string unavailable_hint(std::string_view cause) {
  return "Secret Service unavailable: " + std::string(cause) +
         ". Start a Secret Service such as gnome-keyring and unlock its login keyring.";
}

}  // namespace

namespace keyring_store {

// Storing under a service and account that already have an entry in the collection replaces its
// secret. The label, such as "db.velmora" for account "db" and service "velmora", is for display
// and plays no part in lookups.
Result<void> write(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string label = account_text + "." + service_text;
  // The explicit length lets the secret hold NUL bytes and spares it a terminator. libsecret
  // copies the data into the new value.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(velmora_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                            value, nullptr, &error, "service", service_text.c_str(),
                                                            "account", account_text.c_str(), nullptr);
  // This drops our own reference whether or not the store succeeded, so it has to come before the
  // early return.
  secret_value_unref(value);
  if (!stored) return fail(take_error(error));
  return {};
}

// There are three outcomes: an error if the service failed, an empty optional if no entry matches,
// and otherwise the secret.
Result<std::optional<core::SecretString>> read(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(velmora_schema(), nullptr, &error, "service",
                                                          service_text.c_str(), "account", account_text.c_str(),
                                                          nullptr);
  // A null value alone is ambiguous, since it stands for both a failed call and a missing entry.
  // The error is therefore looked at first.
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(take_error(error));
  }
  if (value == nullptr) return std::optional<core::SecretString>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to value, so the secret is built from them before the reference is released.
  core::SecretString secret(std::string_view(bytes, length));
  secret_value_unref(value);
  return std::optional<core::SecretString>(std::move(secret));
}

Result<void> remove(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  // The call returns false both on failure and when nothing matched. Only the error tells them
  // apart, so removing an entry that doesn't exist succeeds.
  secret_password_clear_sync(velmora_schema(), nullptr, &error, "service", service_text.c_str(), "account",
                             account_text.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error));
  return {};
}

Result<void> write(std::string_view account, std::string_view secret) {
  return write(k_keyring_service, account, secret);
}
Result<std::optional<core::SecretString>> read(std::string_view account) { return read(k_keyring_service, account); }
Result<void> remove(std::string_view account) { return remove(k_keyring_service, account); }

}  // namespace keyring_store

// The process ID and the clock keep probes from different processes, or repeated ones, off each
// other's entries. A clock set before 1970 gives 0 instead of a minus sign in the name.
std::string keyring_probe_account() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "__velmora_keyring_probe_" + std::to_string(::getpid()) + "_" + std::to_string(nanos < 0 ? 0 : nanos);
}

// Checks the whole round trip of write, read and remove, since a service may be present and still
// unable to store anything, for example with a locked keyring. It makes blocking calls on the
// calling thread. The results of the two removals are ignored, as they don't affect the verdict.
BackendAvailability probe_keyring() {
  const std::string account = keyring_probe_account();
  (void)keyring_store::remove(account);
  if (auto written = keyring_store::write(account, k_keyring_probe_value); !written) {
    VLOG_DEBUG(k_log_target, "Secret Service probe: write failed");
    return BackendAvailability::needs_install(unavailable_hint(written.error().message));
  }
  auto read_back = keyring_store::read(account);
  if (!read_back) {
    return BackendAvailability::needs_install(unavailable_hint(read_back.error().message));
  }
  // The read itself worked but found no entry, so there is no libsecret error to quote and the
  // hint gets its own text.
  if (!*read_back) {
    return BackendAvailability::needs_install(unavailable_hint("the probe entry could not be read back"));
  }
  (void)keyring_store::remove(account);
  return BackendAvailability::ready();
}

// The pool is kept as a plain pointer and isn't owned, so it must outlive the backend and the
// operations it has started.
KeyringBackend::KeyringBackend(BackendAvailability availability, runtime::BlockingPool& blocking)
    : availability_(std::move(availability)), blocking_(&blocking) {}

boost::asio::awaitable<SecretResult<core::SecretString>> KeyringBackend::resolve_value(inventory::SecretRef ref) {
  const auto* keyring = std::get_if<inventory::secret_ref::Keyring>(&ref.value);
  if (keyring == nullptr) {
    co_return std::unexpected(SecretError::unsupported("keyring", "resolve_value (wrong kind)"));
  }
  if (!availability_.is_ready()) {
    co_return std::unexpected(SecretError::unavailable("keyring", availability_.hint.value_or("")));
  }
  // The account is copied into the closure, which runs on another thread and so doesn't depend on
  // this coroutine's data.
  auto lookup = [account = keyring->key] { return keyring_store::read(account); };
  // libsecret's synchronous calls can wait a long time, for instance while the user is asked to
  // unlock the keyring, so the lookup runs on the pool.
  auto read = co_await blocking_->spawn_blocking(std::move(lookup));
  if (!read) co_return std::unexpected(SecretError::resolve_failed(read.error().message));
  if (!*read) co_return std::unexpected(SecretError::not_found("keyring"));
  // Other programs can write entries with the same attributes, so the stored bytes may be anything
  // and are checked here.
  if (!core::is_valid_utf8((*read)->expose())) {
    co_return std::unexpected(SecretError::resolve_failed("the stored value is not valid UTF-8 text"));
  }
  // The first dereference opens the result and the second the optional; both were checked above.
  co_return std::move(**read);
}

boost::asio::awaitable<SecretResult<void>> KeyringBackend::enroll(inventory::SecretRef ref, core::SecretString value) {
  const auto* keyring = std::get_if<inventory::secret_ref::Keyring>(&ref.value);
  if (keyring == nullptr) {
    co_return std::unexpected(SecretError::unsupported("keyring", "enroll (wrong kind)"));
  }
  if (!availability_.is_ready()) {
    co_return std::unexpected(SecretError::unavailable("keyring", availability_.hint.value_or("")));
  }
  // The secret is moved into the closure and exposed only inside it, when the write runs on the
  // pool.
  auto store = [account = keyring->key, secret = std::move(value)] {
    return keyring_store::write(account, secret.expose());
  };
  auto written = co_await blocking_->spawn_blocking(std::move(store));
  if (!written) co_return std::unexpected(SecretError::enroll_failed(written.error().message));
  co_return SecretResult<void>{};
}

}  // namespace velmora::auth
