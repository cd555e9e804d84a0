#pragma once

// The records of known_hosts.toml, the pinned SSH host keys. The host-key
// store owns the file (path, trust decisions, saving); these are its records,
// their reader and the writer of the file's text.

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

// One pinned host key; `host` and `port` identify it.
struct HostEntry {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;  // "SHA256:" and 43 characters of unpadded Base64
  std::string algorithm;    // "ssh-ed25519", ...
  std::string first_seen;   // RFC 3339 in UTC, ending in "Z"

  friend bool operator==(const HostEntry&, const HostEntry&) = default;

  static constexpr json::RecordInfo record{.name = "HostEntry", .toml_unknown = json::UnknownKeys::skip};
  static constexpr auto fields() {
    using json::required;
    return std::tuple{required("host", &HostEntry::host), required("port", &HostEntry::port),
                      required("fingerprint", &HostEntry::fingerprint), required("algorithm", &HostEntry::algorithm),
                      required("first_seen", &HostEntry::first_seen)};
  }
};

struct KnownHostsFile {
  std::uint32_t version = 1;
  std::vector<HostEntry> host;  // in the order the hosts were first pinned

  friend bool operator==(const KnownHostsFile&, const KnownHostsFile&) = default;

  static constexpr json::RecordInfo record{.name = "KnownHostsFile", .toml_unknown = json::UnknownKeys::skip};
  static constexpr auto fields() {
    return std::tuple{json::defaulted("version", &KnownHostsFile::version),
                      json::defaulted("host", &KnownHostsFile::host)};
  }
};

// The root table: `version` (u32, 1 when absent, not compared with anything)
// and `host` (array of entries, empty when absent); other keys are skipped.
TomlResult<KnownHostsFile> decode_known_hosts_file_toml(const toml::Value& root);
// One element of `host`: a table (unknown keys skipped, all five keys
// required) or an array of the five values in declaration order.
TomlResult<HostEntry> decode_host_entry_toml(const toml::Value& v);

// The file's text: a comment block, `version = 1` (every file the program
// writes carries 1), then one [[host]] block per entry in list order with the
// keys host, port, fingerprint, algorithm, first_seen.
std::string encode_known_hosts_toml(const KnownHostsFile& file);

}  // namespace velmora::inventory
