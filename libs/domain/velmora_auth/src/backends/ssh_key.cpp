/*
 * Reads private key files and imports them through libssh, for a backend that hands out keys and
 * not secret text. load_private_key_file expands the path, reads the file into a wiping buffer,
 * imports it and maps failures to SecretError kinds. load_ssh_key first resolves a configured
 * passphrase, then runs that loader on the blocking pool; inspect_key_file runs it without a
 * passphrase to learn the file's status. A LoadedKey is the sole owner of its libssh key until
 * release gives up the raw pointer.
 */
#include "velmora/auth/backends/ssh_key.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>


#include "velmora/auth/registry.hpp"
#include "velmora/auth/secret_bytes.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

// In a .ppk file a format version follows this prefix, so files of version 2 and 3 both match.
constexpr std::string_view k_putty_header = "PuTTY-User-Key-File-";
constexpr std::string_view k_putty_advice =
    "this PuTTY .ppk couldn't be read \u2014 convert it with `puttygen key.ppk -O "
    "private-openssh -o key` and pick the converted file";
constexpr std::string_view k_unrecognized =
    "unrecognized or corrupt key file (expected an OpenSSH, PEM, or PuTTY .ppk private key)";

// Reads the whole file into a wiping buffer, refusing anything that is not
// a regular file of at most k_max_key_file_size bytes (a FIFO, a device, a
// huge file named by mistake). The error is the cause alone.
velmora::Result<SecretBytes> read_key_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below,
  // and O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(core::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asked of the descriptor, not the path, so the checks describe the very file that is read even
  // if the path is replaced meanwhile.
  struct stat info{};
  if (::fstat(fd, &info) != 0) return fail(core::os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(core::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > k_max_key_file_size) {
    return fail("the file is larger than 1 MiB (" + std::to_string(info.st_size) + " bytes)");
  }
  SecretBytes bytes;
  // The extra byte leaves room for the NUL that load_private_key_file appends, so a file that kept
  // its size needs no reallocation.
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // chunk is a plain stack array that does not wipe itself, so both error returns and the
      // normal end of the loop clear it.
      detail::wipe_bytes(chunk, sizeof(chunk));
      return fail(core::os_error_text(error));
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (bytes.size() + static_cast<std::size_t>(n) > k_max_key_file_size) {
      detail::wipe_bytes(chunk, sizeof(chunk));
      return fail("the file is larger than 1 MiB");
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  detail::wipe_bytes(chunk, sizeof(chunk));
  return bytes;
}

bool starts_like_putty(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return false;
  return text.substr(start).starts_with(k_putty_header);
}

// Set by the callback below; it is what tells an encrypted key from a corrupt one once the import
// has failed.
struct PassphraseQuery {
  bool asked = false;
};

// libssh asks through this when a key is encrypted and no passphrase was
// given; answering with an error keeps it from prompting on a terminal.
int refuse_passphrase_prompt(const char*, char*, size_t, int, int, void* userdata) {
  static_cast<PassphraseQuery*>(userdata)->asked = true;
  return -1;
}

}  // namespace

LoadedKey::LoadedKey(LoadedKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

LoadedKey& LoadedKey::operator=(LoadedKey&& other) noexcept {
  // Without this check a self-move would free the key and then keep the dangling pointer.
  if (this != &other) {
    if (key_ != nullptr) ssh_key_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

LoadedKey::~LoadedKey() {
  if (key_ != nullptr) ssh_key_free(key_);
}

// The caller must free the returned key; the object is left empty, so its destructor does nothing.
ssh_key_struct* LoadedKey::release() noexcept { return std::exchange(key_, nullptr); }

std::string LoadedKey::type_name() const {
  if (key_ == nullptr) return {};
  const char* name = ssh_key_type_to_char(ssh_key_type(key_));
  return name != nullptr ? name : "";
}

// With HOME=/home/u, `~/.ssh/id` becomes /home/u/.ssh/id. `~other/id` is kept as it is, and so is
// every path when HOME is unset or empty.
std::filesystem::path expand_key_path(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::filesystem::path(std::string(text));
  if (text == "~") return std::filesystem::path(home);
  if (text.starts_with("~/") || text.starts_with("~\\")) {
    return std::filesystem::path(home) / std::string(text.substr(2));
  }
  return std::filesystem::path(std::string(text));
}

SecretResult<LoadedKey> load_private_key_file(std::string_view path_text, const core::SecretString* passphrase) {
  const auto path = expand_key_path(path_text);
  auto bytes = read_key_file(path);
  if (!bytes) return std::unexpected(SecretError::key_file(path.string() + ": " + bytes.error().message));
  if (!core::is_valid_utf8(view(*bytes))) {
    return std::unexpected(SecretError::key_file(path.string() + ": the file is not valid UTF-8 text"));
  }
  const bool putty = starts_like_putty(view(*bytes));
  // libssh takes the key and the passphrase as C strings, so both must end in NUL.
  bytes->push_back('\0');

  SecretBytes passphrase_text;
  if (passphrase != nullptr) {
    passphrase_text.assign(passphrase->expose().begin(), passphrase->expose().end());
    passphrase_text.push_back('\0');
  }
  PassphraseQuery query;
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(bytes->data(), passphrase != nullptr ? passphrase_text.data() : nullptr,
                                               refuse_passphrase_prompt, &query, &key);
  if (rc == SSH_OK && key != nullptr) return LoadedKey(key);
  if (key != nullptr) ssh_key_free(key);

  // The order of these checks picks the error. Without a passphrase, an encrypted key is known by
  // the callback having run, and other failures fall through to the parse errors; with one, a
  // failed import is reported as wrong_passphrase.
  if (query.asked && passphrase == nullptr) return std::unexpected(SecretError::passphrase_required());
  if (passphrase != nullptr) return std::unexpected(SecretError::wrong_passphrase());
  if (putty) return std::unexpected(SecretError::key_parse(k_putty_advice));
  return std::unexpected(SecretError::key_parse(k_unrecognized));
}

std::string encode_ssh_key_status(const SshKeyStatus& status) {
  return json::encode_compact(status).value_or(std::string());
}

SshKeyStatus inspect_key_file(const SecretRegistry& registry, std::string_view path_text) {
  (void)registry;  // the loader needs nothing of it; the registry is the way in
  auto loaded = load_private_key_file(path_text, nullptr);
  if (loaded) return {SshKeyStatus::Status::unencrypted, {}};
  // No passphrase was given, so wrong_passphrase cannot occur here and the default case covers
  // key_parse.
  switch (loaded.error().kind) {
    case SecretError::Kind::passphrase_required: return {SshKeyStatus::Status::encrypted, {}};
    case SecretError::Kind::key_file: return {SshKeyStatus::Status::unreadable, loaded.error().detail};
    default: return {SshKeyStatus::Status::unparseable, loaded.error().detail};
  }
}

boost::asio::awaitable<SecretResult<core::SecretString>> SshKeyBackend::resolve_value(inventory::SecretRef) {
  co_return std::unexpected(SecretError::unsupported("ssh_key", "resolve_value"));
}

boost::asio::awaitable<SecretResult<void>> SshKeyBackend::enroll(inventory::SecretRef, core::SecretString) {
  co_return std::unexpected(SecretError::unsupported("ssh_key", "enroll"));
}

boost::asio::awaitable<SecretResult<LoadedKey>> SshKeyBackend::load_ssh_key(const SecretRegistry& registry,
                                                                            inventory::SecretRef ref) const {
  // Points into `ref`, which lives in the coroutine frame and so outlives the awaits below.
  const auto* key = std::get_if<inventory::secret_ref::SshKey>(&ref.value);
  if (key == nullptr) {
    co_return std::unexpected(SecretError::unsupported("ssh_key", "load_ssh_key (wrong kind)"));
  }
  std::optional<core::SecretString> passphrase;
  if (key->passphrase) {
    // Checked before resolving, so a passphrase that refers to `prompt` or to another SSH key is
    // refused without asking any backend.
    if (auto allowed = check_passphrase_ref(*key->passphrase); !allowed) {
      co_return std::unexpected(std::move(allowed.error()));
    }
    auto resolved = co_await resolve_secret(registry, *key->passphrase);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    passphrase.emplace(std::move(*resolved));
  }
  // The lambda owns the path and the passphrase because it runs on the pool, where reading the
  // file and decrypting the key do not hold up the coroutine's thread.
  auto load = [path = key->path, secret = std::move(passphrase)] {
    return load_private_key_file(path, secret ? &*secret : nullptr);
  };
  auto loaded = co_await registry.blocking().spawn_blocking(std::move(load));
  co_return loaded;
}

}  // namespace velmora::auth
