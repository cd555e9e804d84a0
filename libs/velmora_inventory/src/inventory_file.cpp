/*
 * Decodes the root table of an inventory file and the records inside it. The root reader hands
 * each section to a small adapter, which applies one record decoder to every element of a list or
 * map. An error in a nested record travels back up through the same results.
 */
#include "velmora/inventory/inventory_file.hpp"

#include "velmora/inventory/secret_ref_toml.hpp"

namespace velmora::inventory {

namespace {

TomlResult<std::vector<Device>> read_devices(const toml::Value& v) {
  return read_toml_list<Device>(v, decode_device_toml);
}

TomlResult<std::map<std::string, AuthProfile>> read_profiles(const toml::Value& v) {
  return read_toml_map<AuthProfile>(v, decode_auth_profile_toml);
}

TomlResult<std::vector<ApiSession>> read_api_sessions(const toml::Value& v) {
  return read_toml_list<ApiSession>(v, decode_api_session_toml);
}

}  // namespace

TomlResult<AuthProfile> decode_auth_profile_toml(const toml::Value& v) {
  // The secret is a tagged union, so it goes to the union decoder instead of a plain text reader.
  static const auto reader = TomlRecordReader<AuthProfile>("AuthProfile", UnknownKeys::refuse)
                                 .field("username", &AuthProfile::username, read_toml_string)
                                 .field("secret", &AuthProfile::secret, decode_secret_ref_toml);
  return reader.read(v);
}

TomlResult<InventoryFile> decode_inventory_file_toml(const toml::Value& root) {
  // Each section may be left out, but a misspelt one such as "devices" is refused as an unknown
  // key.
  static const auto reader = TomlRecordReader<InventoryFile>("InventoryFile", UnknownKeys::refuse)
                                 .defaulted("device", &InventoryFile::device, read_devices)
                                 .defaulted("auth", &InventoryFile::auth, read_profiles)
                                 .defaulted("groups", &InventoryFile::groups, read_toml_string_list)
                                 .defaulted("api_session", &InventoryFile::api_session, read_api_sessions);
  return reader.read(root);
}

}  // namespace velmora::inventory
