/*
 * Decides whether a server's host key is trusted and keeps the pinned fingerprints in a TOML file.
 * check_server_key compares the key with the store and asks the user if it is new or changed; an
 * approval only fills a PendingPin, which record_pending_pin later writes. The store works on a
 * copy of its entries, saves that and only then replaces the one in memory. A shared mutex lets
 * lookups run together while a change has the store to itself.
 */
#include "velmora/ssh/host_key.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "velmora/core/atomic_file.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/read_file.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_host_key_target = "velmora_ssh::host_key";

// An empty result from the formatter falls back to the epoch, so an entry is not written with a
// blank time.
std::string now_text() {
  auto text = core::format_rfc3339_utc(std::chrono::system_clock::now());
  return text.empty() ? std::string("1970-01-01T00:00:00Z") : text;
}

}  // namespace

std::string format_fingerprint(const Digest& digest) {
  return "SHA256:" +
         core::base64_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Reads back what format_fingerprint writes, and also accepts the padded form. A 32-byte digest
// takes 43 base64 characters without padding or 44 with it. A missing prefix, bad base64 or
// another length gives nullopt.
std::optional<Digest> parse_pinned_fingerprint(std::string_view text) {
  constexpr std::string_view prefix = "SHA256:";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  auto bytes = core::base64_decode_unpadded(text);
  if (!bytes) bytes = core::base64_decode(text);
  // The size is checked before the copy below, which would otherwise run past the fixed-size
  // digest.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Digest digest{};
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not show where two digests differ.
bool digests_equal(const Digest& a, const Digest& b) noexcept {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// The environment variable wins over the default folder, but a value that is not valid UTF-8 is
// ignored as if it were unset.
std::expected<std::filesystem::path, SshConnectError> known_hosts_path() {
  if (const char* value = std::getenv("VELMORA_KNOWN_HOSTS"); value != nullptr && core::is_valid_utf8(value)) {
    return std::filesystem::path(value);
  }
  const auto dir = core::app_data_dir();
  if (!dir)
    return std::unexpected(KnownHostsIo{"known_hosts.toml", "platform has no config_dir; set $VELMORA_KNOWN_HOSTS"});
  return *dir / "known_hosts.toml";
}

std::expected<void, SshConnectError> save_known_hosts(const std::filesystem::path& path, const KnownHostsFile& file) {
  if (path.empty()) {
    return std::unexpected(KnownHostsIo{path.string(), "path has no parent directory"});
  }
  auto written = core::persist_via_temp_file(path, inventory::encode_known_hosts_toml(file));
  if (!written) return std::unexpected(KnownHostsIo{path.string(), "write: " + written.error().cause});
  return {};
}

// Builds a store from the file. A missing file is a normal first run and gives an empty store,
// while an unreadable or malformed one is an error, so that a later save does not overwrite pins
// that could not be read.
std::expected<std::shared_ptr<KnownHostsStore>, SshConnectError> KnownHostsStore::load(std::filesystem::path path) {
  auto store = std::shared_ptr<KnownHostsStore>(new KnownHostsStore(path));
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before ec, because status() may set ec for a missing file as well.
  if (status.type() == std::filesystem::file_type::not_found) {
    // Version 0 marks a store with no file behind it yet; the first successful pin or replacement
    // sets it to 1.
    store->file_.version = 0;
    return store;
  }
  if (ec) return std::unexpected(KnownHostsIo{path.string(), "io: " + ec.message()});
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(KnownHostsIo{path.string(),
                                        "io: " + std::make_error_code(std::errc::is_a_directory).message()});
  }
  auto text = core::read_file(path);
  if (!text) return std::unexpected(KnownHostsIo{path.string(), "io: " + text.error().message});
  auto parsed = inventory::parse_known_hosts_toml(*text);
  if (!parsed) return std::unexpected(KnownHostsIo{path.string(), "parse: " + parsed.error().text_form()});
  store->file_ = std::move(*parsed);
  return store;
}

// Returns a copy, so the caller can go on using the entry after the lock is released and the list
// changes.
std::optional<HostEntry> KnownHostsStore::lookup(const std::string& host, std::uint16_t port) const {
  std::shared_lock lock(mutex_);
  for (const auto& e : file_.host) {
    if (e.host == host && e.port == port) return e;
  }
  return std::nullopt;
}

KnownHostsFile KnownHostsStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return file_;
}

// Adds a pin only if the host and port have none; an existing entry is left alone and reported as
// AlreadyPinned. The exclusive lock is held through the file write, so two callers cannot both
// start from the same old list and lose one of the pins.
std::expected<void, SshConnectError> KnownHostsStore::pin_new_host_key(const std::string& host, std::uint16_t port,
                                                                       const Digest& digest,
                                                                       const std::string& algorithm) {
  std::unique_lock lock(mutex_);
  for (const auto& e : file_.host) {
    if (e.host == host && e.port == port) return std::unexpected(AlreadyPinned{host, port});
  }
  auto changed = file_;
  changed.host.push_back(HostEntry{host, port, format_fingerprint(digest), algorithm, now_text()});
  changed.version = 1;
  // Memory follows the file: a pin that could not be written is not kept.
  if (auto saved = save_known_hosts(path_, changed); !saved) return saved;
  file_ = std::move(changed);
  // Counted only once both file and memory hold the change, so a failed save leaves the counter as
  // it was.
  changes_.fetch_add(1, std::memory_order_release);
  return {};
}

std::expected<void, SshConnectError> KnownHostsStore::replace_host_key(const std::string& host, std::uint16_t port,
                                                                       const Digest& digest,
                                                                       const std::string& algorithm) {
  std::unique_lock lock(mutex_);
  HostEntry entry{host, port, format_fingerprint(digest), algorithm, now_text()};
  auto changed = file_;
  bool replaced = false;
  // Only the first entry for this host and port is replaced, the same one lookup would return.
  for (auto& e : changed.host) {
    if (e.host == host && e.port == port) {
      e = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    VLOG_WARN(k_host_key_target,
              "replace: no existing known_hosts entry (removed mid-connect?); inserting host={} port={}", host, port);
    // The user has already approved this key, so a vanished entry is added again instead of
    // failing the replacement.
    changed.host.push_back(std::move(entry));
  }
  changed.version = 1;
  if (auto saved = save_known_hosts(path_, changed); !saved) return saved;
  file_ = std::move(changed);
  changes_.fetch_add(1, std::memory_order_release);
  return {};
}

// Returns nullopt when the connection may go on and an error otherwise. A key that matches its pin
// passes without a prompt and leaves pending untouched; a newly approved key fills pending, and
// nothing is written to the store here.
std::optional<SshConnectError> check_server_key(KnownHostsStore& store, const HostKeyConfirm& confirm,
                                                const std::string& host, std::uint16_t port, const Digest& digest,
                                                const std::string& algorithm, std::optional<PendingPin>& pending) {
  std::optional<Digest> previous;
  if (const auto entry = store.lookup(host, port)) {
    previous = parse_pinned_fingerprint(entry->fingerprint);
    // A damaged pin is an error rather than a missing one; otherwise a changed key would be shown
    // to the user as a first contact.
    if (!previous) {
      return KnownHostsIo{store.path().string(), fmt::format("entry for {}:{} has unparseable fingerprint", host, port)};
    }
    if (digests_equal(*previous, digest)) return std::nullopt;
  }
  HostKeyPrompt prompt{host, port, format_fingerprint(digest), algorithm,
                       previous ? std::optional(format_fingerprint(*previous)) : std::nullopt};
  // With no callback set, the answer counts as undelivered, so an unknown key is refused rather
  // than accepted.
  const auto answer = confirm ? confirm(prompt) : HostKeyAnswer{false, std::nullopt};
  if (!answer.delivered) return Other{"host-key confirm channel closed before request was delivered"};
  // No answer at all is kept apart from a clear "no", which is reported further down as declined
  // or changed.
  if (!answer.trust) return Other{"host-key responder dropped without answering"};
  if (*answer.trust) {
    // The last field remembers whether a pin existed, which later chooses between replacing and
    // adding.
    pending = PendingPin{digest, algorithm, previous.has_value()};
    return std::nullopt;
  }
  if (previous)
    return HostKeyChanged{host, port, *prompt.previous_fingerprint, prompt.fingerprint, store.path().string()};
  return UserDeclined{host, port};
}

// Checks the key seen in a later key exchange. A pin in the store takes precedence, and one that
// cannot be parsed counts as a mismatch. Without a pin, the key must equal the one accepted
// earlier on this connection.
bool rekeyed_key_matches(const KnownHostsStore& store, const std::string& host, std::uint16_t port,
                         const Digest& accepted, const Digest& current) {
  if (const auto entry = store.lookup(host, port)) {
    const auto pinned = parse_pinned_fingerprint(entry->fingerprint);
    return pinned && digests_equal(*pinned, current);
  }
  return digests_equal(accepted, current);
}

std::expected<void, SshConnectError> record_pending_pin(KnownHostsStore& store, const std::string& host,
                                                        std::uint16_t port, const PendingPin& pin) {
  auto done = pin.replaces ? store.replace_host_key(host, port, pin.digest, pin.algorithm)
                           : store.pin_new_host_key(host, port, pin.digest, pin.algorithm);
  // An entry for this host and port may have appeared since the check, for instance from a
  // parallel connection. That counts as done, and the existing entry stays as it is.
  if (!done && std::holds_alternative<AlreadyPinned>(done.error())) return {};
  return done;
}

}  // namespace velmora::ssh
