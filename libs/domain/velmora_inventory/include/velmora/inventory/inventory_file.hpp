#pragma once

// The whole inventory file and its credential profiles.

#include <map>
#include <string>
#include <vector>

#include "velmora/inventory/api_session.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/inventory/secret_ref_toml.hpp"
#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

// A named credential profile; the name is its key under `auth`.
struct AuthProfile {
  std::string username;
  SecretRef secret;

  friend bool operator==(const AuthProfile&, const AuthProfile&) = default;

  static constexpr json::RecordInfo record{.name = "AuthProfile", .json_unknown = json::UnknownKeys::refuse};
  static constexpr auto fields() {
    return std::tuple{json::required("username", &AuthProfile::username),
                      json::required("secret", &AuthProfile::secret).secret_value()};
  }
};

struct InventoryFile {
  std::vector<Device> device;               // file order
  std::map<std::string, AuthProfile> auth;  // by name, ascending byte order
  std::vector<std::string> groups;          // file order
  std::vector<ApiSession> api_session;      // file order

  friend bool operator==(const InventoryFile&, const InventoryFile&) = default;

  static constexpr json::RecordInfo record{.name = "InventoryFile"};
  static constexpr auto fields() {
    using json::defaulted;
    return std::tuple{defaulted("device", &InventoryFile::device), defaulted("auth", &InventoryFile::auth),
                      defaulted("groups", &InventoryFile::groups),
                      defaulted("api_session", &InventoryFile::api_session)};
  }
};

// The root table of an inventory text. Every key is optional; any key other
// than `device`, `auth`, `groups`, `api_session` is refused.
TomlResult<InventoryFile> decode_inventory_file_toml(const toml::Value& root);
// One entry of `auth`: a table of `username` and `secret`, or an array of the
// two.
TomlResult<AuthProfile> decode_auth_profile_toml(const toml::Value& v);

}  // namespace velmora::inventory
