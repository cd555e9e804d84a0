#pragma once

// The application menu: its tree, the events its own items emit, and the
// check-mark command.

#include <memory>
#include <optional>
#include <string_view>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/page_event.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/shell/menu.hpp"

namespace velmora::commands {

// Where the menu is shown: the window's menu bar, or nothing at all.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual Result<void> install(const shell::MenuSpec& spec) = 0;
  // The live check item `id` of the installed menu.
  virtual std::shared_ptr<CheckItem> check_item(std::string_view id) = 0;
};

// A menu that only keeps its check marks (velmora --serve has no menu bar).
class DetachedMenu final : public MenuHost {
 public:
  Result<void> install(const shell::MenuSpec& spec) override;
  std::shared_ptr<CheckItem> check_item(std::string_view id) override;
};

// Velmora, Edit, View, Window.
shell::MenuSpec app_menu_spec();

// Builds and installs the menu; the state holds its two check items.
Result<std::shared_ptr<MenuState>> build_app_menu(MenuHost& host);

// The event of one of the program's own items; null for any other id.
const bridge::PageEvent<bridge::NoPayload>* menu_event_for(std::string_view id);

// Emits the item's event with the payload null; other ids do nothing.
void route_menu_event(bridge::AppHandle app, std::string_view id);

Result<void> set_menu_item_checked(std::string_view id, bool checked, MenuState& menu);

// set_menu_checked
void register_menu_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
