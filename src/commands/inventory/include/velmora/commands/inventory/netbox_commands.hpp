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

// The request path of the first page, relative to the API root; later pages
// follow the `next` link of the page before.
std::string netbox_first_page_path(bool active_only);

void register_netbox_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
