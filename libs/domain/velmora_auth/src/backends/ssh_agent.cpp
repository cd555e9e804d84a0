/*
 * Connects to the SSH agent named by SSH_AUTH_SOCK and picks the key to sign with. open_session
 * runs the whole path: it checks the reference and the stored availability, connects, lists the
 * identities, and chooses one by its pinned fingerprint or else takes the first. The resulting
 * session holds both the open connection and the chosen identity. Secrets can't be read or stored
 * here, so those two operations report that they are unsupported.
 */
#include "velmora/auth/backends/ssh_agent.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "velmora/auth/agent/fingerprint.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/os_error.hpp"

namespace velmora::auth {
namespace {

namespace asio = boost::asio;
constexpr std::string_view k_agent_log_target = "velmora_auth::agent";
constexpr std::string_view k_start_agent = "Start it with `eval \"$(ssh-agent -s)\"` and load your key with `ssh-add`.";

std::optional<std::string> agent_socket_path() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  // An empty variable is treated like an unset one, so the user is told that it isn't set instead
  // of getting an error about an empty path.
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

}  // namespace

// Looks only at the file system and doesn't connect. A socket file left behind by an agent that
// has ended still counts as ready, and the failure then shows up in connect_ssh_agent.
BackendAvailability probe_openssh_agent() {
  const auto path = agent_socket_path();
  if (!path) {
    return BackendAvailability::needs_install("SSH agent not running: SSH_AUTH_SOCK is not set. " +
                                              std::string(k_start_agent));
  }
  struct stat info{};
  if (::stat(path->c_str(), &info) != 0) {
    return BackendAvailability::needs_install("SSH agent not running: no socket at " + *path + " (" +
                                              core::os_error_text(errno) + "). " + std::string(k_start_agent));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return BackendAvailability::needs_install("SSH agent not running: " + *path + " is not a socket. " +
                                              std::string(k_start_agent));
  }
  return BackendAvailability::ready();
}

// Reads the variable again on each call instead of using the path that was probed, so the outcome
// can differ from the stored availability if the environment or the agent has changed since.
asio::awaitable<SecretResult<agent::AgentClient>> connect_ssh_agent() {
  const auto path = agent_socket_path();
  if (!path) {
    co_return std::unexpected(
        SecretError::unavailable("ssh_agent",
                                 "could not connect to the SSH agent: SSH_AUTH_SOCK is not set. Start the agent (`eval "
                                 "\"$(ssh-agent -s)\"`) and load your key with `ssh-add`."));
  }
  auto client = co_await agent::AgentClient::connect(*path);
  if (!client) {
    co_return std::unexpected(SecretError::unavailable(
        "ssh_agent", "could not connect to the SSH agent at " + *path + ": " + client.error().message +
                         ". Start the agent (`eval \"$(ssh-agent -s)\"`) and load your key with "
                         "`ssh-add`."));
  }
  co_return std::move(*client);
}

// Only translates the client's error into a SecretError. The client is taken by reference and must
// stay alive until the coroutine has finished.
asio::awaitable<SecretResult<std::vector<agent::AgentIdentity>>> list_agent_identities(agent::AgentClient& client) {
  auto identities = co_await client.request_identities();
  if (!identities) {
    co_return std::unexpected(SecretError::resolve_failed("agent identity list failed: " + identities.error().message));
  }
  co_return std::move(*identities);
}

// Returns a copy of the first identity, in the agent's order, whose fingerprint equals the pin. A
// pin that can't be parsed is an error of its own, raised before any key is looked at.
SecretResult<agent::AgentIdentity> match_agent_identity(const std::vector<agent::AgentIdentity>& identities,
                                                        std::string_view pin) {
  const auto wanted = agent::parse_fingerprint(pin);
  if (!wanted) {
    return std::unexpected(SecretError::resolve_failed(
        "auth profile pin " + std::string(pin) + " is not a valid OpenSSH fingerprint (expected `SHA256:<base64>`)"));
  }
  // Collects the fingerprints passed over so far, separated by commas. It is complete, and used,
  // only when nothing matched.
  std::string loaded;
  for (const auto& identity : identities) {
    // The hash uses the pin's own algorithm, as fingerprints made with different ones can't be
    // compared. It covers the plain key, so a pin matches both a key and a certificate for that
    // key; if both are loaded, the one listed first wins.
    const auto fingerprint = agent::fingerprint_of(identity.public_key_blob, wanted->algorithm);
    if (fingerprint == *wanted) return identity;
    if (!loaded.empty()) loaded += ", ";
    loaded += fingerprint.to_text();
  }
  return std::unexpected(SecretError::resolve_failed(
      "no agent identity matches pin " + std::string(pin) + ". Loaded identities: [" + loaded +
      "]. Either fix the auth profile's fingerprint or `ssh-add` the missing key."));
}

std::string format_agent_no_identities() {
  return "ssh agent has no identities loaded. Run `ssh-add ~/.ssh/<key>` or, in 1Password, enable "
         "the SSH agent and turn on the key.";
}

SshAgentBackend::SshAgentBackend(BackendAvailability availability) : availability_(std::move(availability)) {}

// An agent signs with its keys but doesn't give them out, so there is no value to return;
// open_session is the way in.
asio::awaitable<SecretResult<core::SecretString>> SshAgentBackend::resolve_value(inventory::SecretRef) {
  co_return std::unexpected(SecretError::unsupported("ssh_agent", "resolve_value"));
}

asio::awaitable<SecretResult<void>> SshAgentBackend::enroll(inventory::SecretRef, core::SecretString) {
  co_return std::unexpected(SecretError::unsupported("ssh_agent", "enroll"));
}

asio::awaitable<SecretResult<AgentSession>> SshAgentBackend::open_session(inventory::SecretRef ref) const {
  const auto* pinned = std::get_if<inventory::secret_ref::SshAgent>(&ref.value);
  if (pinned == nullptr) {
    co_return std::unexpected(SecretError::unsupported("ssh_agent", "open_session (wrong kind)"));
  }
  if (!availability_.is_ready()) {
    co_return std::unexpected(SecretError::unavailable("ssh_agent", availability_.hint.value_or("")));
  }
  auto client = co_await connect_ssh_agent();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto identities = co_await list_agent_identities(*client);
  if (!identities) co_return std::unexpected(std::move(identities.error()));
  // This must come before the choice below, because front() on an empty vector is undefined. It
  // also gives a pinned profile a clearer message than a failed match with an empty list.
  if (identities->empty()) {
    co_return std::unexpected(SecretError::resolve_failed(format_agent_no_identities()));
  }
  if (pinned->public_key_fingerprint) {
    auto chosen = match_agent_identity(*identities, *pinned->public_key_fingerprint);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    // The connection that listed the keys moves into the session, so signing can go on over it
    // without connecting again.
    co_return AgentSession{std::move(*client), std::move(*chosen)};
  }
  // Without a pin the choice depends on the order in which the agent lists its keys, which may
  // change as keys are added or removed. The warning is logged even if just one key is loaded.
  VLOG_WARN(k_agent_log_target,
            "ssh_agent SecretRef has no public_key_fingerprint pin; using the first identity (1 of "
            "{} loaded). Pin a fingerprint in the auth profile to make this deterministic.",
            identities->size());
  co_return AgentSession{std::move(*client), std::move(identities->front())};
}

}  // namespace velmora::auth
