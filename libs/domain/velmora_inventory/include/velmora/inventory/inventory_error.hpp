#pragma once

// The one error of inventory loading, validation and edits. Each kind has a
// fixed text; format_inventory_error fills it from the kind's fields.

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/core/io_error.hpp"

namespace velmora::inventory {

enum class InventoryErrorKind : std::uint8_t {
  file_too_large,            // size, limit
  not_found,                 // path
  symlink,                   // path, target
  inline_secret,             // path, line, pattern
  parse,                     // path, line, message
  unknown_auth_profile,      // device id, profile
  invalid_device,            // reason
  duplicate_id,              // id, first line, again line
  invalid_api_session,       // reason
  duplicate_api_session_id,  // id
  api_session_id_in_use,     // id
  api_session_not_found,     // id
  io,                        // path, cause
  device_id_in_use,          // id
  device_not_found,          // id
  auth_profile_exists,       // name
  auth_profile_not_found,    // name
  still_referenced,          // name, device ids
  unknown_jump_host,         // device id, jump host
  jump_host_cycle,           // chain
  chain_too_deep,            // maximum, chain
  still_jump_host,           // device id, referring ids
  invalid_group_path,        // path as sent
  inline_form,               // top-level key
};

struct InventoryError {
  InventoryErrorKind kind;
  std::string first;               // path, id, name or reason: the first text field
  std::string second;              // the second text field (target, profile, message, cause)
  std::uint64_t number = 0;        // size, line or maximum
  std::uint64_t number2 = 0;       // limit or again line
  std::vector<std::string> list;   // device ids or a chain

  friend bool operator==(const InventoryError&, const InventoryError&) = default;
};

inline constexpr std::uint64_t k_inventory_size_limit = 4'194'304;
inline constexpr std::uint64_t k_max_jump_depth = 4;

// The user-facing text of every kind.
std::string format_inventory_error(const InventoryError& e);

InventoryError file_too_large_error(std::uint64_t size);
InventoryError not_found_error(std::string path);
InventoryError symlink_error(std::string path, std::string target);
InventoryError inline_secret_error(std::string path, std::uint64_t line, std::string pattern);
InventoryError parse_error(std::string path, std::uint64_t line, std::string message);
InventoryError unknown_auth_profile_error(std::string device, std::string profile);
InventoryError invalid_device_error(std::string reason);
InventoryError duplicate_id_error(std::string id, std::uint64_t first_line, std::uint64_t again_line);
InventoryError invalid_api_session_error(std::string reason);
InventoryError duplicate_api_session_id_error(std::string id);
InventoryError api_session_id_in_use_error(std::string id);
InventoryError api_session_not_found_error(std::string id);
InventoryError io_error(std::string path, std::string cause);
InventoryError io_error(const core::IoError& e);
InventoryError device_id_in_use_error(std::string id);
InventoryError device_not_found_error(std::string id);
InventoryError auth_profile_exists_error(std::string name);
InventoryError auth_profile_not_found_error(std::string name);
InventoryError still_referenced_error(std::string name, std::vector<std::string> devices);
InventoryError unknown_jump_host_error(std::string device, std::string jump_host);
InventoryError jump_host_cycle_error(std::vector<std::string> chain);
InventoryError chain_too_deep_error(std::vector<std::string> chain);
InventoryError still_jump_host_error(std::string device, std::vector<std::string> users);
InventoryError invalid_group_path_error(std::string path);
InventoryError inline_form_error(std::string key);

}  // namespace velmora::inventory
