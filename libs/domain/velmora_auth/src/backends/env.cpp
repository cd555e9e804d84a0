/*
 * Resolves secrets from the process's environment variables; the coroutine only wraps
 * read_env_secret, which does the lookup at once without suspending, and storing a secret is
 * refused as unsupported.
 */
#include "velmora/auth/backends/env.hpp"

#include <cstdlib>
#include <string>

#include "velmora/core/utf8.hpp"

namespace velmora::auth {

SecretResult<core::SecretString> read_env_secret(const inventory::SecretRef& ref) {
  const auto* env = std::get_if<inventory::secret_ref::Env>(&ref.value);
  if (env == nullptr) {
    return std::unexpected(SecretError::unsupported("env", "resolve_value (wrong kind)"));
  }
  // A name with "=" or a NUL byte cannot name a variable.
  if (env->var.empty() || env->var.find('=') != std::string::npos || env->var.find('\0') != std::string::npos) {
    return std::unexpected(SecretError::not_found("env"));
  }
  const char* value = std::getenv(env->var.c_str());
  // Only an unset variable counts as not found; one that is set to nothing goes on as empty text.
  if (value == nullptr) return std::unexpected(SecretError::not_found("env"));
  const std::string_view text(value);
  // The environment can hold arbitrary bytes, so the text is checked before it becomes a secret.
  // The error names the variable but leaves out its value.
  if (!core::is_valid_utf8(text)) {
    return std::unexpected(SecretError::resolve_failed("env var '" + env->var + "' is not valid UTF-8"));
  }
  return core::SecretString(text);
}

boost::asio::awaitable<SecretResult<core::SecretString>> EnvBackend::resolve_value(inventory::SecretRef ref) {
  co_return read_env_secret(ref);
}

boost::asio::awaitable<SecretResult<void>> EnvBackend::enroll(inventory::SecretRef, core::SecretString) {
  co_return std::unexpected(SecretError::unsupported("env", "enroll"));
}

}  // namespace velmora::auth
