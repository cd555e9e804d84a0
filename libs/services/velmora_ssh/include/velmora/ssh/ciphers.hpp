#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ssh_session_struct;

namespace velmora::ssh {

struct GroupExchangeSizes {
  std::uint32_t min_bits;
  std::uint32_t preferred_bits;
  std::uint32_t max_bits;
};

// The settings one connection is negotiated with; fixed once built.
struct SshClientConfig {
  std::string client_id;  // "SSH-2.0-<library>_<version>"
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compression;
  std::uint64_t rekey_write_bytes = 1073741824;
  std::uint64_t rekey_read_bytes = 1073741824;
  std::chrono::seconds rekey_time{3600};
  std::optional<std::chrono::seconds> inactivity_timeout;
  std::chrono::seconds keepalive_interval{15};
  std::uint32_t keepalive_max = 3;
  std::uint32_t window_size = 2097152;
  std::uint32_t maximum_packet_size = 32768;
  std::uint32_t channel_buffer_size = 100;
  GroupExchangeSizes group_exchange{};
  bool anonymous = false;
  bool tcp_nodelay = false;
};

SshClientConfig modern_client_config();
SshClientConfig legacy_client_config();

// Comma-joined list as the library's option setters take it.
std::string join_names(const std::vector<std::string>& names);

// Puts the algorithm lists and rekey limits on a library session, and turns
// off every configuration file the library would otherwise read. Names the
// library does not implement are left out by the library itself; the two
// client markers are sent by the library on its own.
bool apply_client_config(ssh_session_struct* session, const SshClientConfig& config);

}  // namespace velmora::ssh
