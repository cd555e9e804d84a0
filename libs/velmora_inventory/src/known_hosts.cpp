#include "velmora/inventory/known_hosts.hpp"

#include "velmora/toml/document.hpp"

namespace velmora::inventory {

TomlResult<HostEntry> decode_host_entry_toml(const toml::Value& v) { return declared_toml_reader<HostEntry>().read(v); }

TomlResult<KnownHostsFile> decode_known_hosts_file_toml(const toml::Value& root) {
  return declared_toml_reader<KnownHostsFile>().read(root);
}

std::string encode_known_hosts_toml(const KnownHostsFile& file) {
  std::string out =
      "# SSH host keys you have confirmed, written by Velmora.\n"
      "# Do not edit fingerprints by hand: remove a [[host]] block instead, and\n"
      "# Velmora asks you to confirm that host's key on the next connection.\n"
      "\n"
      "version = 1\n";
  for (const HostEntry& entry : file.host) {
    out += "\n[[host]]\n";
    for (const auto& [key, value] : toml_table(entry)) {
      out += key;
      out += " = ";
      out += value.text();
      out += '\n';
    }
  }
  return out;
}

}  // namespace velmora::inventory
