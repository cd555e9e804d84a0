#pragma once

// NetBox synchronisation: the preview of what NetBox would change in the
// inventory, and the apply of the changes the user chose.

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/bridge/dispatcher.hpp"

namespace velmora::commands {

inline constexpr std::size_t k_netbox_page_size = 250;
inline constexpr std::size_t k_netbox_max_pages = 40;
inline constexpr std::uint64_t k_netbox_fetch_cap = 64ull * 1024 * 1024;
inline constexpr std::uint64_t k_netbox_page_cap = 8ull * 1024 * 1024;

// The request path of a page, relative to the API root.
std::string netbox_page_path(std::size_t page_index, bool active_only);

void register_netbox_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
