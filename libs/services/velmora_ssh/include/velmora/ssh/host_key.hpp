#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/inventory/known_hosts.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::ssh {

using Digest = std::array<std::uint8_t, 32>;

// The records of known_hosts.toml, read and written by the inventory's codec.
using HostEntry = inventory::HostEntry;
using KnownHostsFile = inventory::KnownHostsFile;

// "SHA256:" and the unpadded Base64 of the digest.
std::string format_fingerprint(const Digest& digest);
// Only "SHA256:" pins of exactly 32 bytes are accepted.
std::optional<Digest> parse_pinned_fingerprint(std::string_view text);
// Examines every byte whatever the first difference.
bool digests_equal(const Digest& a, const Digest& b) noexcept;

// $VELMORA_KNOWN_HOSTS when set, else <config dir>/Velmora/known_hosts.toml.
std::expected<std::filesystem::path, SshConnectError> known_hosts_path();

std::expected<void, SshConnectError> save_known_hosts(const std::filesystem::path& path, const KnownHostsFile& file);

// The pins of every endpoint, shared by all connections; every change is
// written to the file at once under the same lock.
class KnownHostsStore {
 public:
  static std::expected<std::shared_ptr<KnownHostsStore>, SshConnectError> load(std::filesystem::path path);

  const std::filesystem::path& path() const noexcept { return path_; }
  std::optional<HostEntry> lookup(const std::string& host, std::uint16_t port) const;
  KnownHostsFile snapshot() const;

  std::expected<void, SshConnectError> pin_new_host_key(const std::string& host, std::uint16_t port,
                                                        const Digest& digest, const std::string& algorithm);
  std::expected<void, SshConnectError> replace_host_key(const std::string& host, std::uint16_t port,
                                                        const Digest& digest, const std::string& algorithm);
  // Counts the pins written so far: a key checked against the pins once
  // needs no second look while this stays the same.
  std::uint64_t changes() const noexcept { return changes_.load(std::memory_order_acquire); }

 private:
  explicit KnownHostsStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  KnownHostsFile file_;
  std::atomic<std::uint64_t> changes_{0};
};

// What the user is asked about a key that is new or differs from its pin.
struct HostKeyPrompt {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string algorithm;
  std::optional<std::string> previous_fingerprint;
};

// Puts the prompt to the user and waits: true = trust, false = refuse,
// nothing = the answer can never come. `delivered` false means the request
// never reached the user.
struct HostKeyAnswer {
  bool delivered = true;
  std::optional<bool> trust;
};
using HostKeyConfirm = std::function<HostKeyAnswer(const HostKeyPrompt&)>;

// A key the user accepted, written to the file only after authentication.
struct PendingPin {
  Digest digest;
  std::string algorithm;
  bool replaces = false;
};

// The decision about the server's key: accepted silently when it matches its
// pin; otherwise asked. On acceptance of a new or changed key `pending` is
// filled; on refusal the error to report comes back.
std::optional<SshConnectError> check_server_key(KnownHostsStore& store, const HostKeyConfirm& confirm,
                                                const std::string& host, std::uint16_t port, const Digest& digest,
                                                const std::string& algorithm, std::optional<PendingPin>& pending);

// After a re-key: the key must still be the endpoint's pin, or, while it
// has none (a pin write failed), the key accepted at the handshake.
bool rekeyed_key_matches(const KnownHostsStore& store, const std::string& host, std::uint16_t port,
                         const Digest& accepted, const Digest& current);

// Records an accepted key after authentication; AlreadyPinned counts as done.
std::expected<void, SshConnectError> record_pending_pin(KnownHostsStore& store, const std::string& host,
                                                        std::uint16_t port, const PendingPin& pin);

}  // namespace velmora::ssh
