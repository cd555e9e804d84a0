#pragma once

// The records of api_certs.toml, the controller certificates the user
// confirmed: one (host, fingerprint) pair per host. The file is the program's
// own record of those confirmations; the inventory's `pinned_cert_sha256` is
// honoured across restarts only when this file holds the same pair.

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

struct ConfirmedCert {
  std::string host;    // the pin's host key
  std::string sha256;  // 64 lower-case hexadecimal characters

  friend bool operator==(const ConfirmedCert&, const ConfirmedCert&) = default;

  static constexpr json::RecordInfo record{.name = "ConfirmedCert", .toml_unknown = json::UnknownKeys::skip};
  static constexpr auto fields() {
    using json::required;
    return std::tuple{required("host", &ConfirmedCert::host), required("sha256", &ConfirmedCert::sha256)};
  }
};

struct ConfirmedCertsFile {
  std::uint32_t version = 1;
  std::vector<ConfirmedCert> cert;

  friend bool operator==(const ConfirmedCertsFile&, const ConfirmedCertsFile&) = default;

  static constexpr json::RecordInfo record{.name = "ConfirmedCertsFile", .toml_unknown = json::UnknownKeys::skip};
  static constexpr auto fields() {
    return std::tuple{json::defaulted("version", &ConfirmedCertsFile::version),
                      json::defaulted("cert", &ConfirmedCertsFile::cert)};
  }
};

TomlResult<ConfirmedCertsFile> decode_confirmed_certs_file_toml(const toml::Value& root);

// A comment block, `version = 1`, then one [[cert]] block per entry.
std::string encode_confirmed_certs_toml(const ConfirmedCertsFile& file);

}  // namespace velmora::inventory
