#include "velmora/inventory/inventory_error.hpp"

#include <fmt/format.h>
#include <utility>

namespace velmora::inventory {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

InventoryError make(InventoryErrorKind kind, std::string first = {}, std::string second = {}, std::uint64_t number = 0,
                    std::uint64_t number2 = 0, std::vector<std::string> list = {}) {
  return InventoryError{kind, std::move(first), std::move(second), number, number2, std::move(list)};
}

}  // namespace

std::string format_inventory_error(const InventoryError& e) {
  using K = InventoryErrorKind;
  switch (e.kind) {
    case K::file_too_large: return fmt::format("inventory file too large: {} bytes (max {})", e.number, e.number2);
    case K::not_found: return fmt::format("inventory file not found: {}", e.first);
    case K::symlink: return fmt::format("symlink not allowed: {} -> {}", e.first, e.second);
    case K::inline_secret:
      return fmt::format(
          "inline secret-shaped value at {}:{}: matched pattern '{}'. Move secrets to a backend; see "
          "velmora.toml.example.",
          e.first, e.number, e.second);
    case K::parse: return fmt::format("TOML parse error at {}:{}: {}", e.first, e.number, e.second);
    case K::unknown_auth_profile:
      return fmt::format("device '{}' references unknown auth profile '{}'", e.first, e.second);
    case K::invalid_device: return fmt::format("invalid device definition: {}", e.first);
    case K::duplicate_id:
      return fmt::format("duplicate device id '{}' (first at line {}, again at line {})", e.first, e.number, e.number2);
    case K::invalid_api_session: return fmt::format("invalid api session definition: {}", e.first);
    case K::duplicate_api_session_id: return fmt::format("duplicate api session id '{}'", e.first);
    case K::api_session_id_in_use: return fmt::format("api session id '{}' is already in use", e.first);
    case K::api_session_not_found: return fmt::format("api session '{}' not found", e.first);
    case K::io: return fmt::format("io error reading {}: {}", e.first, e.second);
    case K::device_id_in_use: return fmt::format("device id '{}' is already in use", e.first);
    case K::device_not_found: return fmt::format("device '{}' not found", e.first);
    case K::auth_profile_exists: return fmt::format("auth profile '{}' is already defined", e.first);
    case K::auth_profile_not_found: return fmt::format("auth profile '{}' not found", e.first);
    case K::still_referenced:
      return fmt::format("auth profile '{}' is still referenced by device(s): {}", e.first, join(e.list, ", "));
    case K::unknown_jump_host: return fmt::format("device '{}' references unknown jump host '{}'", e.first, e.second);
    case K::jump_host_cycle: return fmt::format("jump-host cycle: {}", join(e.list, " -> "));
    case K::chain_too_deep:
      return fmt::format("jump-host chain starting at device '{}' exceeds the maximum depth of {}: {}",
                         e.list.empty() ? std::string("?") : e.list.front(), e.number, join(e.list, " -> "));
    case K::still_jump_host:
      return fmt::format("device '{}' is still used as a jump host by device(s): {}", e.first, join(e.list, ", "));
    case K::invalid_group_path: return fmt::format("invalid group path '{}': must be non-empty", e.first);
    case K::inline_form:
      return fmt::format(
          "top-level '{}' uses an inline TOML form the in-app editor cannot modify. Rewrite it using the "
          "standard [[device]] / [auth.<name>] table syntax to enable in-app edits.",
          e.first);
  }
  return {};
}

using K = InventoryErrorKind;

InventoryError file_too_large_error(std::uint64_t size) {
  return make(K::file_too_large, {}, {}, size, k_inventory_size_limit);
}
InventoryError not_found_error(std::string path) { return make(K::not_found, std::move(path)); }
InventoryError symlink_error(std::string path, std::string target) {
  return make(K::symlink, std::move(path), std::move(target));
}
InventoryError inline_secret_error(std::string path, std::uint64_t line, std::string pattern) {
  return make(K::inline_secret, std::move(path), std::move(pattern), line);
}
InventoryError parse_error(std::string path, std::uint64_t line, std::string message) {
  return make(K::parse, std::move(path), std::move(message), line);
}
InventoryError unknown_auth_profile_error(std::string device, std::string profile) {
  return make(K::unknown_auth_profile, std::move(device), std::move(profile));
}
InventoryError invalid_device_error(std::string reason) { return make(K::invalid_device, std::move(reason)); }
InventoryError duplicate_id_error(std::string id, std::uint64_t first_line, std::uint64_t again_line) {
  return make(K::duplicate_id, std::move(id), {}, first_line, again_line);
}
InventoryError invalid_api_session_error(std::string reason) { return make(K::invalid_api_session, std::move(reason)); }
InventoryError duplicate_api_session_id_error(std::string id) {
  return make(K::duplicate_api_session_id, std::move(id));
}
InventoryError api_session_id_in_use_error(std::string id) { return make(K::api_session_id_in_use, std::move(id)); }
InventoryError api_session_not_found_error(std::string id) { return make(K::api_session_not_found, std::move(id)); }
InventoryError io_error(std::string path, std::string cause) { return make(K::io, std::move(path), std::move(cause)); }
InventoryError io_error(const core::IoError& e) { return io_error(e.path.string(), e.cause); }
InventoryError device_id_in_use_error(std::string id) { return make(K::device_id_in_use, std::move(id)); }
InventoryError device_not_found_error(std::string id) { return make(K::device_not_found, std::move(id)); }
InventoryError auth_profile_exists_error(std::string name) { return make(K::auth_profile_exists, std::move(name)); }
InventoryError auth_profile_not_found_error(std::string name) {
  return make(K::auth_profile_not_found, std::move(name));
}
InventoryError still_referenced_error(std::string name, std::vector<std::string> devices) {
  return make(K::still_referenced, std::move(name), {}, 0, 0, std::move(devices));
}
InventoryError unknown_jump_host_error(std::string device, std::string jump_host) {
  return make(K::unknown_jump_host, std::move(device), std::move(jump_host));
}
InventoryError jump_host_cycle_error(std::vector<std::string> chain) {
  return make(K::jump_host_cycle, {}, {}, 0, 0, std::move(chain));
}
InventoryError chain_too_deep_error(std::vector<std::string> chain) {
  return make(K::chain_too_deep, {}, {}, k_max_jump_depth, 0, std::move(chain));
}
InventoryError still_jump_host_error(std::string device, std::vector<std::string> users) {
  return make(K::still_jump_host, std::move(device), {}, 0, 0, std::move(users));
}
InventoryError invalid_group_path_error(std::string path) { return make(K::invalid_group_path, std::move(path)); }
InventoryError inline_form_error(std::string key) { return make(K::inline_form, std::move(key)); }

}  // namespace velmora::inventory
