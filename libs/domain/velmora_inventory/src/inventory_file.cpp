#include "velmora/inventory/inventory_file.hpp"

namespace velmora::inventory {

TomlResult<AuthProfile> decode_auth_profile_toml(const toml::Value& v) {
  return declared_toml_reader<AuthProfile>().read(v);
}

TomlResult<InventoryFile> decode_inventory_file_toml(const toml::Value& root) {
  return declared_toml_reader<InventoryFile>().read(root);
}

}  // namespace velmora::inventory
