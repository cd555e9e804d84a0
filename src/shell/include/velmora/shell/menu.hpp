#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// The standard items a desktop shell provides; it supplies their labels and
// actions, and their clicks are not the program's events.
enum class MenuRole { none, quit, undo, redo, cut, copy, paste, select_all, minimize, maximize, close_window };

struct MenuEntry {
  enum class Kind { item, check, separator, platform };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+K" notation; empty for none
  MenuRole role = MenuRole::none;

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {}) {
    return {Kind::item, std::move(id), std::move(label), std::move(accelerator), MenuRole::none};
  }
  static MenuEntry check(std::string id, std::string label) {
    return {Kind::check, std::move(id), std::move(label), {}, MenuRole::none};
  }
  static MenuEntry separator() { return {Kind::separator, {}, {}, {}, MenuRole::none}; }
  static MenuEntry platform(MenuRole role) { return {Kind::platform, {}, {}, {}, role}; }
};

struct Submenu {
  std::string label;
  std::vector<MenuEntry> entries;
};

using MenuSpec = std::vector<Submenu>;

// GTK's accelerator text for the "CmdOrCtrl+Shift+K" notation ("<Control><Shift>k");
// none when the notation names no key or an unknown modifier.
std::optional<std::string> gtk_accelerator(std::string_view notation);

}  // namespace velmora::shell
