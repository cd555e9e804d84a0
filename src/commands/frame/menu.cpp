/*
 * Describes the application menu as data, has a menu host install it, and holds on to the two
 * check items whose ticks the page can change. A chosen entry travels as an id, which the table
 * turns into a page event for the page. Ticks travel the other way, from the set_menu_checked
 * command to the check items in MenuState. The ids tie these together, so the spec, the table and
 * the check item lookups must spell them alike.
 */
#include "velmora/commands/frame/menu.hpp"

#include <array>
#include <utility>

#include "velmora/commands/frame/events.hpp"

namespace velmora::commands {

namespace {

using shell::MenuEntry;
using shell::MenuRole;

// Every item and check entry of app_menu_spec has a row here; platform roles have none. The
// pointers refer to the page_events objects and own nothing.
constexpr std::array<std::pair<std::string_view, const bridge::PageEvent<bridge::NoPayload>*>, 6> menu_events = {{
    {"app-about", &page_events::menu_about},
    {"view-button-bar", &page_events::menu_toggle_button_bar},
    {"view-broadcast-bar", &page_events::menu_toggle_broadcast_bar},
    {"view-clear-terminal", &page_events::menu_clear_terminal},
    {"window-jump-to-session", &page_events::menu_jump_to_session},
    {"window-sort-tabs", &page_events::menu_sort_tabs},
}};

// Remembers the last tick it was given and shows it nowhere; setting it cannot fail.
class DetachedCheck final : public CheckItem {
 public:
  Result<void> set_checked(bool checked) override {
    checked_ = checked;
    return {};
  }
  bool checked() const override { return checked_; }

 private:
  // Atomic, so that a read on one thread and a write on another do not race.
  std::atomic<bool> checked_{false};
};

}  // namespace

Result<void> DetachedMenu::install(const shell::MenuSpec&) { return {}; }

// Each call makes a fresh item, so two lookups of one id do not share a tick.
std::shared_ptr<CheckItem> DetachedMenu::check_item(std::string_view) { return std::make_shared<DetachedCheck>(); }

shell::MenuSpec app_menu_spec() {
  return {
      {"Velmora",
       {MenuEntry::item("app-about", "About Velmora"), MenuEntry::separator(), MenuEntry::platform(MenuRole::quit)}},
      {"Edit",
       {MenuEntry::platform(MenuRole::undo), MenuEntry::platform(MenuRole::redo), MenuEntry::separator(),
        MenuEntry::platform(MenuRole::cut), MenuEntry::platform(MenuRole::copy), MenuEntry::platform(MenuRole::paste),
        MenuEntry::platform(MenuRole::select_all)}},
      {"View",
       {MenuEntry::check("view-button-bar", "Button Bar"), MenuEntry::check("view-broadcast-bar", "Broadcast Input"),
        MenuEntry::item("view-clear-terminal", "Clear Terminal", "CmdOrCtrl+Shift+K")}},
      {"Window",
       {MenuEntry::platform(MenuRole::minimize), MenuEntry::platform(MenuRole::maximize), MenuEntry::separator(),
        MenuEntry::item("window-jump-to-session", "Jump to Session\u2026", "CmdOrCtrl+K"),
        MenuEntry::item("window-sort-tabs", "Sort Tabs Alphabetically"), MenuEntry::separator(),
        MenuEntry::platform(MenuRole::close_window)}},
  };
}

Result<std::shared_ptr<MenuState>> build_app_menu(MenuHost& host) {
  // Installing comes before the lookups, so a host can create its check items from the spec. A
  // failure returns before any state exists.
  if (auto installed = host.install(app_menu_spec()); !installed) return std::unexpected(installed.error());
  auto state = std::make_shared<MenuState>();
  state->button_bar = host.check_item("view-button-bar");
  state->broadcast_bar = host.check_item("view-broadcast-bar");
  // Both items must exist, because set_menu_item_checked dereferences them without a test.
  if (!state->button_bar || !state->broadcast_bar) return fail("the menu has no check items");
  return state;
}

// An id without a row gives null, and route_menu_event then emits nothing.
const bridge::PageEvent<bridge::NoPayload>* menu_event_for(std::string_view id) {
  for (const auto& [item, event] : menu_events) {
    if (item == id) return event;
  }
  return nullptr;
}

void route_menu_event(bridge::AppHandle app, std::string_view id) {
  // A failed emit is dropped without a word.
  if (const auto* event = menu_event_for(id)) (void)app.events().emit(*event);
}

Result<void> set_menu_item_checked(std::string_view id, bool checked, MenuState& menu) {
  if (id == "view-broadcast-bar") return menu.broadcast_bar->set_checked(checked);
  if (id == "view-button-bar") return menu.button_bar->set_checked(checked);
  // An id that is no check item succeeds without effect: "app-about" changes nothing and reports
  // no error.
  return {};
}

namespace {

Result<void> set_menu_checked(std::string id, bool checked, MenuState& menu) {
  return set_menu_item_checked(id, checked, menu);
}

}  // namespace

void register_menu_commands(bridge::CommandRegistry& registry) { registry.main("set_menu_checked", &set_menu_checked); }

}  // namespace velmora::commands
