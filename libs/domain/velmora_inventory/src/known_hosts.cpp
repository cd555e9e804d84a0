#include "velmora/inventory/known_hosts.hpp"

#include "velmora/toml/document.hpp"

namespace velmora::inventory {

TomlResult<HostEntry> decode_host_entry_toml(const toml::Value& v) { return declared_toml_reader<HostEntry>().read(v); }

TomlResult<KnownHostsFile> decode_known_hosts_file_toml(const toml::Value& root) {
  return declared_toml_reader<KnownHostsFile>().read(root);
}

std::string encode_known_hosts_toml(const KnownHostsFile& file) {
  std::string out =
      "# Velmora known_hosts pinned fingerprints.\n"
      "#\n"
      "# Each entry was confirmed via the in-app host-key dialog. When a\n"
      "# device is legitimately re-keyed (re-image, RMA, firmware upgrade),\n"
      "# just reconnect \u2014 Velmora shows a changed-key warning with the\n"
      "# pinned and new fingerprints and replaces the pin only after you\n"
      "# explicitly confirm the change.\n"
      "#\n"
      "# DO NOT edit the fingerprint field in place. The integrity guarantee\n"
      "# of TOFU rests on this file being a record of explicit user\n"
      "# confirmation, not free-form configuration.\n"
      "\n"
      "version = 1\n";
  append_toml_tables(out, "host", file.host);
  return out;
}

}  // namespace velmora::inventory
