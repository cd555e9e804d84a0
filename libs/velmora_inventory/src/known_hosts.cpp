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
      "# SSH host keys you have confirmed, written by Velmora.\n"
      "# Do not edit fingerprints by hand: remove a [[host]] block instead, and\n"
      "# Velmora asks you to confirm that host's key on the next connection.\n"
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
