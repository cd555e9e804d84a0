/*
 * Logs an SSH session in with the credential that the request's secret refers to. `authenticate`
 * first sets the public-key algorithms, then picks the password, key, agent or
 * keyboard-interactive path by the kind of secret. Each path returns nothing on success and an
 * `SshConnectError` otherwise. Backends are asynchronous but are run to their end here on a local
 * `io_context`, so the calling thread blocks while a backend, the user or the server takes its
 * time. A refused password may go on to the keyboard-interactive exchange, which is shared with
 * the path where the user answers.
 */
#include "authenticate.hpp"

#include <libssh/libssh.h>

#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "run_sync.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/backends/ssh_key.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/auth/secret_bytes.hpp"
#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/core/log.hpp"
#include "velmora/ssh/agent_filter.hpp"

namespace velmora::ssh::detail {
namespace {

constexpr const char* k_auth_target = "velmora_ssh::connection";
namespace sr = inventory::secret_ref;

constexpr std::string_view k_encrypted_file =
    "the EncryptedFile backend lands in a later phase; use an ssh_key file, the SSH agent (1Password works), or a "
    "password backend (keyring, op, env) for now.";

// Public-key algorithms per set: the legacy one may sign RSA with SHA-1.
constexpr const char* k_modern_pubkey_types =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256";
// Differs from the modern set only by the `ssh-rsa` at its end.
constexpr const char* k_legacy_pubkey_types =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// Marks a wait for the user or a backend for as long as it lives.
class PromptWait {
 public:
  // Both a null pointer and an empty function are accepted and mean that nobody is told about the
  // wait.
  explicit PromptWait(const std::function<void(bool)>* flag) : flag_(flag) {
    if (flag_ != nullptr && *flag_) (*flag_)(true);
  }
  ~PromptWait() {
    if (flag_ != nullptr && *flag_) (*flag_)(false);
  }
  // A copy would report the end of the same wait twice.
  PromptWait(const PromptWait&) = delete;
  PromptWait& operator=(const PromptWait&) = delete;

 private:
  // Borrowed: the function must outlive this object, whose destructor calls it.
  const std::function<void(bool)>* flag_;
};

// A NUL-terminated copy for the library that wipes itself.
auth::SecretBytes c_text(std::string_view secret) {
  auth::SecretBytes out(secret.begin(), secret.end());
  out.push_back('\0');
  return out;
}

// The library's error text can carry words sent by the server, so it is sanitized before it
// reaches a message.
std::string library_error(ssh_session session) { return sanitize_server_line(ssh_get_error(session)); }

// Turns the library's bit mask into text in the fixed order below: the password and publickey bits
// give "[password, publickey]", and no bits give "[]".
std::string remaining_methods(ssh_session session) {
  const int methods = ssh_userauth_list(session, nullptr);
  std::vector<std::string> names;
  if (methods & SSH_AUTH_METHOD_NONE) names.emplace_back("none");
  if (methods & SSH_AUTH_METHOD_PASSWORD) names.emplace_back("password");
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) names.emplace_back("publickey");
  if (methods & SSH_AUTH_METHOD_HOSTBASED) names.emplace_back("hostbased");
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) names.emplace_back("keyboard-interactive");
  return fmt::format("[{}]", fmt::join(names, ", "));
}

// `rc` only decides the last field: SSH_AUTH_PARTIAL, where the server took this method but wants
// a further one, prints true and other values print false.
SshConnectError refusal(ssh_session session, const std::string& user, int rc) {
  return AuthFailed{user, fmt::format("server rejected the credential. Remaining methods: {}, partial_success={}",
                                      remaining_methods(session), rc == SSH_AUTH_PARTIAL)};
}

// How each round is answered: with the password, or by the user.
struct KbiAnswering {
  const core::SecretString* password = nullptr;  // password-answered when set
  const KbiPromptFn* prompt = nullptr;
  const std::function<void(bool)>* prompt_wait = nullptr;
};

// Each pass of the loop looks at the verdict of the last call: success, denial and errors leave
// it, while SSH_AUTH_INFO means the server has sent prompts. The answers are then stored in the
// session and the next `ssh_userauth_kbdint` call sends them and fetches the next verdict.
std::optional<SshConnectError> keyboard_interactive(const AuthRequest& r, const KbiAnswering& how) {
  const auto runtime_error = [&] {
    return Other{"keyboard-interactive auth runtime error: " + library_error(r.session)};
  };
  int rc = ssh_userauth_kbdint(r.session, nullptr, nullptr);
  for (int answered = 0;; ++answered) {
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return refusal(r.session, r.user, rc);
    if (rc != SSH_AUTH_INFO) return runtime_error();
    // `answered` counts the rounds already replied to, so exactly `k_kbi_round_limit` rounds are
    // answered and a further request for input ends the exchange. Without this a server could keep
    // prompting for ever.
    if (answered == k_kbi_round_limit) {
      if (how.password != nullptr) {
        return AuthFailed{r.user, "keyboard-interactive exchange did not converge (server kept prompting)"};
      }
      return AuthFailed{r.user, fmt::format("server issued more than {} interactive auth rounds without a verdict",
                                            k_kbi_round_limit)};
    }
    const int count = ssh_userauth_kbdint_getnprompts(r.session);
    // Stays empty for a round without prompts, which servers may send; the user is then not asked
    // and the call at the end of the loop simply replies with no answers.
    std::vector<core::SecretString> answers;
    if (how.password != nullptr) {
      // Each prompt gets the password, whatever its text asks for.
      for (int i = 0; i < count; ++i) answers.push_back(how.password->clone());
    } else if (count > 0) {
      // Checked before the prompts are collected, so a huge count from the server never builds a
      // huge form for the user.
      if (count > k_kbi_prompt_limit) {
        return AuthFailed{r.user, fmt::format("server asked for {} fields in one interactive round (max {})", count,
                                              k_kbi_prompt_limit)};
      }
      KbiPromptRequest request{r.host,
                               r.port,
                               r.user,
                               sanitize_server_text(ssh_userauth_kbdint_getname(r.session)),
                               sanitize_server_text(ssh_userauth_kbdint_getinstruction(r.session)),
                               {}};
      for (int i = 0; i < count; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(r.session, static_cast<unsigned>(i), &echo);
        request.prompts.push_back(KbiPrompt{sanitize_server_text(text != nullptr ? text : ""), echo != 0});
      }
      // Tested only once there is a field to fill in, so an exchange without prompts succeeds even
      // with no prompt function.
      if (how.prompt == nullptr || !*how.prompt) {
        return AuthFailed{r.user, "interactive authentication is unavailable in this context"};
      }
      KbiAnswer reply;
      {
        // The inner scope ends the reported wait as soon as the user has answered, before the
        // answers are checked and sent.
        PromptWait waiting(how.prompt_wait);
        reply = (*how.prompt)(request);
      }
      if (!reply.delivered) return AuthFailed{r.user, "interactive authentication is unavailable in this context"};
      if (!reply.answers) return AuthFailed{r.user, "interactive authentication was cancelled"};
      // Answers are matched to prompts by position, so the counts must agree: two prompts and one
      // answer fail here with "expected 2 answer(s) but got 1".
      if (reply.answers->size() != static_cast<std::size_t>(count)) {
        return AuthFailed{
            r.user, fmt::format("interactive auth expected {} answer(s) but got {}", count, reply.answers->size())};
      }
      answers = std::move(*reply.answers);
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The library keeps (and later wipes) its own copy.
      const auto answer = c_text(answers[i].expose());
      if (ssh_userauth_kbdint_setanswer(r.session, static_cast<unsigned>(i), answer.data()) < 0) {
        return runtime_error();
      }
    }
    rc = ssh_userauth_kbdint(r.session, nullptr, nullptr);
  }
}

std::optional<SshConnectError> with_password(const AuthRequest& r) {
  // Starts as an error only because the real result is assigned inside the scope below, which
  // limits the reported wait to the backend and leaves out the exchange with the server.
  auth::SecretResult<core::SecretString> resolved = std::unexpected(auth::SecretError{});
  {
    PromptWait waiting(r.prompt_wait);
    boost::asio::io_context io;
    resolved = run_sync(io, auth::resolve_secret(*r.registry, auth::clone_secret_ref(*r.secret)));
  }
  if (!resolved) return AuthFailed{r.user, auth::format_secret_error(resolved.error())};
  const core::SecretString& password = *resolved;
  // The NUL-terminated copy lives until the end of this statement, so it outlasts the call and is
  // wiped right after it.
  int rc = ssh_userauth_password(r.session, nullptr, c_text(password.expose()).data());
  if (rc == SSH_AUTH_ERROR) return Other{"password auth runtime error: " + library_error(r.session)};
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  std::optional<SshConnectError> outcome;
  // Some servers take passwords only through keyboard-interactive, so the same password is tried
  // that way when the server still offers it.
  if (ssh_userauth_list(r.session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) {
    VLOG_DEBUG(k_auth_target, "password method refused; attempting keyboard-interactive fallback user={}", r.user);
    // No prompt function and no wait flag: the password answers each round and the user is not
    // involved.
    outcome = keyboard_interactive(r, KbiAnswering{&password, nullptr, nullptr});
    if (!outcome) return std::nullopt;
  } else {
    outcome = refusal(r.session, r.user, rc);
  }
  // A password the server refused is not sent again from the cache.
  if (std::holds_alternative<AuthFailed>(*outcome)) r.registry->cache().forget(*r.secret);
  return outcome;
}

std::optional<SshConnectError> with_key(const AuthRequest& r) {
  auth::SecretResult<auth::LoadedKey> key = std::unexpected(auth::SecretError{});
  {
    PromptWait waiting(r.prompt_wait);
    boost::asio::io_context io;
    key = run_sync(io, r.registry->ssh_key()->load_ssh_key(*r.registry, auth::clone_secret_ref(*r.secret)));
  }
  if (!key) return AuthFailed{r.user, auth::format_secret_error(key.error())};
  // The library only borrows the key; `key` still owns it and frees it on return.
  const int rc = ssh_userauth_publickey(r.session, nullptr, key->get());
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  if (rc == SSH_AUTH_ERROR) {
    const auto text = library_error(r.session);
    // The library would only sign this RSA key with SHA-1, which the modern
    // set does not allow: the server announced no rsa-sha2 signature.
    if (!r.legacy && key->type_name() == "ssh-rsa" && text.find("not allowed") != std::string::npos) {
      return LegacyRsaRequired{r.host, r.port, r.user};
    }
    return AuthFailed{r.user, "key auth failed: " + text};
  }
  return refusal(r.session, r.user, rc);
}

std::optional<SshConnectError> with_agent(const AuthRequest& r) {
  // Declared before the session and the filter so that it is destroyed after them: the filter's
  // thread runs signing requests on it until the filter is gone. `run_sync` is done with it here
  // before that thread starts.
  boost::asio::io_context io;
  auto session = run_sync(io, r.registry->ssh_agent()->open_session(auth::clone_secret_ref(*r.secret)));
  if (!session) return AuthFailed{r.user, auth::format_secret_error(session.error())};
  auto filter = AgentFilter::start(io, std::move(*session));
  if (!filter) return AuthFailed{r.user, "agent signing failed: " + filter.error()};
  // Makes the library talk to the filter's socket in place of the user's usual agent, so it is
  // offered the chosen key alone.
  if (ssh_options_set(r.session, SSH_OPTIONS_IDENTITY_AGENT, (*filter)->socket_path().c_str()) != SSH_OK) {
    return AuthFailed{r.user, "agent signing failed: cannot point the library at the agent"};
  }
  // Blocks this thread while the library asks for the identity and the signature; the filter's own
  // thread answers meanwhile, so `filter` must stay alive across the call.
  const int rc = ssh_userauth_agent(r.session, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  if (rc == SSH_AUTH_ERROR) return AuthFailed{r.user, "agent signing failed: " + library_error(r.session)};
  return refusal(r.session, r.user, rc);
}

}  // namespace

std::optional<SshConnectError> authenticate(const AuthRequest& r) {
  const char* types = r.legacy ? k_legacy_pubkey_types : k_modern_pubkey_types;
  // Set before any path runs, because the key and agent paths both sign within these types.
  if (ssh_options_set(r.session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, types) != SSH_OK) {
    return Other{"cannot set the public-key algorithms: " + library_error(r.session)};
  }
  return std::visit(
      [&](const auto& v) -> std::optional<SshConnectError> {
        using T = std::decay_t<decltype(v)>;
        // The visit only selects by type; the helpers read the reference again from `r.secret`.
        if constexpr (std::is_same_v<T, sr::Keyring> || std::is_same_v<T, sr::Op> || std::is_same_v<T, sr::Env>) {
          return with_password(r);
        } else if constexpr (std::is_same_v<T, sr::SshKey>) {
          return with_key(r);
        } else if constexpr (std::is_same_v<T, sr::SshAgent>) {
          return with_agent(r);
        } else if constexpr (std::is_same_v<T, sr::Prompt>) {
          // A null password is what makes the exchange ask the user.
          return keyboard_interactive(r, KbiAnswering{nullptr, r.kbi_prompt, r.prompt_wait});
        } else {
          // Takes each kind of secret not named above, so a newly added kind would also get the
          // encrypted-file message until it has its own branch.
          return AuthFailed{r.user, std::string(k_encrypted_file)};
        }
      },
      r.secret->value);
}

}  // namespace velmora::ssh::detail
