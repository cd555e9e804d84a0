#include "velmora/inventory/known_hosts.hpp"

#include "velmora/toml/document.hpp"

namespace velmora::inventory {

namespace {

TomlResult<std::vector<HostEntry>> read_hosts(const toml::Value& v) {
  return read_toml_list<HostEntry>(v, decode_host_entry_toml);
}

void append_line(std::string& out, std::string_view key, const toml::NewValue& value) {
  out += key;
  out += " = ";
  out += value.text();
  out += '\n';
}

}  // namespace

TomlResult<HostEntry> decode_host_entry_toml(const toml::Value& v) {
  static const auto reader = TomlRecordReader<HostEntry>("HostEntry", UnknownKeys::skip)
                                 .field("host", &HostEntry::host, read_toml_string)
                                 .field("port", &HostEntry::port, read_toml_u16)
                                 .field("fingerprint", &HostEntry::fingerprint, read_toml_string)
                                 .field("algorithm", &HostEntry::algorithm, read_toml_string)
                                 .field("first_seen", &HostEntry::first_seen, read_toml_string);
  return reader.read(v);
}

TomlResult<KnownHostsFile> decode_known_hosts_file_toml(const toml::Value& root) {
  static const auto reader = TomlRecordReader<KnownHostsFile>("KnownHostsFile", UnknownKeys::skip)
                                 .defaulted("version", &KnownHostsFile::version, read_toml_u32)
                                 .defaulted("host", &KnownHostsFile::host, read_hosts);
  return reader.read(root);
}

std::string encode_known_hosts_toml(const KnownHostsFile& file) {
  using toml::NewValue;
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
  for (const HostEntry& entry : file.host) {
    out += "\n[[host]]\n";
    append_line(out, "host", NewValue::string(entry.host));
    append_line(out, "port", NewValue::integer(entry.port));
    append_line(out, "fingerprint", NewValue::string(entry.fingerprint));
    append_line(out, "algorithm", NewValue::string(entry.algorithm));
    append_line(out, "first_seen", NewValue::string(entry.first_seen));
  }
  return out;
}

}  // namespace velmora::inventory
