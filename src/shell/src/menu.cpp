/*
 * Translates shortcut notation into GTK's accelerator syntax, reading it part by part between plus
 * signs: "CmdOrCtrl+Shift+T" becomes "<Control><Shift>t". An unknown part makes the whole result
 * empty.
 */
#include "velmora/shell/menu.hpp"

namespace velmora::shell {

std::optional<std::string> gtk_accelerator(std::string_view notation) {
  std::string modifiers;
  std::string key;
  std::size_t at = 0;
  // The `<=` lets an empty last part be looked at: for "Ctrl+" `at` reaches 5, the size, and the
  // empty key is refused.
  while (at <= notation.size()) {
    const auto plus = notation.find('+', at);
    const auto part = notation.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
    const bool last = plus == std::string_view::npos;
    if (!last) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
        modifiers += "<Control>";
      } else if (part == "Shift") {
        modifiers += "<Shift>";
      } else if (part == "Alt" || part == "Option") {
        modifiers += "<Alt>";
      } else if (part == "Super" || part == "Meta") {
        modifiers += "<Super>";
      } else {
        return std::nullopt;
      }
      at = plus + 1;
      continue;
    }
    if (part.size() == 1 && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z') ||
                             (part[0] >= '0' && part[0] <= '9'))) {
      key = std::string(1, static_cast<char>(part[0] >= 'A' && part[0] <= 'Z' ? part[0] - 'A' + 'a' : part[0]));
    } else if (part.size() >= 2 && part[0] == 'F' && part.find_first_not_of("0123456789", 1) == std::string_view::npos) {
      key = std::string(part);
    } else {
      return std::nullopt;
    }
    break;
  }
  if (key.empty()) return std::nullopt;
  return modifiers + key;
}

}  // namespace velmora::shell
