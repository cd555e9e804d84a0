#pragma once

// The page events of the frame (quit, deep links, menu, network, cloud account), each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is this area's part of the program's event table.

#include <string>
#include <tuple>
#include <vector>

#include "velmora/bridge/page_event.hpp"
#include "velmora/commands/frame/network.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

// The application.
inline constexpr PageEvent<NoPayload> app_confirm_quit{"app:confirm-quit", "app"};
// The velmora:// links a second start of the program was given.
inline constexpr PageEvent<std::vector<std::string>> deep_link_new_url{"deep-link://new-url", "app"};

// The menu's own items.
inline constexpr PageEvent<NoPayload> menu_about{"menu:about", "menu"};
inline constexpr PageEvent<NoPayload> menu_toggle_button_bar{"menu:toggle-button-bar", "menu"};
inline constexpr PageEvent<NoPayload> menu_toggle_broadcast_bar{"menu:toggle-broadcast-bar", "menu"};
inline constexpr PageEvent<NoPayload> menu_clear_terminal{"menu:clear-terminal", "menu"};
inline constexpr PageEvent<NoPayload> menu_jump_to_session{"menu:jump-to-session", "menu"};
inline constexpr PageEvent<NoPayload> menu_sort_tabs{"menu:sort-tabs", "menu"};

inline constexpr PageEvent<NetworkStateChanged> network_state_changed{"network:state-changed", "network"};

// The cloud account's sign-in; the error carries the failure's code.
inline constexpr PageEvent<NoPayload> cloud_signin_success{"cloud:signin-success", "cloud"};
inline constexpr PageEvent<std::string> cloud_signin_error{"cloud:signin-error", "cloud"};

// This area's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto frame_page_events() {
  return std::tie(app_confirm_quit, deep_link_new_url, menu_about, menu_toggle_button_bar, menu_toggle_broadcast_bar,
                  menu_clear_terminal, menu_jump_to_session, menu_sort_tabs, network_state_changed,
                  cloud_signin_success, cloud_signin_error);
}

}  // namespace velmora::commands::page_events
