/*
 * Decides which framework commands the page may call and which addresses the opener may open. A
 * static table of command families is flattened once per built_in() call into known keys and
 * granted keys, and check() answers from those two collections without going back to the table. A
 * grant can carry a scope number, which check() hands back without judging the command's
 * arguments. For scope 1 that judgement is opener_allows(), which runs a URL through glob_match()
 * against a fixed pattern list.
 */
#include "velmora/shell/permissions.hpp"

#include <array>

namespace velmora::shell {

namespace {

// The views point at string literals, which live as long as the program, so nothing here owns
// text. Each granted name must also be listed in commands: check() looks at the known keys first,
// so a name present only in granted would be reported as not found.
struct Family {
  std::string_view name;
  std::vector<std::string_view> commands;  // every command the family offers
  std::vector<std::string_view> granted;   // those the main window's page may call
};

// The framework's command families with what the page is granted; the core
// families' grants are their default sets, the plugins' the permissions the
// program asks for.
const std::vector<Family>& families() {
  // Built on the first call and shared by reference afterwards; initialisation of a local static
  // is thread-safe. An empty granted list, as for "log", still matters: its commands are known, so
  // calling them yields "not allowed" rather than "not found".
  static const std::vector<Family> all = {
      {"clipboard-manager",
       {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"},
       {"read_text", "write_text"}},
      {"app",
       {"version", "name", "framework_version", "identifier", "app_show", "app_hide", "fetch_data_store_identifiers",
        "remove_data_store", "default_window_icon", "set_app_theme", "set_dock_visibility", "bundle_type",
        "register_listener", "remove_listener", "supports_multiple_windows"},
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "framework_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}, {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview", "create_webview_window", "get_all_webviews", "webview_position", "webview_size",
        "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_auto_resize",
        "set_webview_zoom", "webview_hide", "webview_show", "print", "reparent", "clear_all_browsing_data",
        "set_webview_background_color", "internal_toggle_devtools"},
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "create",
        "center",
        "request_user_attention",
        "set_enabled",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_title",
        "maximize",
        "unmaximize",
        "minimize",
        "unminimize",
        "show",
        "hide",
        "close",
        "destroy",
        "set_decorations",
        "set_shadow",
        "set_effects",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_content_protected",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_focus",
        "set_focusable",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_background_color",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "start_dragging",
        "start_resize_dragging",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_progress_bar",
        "set_icon",
        "set_visible_on_all_workspaces",
        "set_title_bar_style",
        "set_theme",
        "toggle_maximize"},
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
      {"dialog", {"message", "open", "save"}, {"open", "save"}},
      {"log", {"log"}, {}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url"}},
      {"process", {"exit", "restart"}, {"restart"}},
      {"updater", {"check", "download", "install", "download_and_install"}, {"check", "download_and_install"}},
  };
  return all;
}

// Scope 1: where the opener may send the user.
constexpr std::array<std::string_view, 6> opener_patterns = {
    "https://api.velmora.app/*", "https://api.dev.velmora.app/*", "https://velmora.app/*",
    "https://dev.velmora.app/*", "https://updates.velmora.app/*", "mailto:support@velmora.app",
};

}  // namespace

// The whole text must match, case-sensitively, and "*" stands for any run of characters, including
// none and including "/". There is no escape for a literal "*" in a pattern. An empty text matches
// only an empty pattern or one made of stars.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // With "a*bc" and "abbc", the star first takes nothing and "b" matches, then "c" fails against
  // the second "b". The star then takes one "b", matching resumes at the second "b", and the text
  // ends with the pattern used up.
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern acts as a wildcard even when
    // the text has a "*" at the same place.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // The text position where the star's run ends; it starts out empty and grows only when a
      // later character fails to match.
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries the rest of the pattern from
      // there. Earlier stars need no retry, since the latest one can absorb whatever they would
      // have. Because mark rises each time, the loop must end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

FrameworkAcl FrameworkAcl::built_in() {
  FrameworkAcl acl;
  for (const auto& family : families()) {
    // Keys must have exactly the form callers pass to check(), for example
    // "plugin:opener|open_url".
    const std::string prefix = "plugin:" + std::string(family.name) + "|";
    for (auto command : family.commands) acl.known_.insert(prefix + std::string(command));
    for (auto command : family.granted) {
      // Only the opener's grants carry a scope; for the others an empty optional means the grant
      // has no further limit recorded here.
      const std::optional<int> scope = family.name == "opener" ? std::optional<int>(1) : std::nullopt;
      acl.granted_.emplace(prefix + std::string(command), scope);
    }
  }
  return acl;
}

// Unknown keys are sorted out first, so they give not_found whatever the window or origin. An
// allowed verdict does not cover arguments: for "plugin:opener|open_url" it returns scope 1, and
// the URL still has to go through opener_allows().
FrameworkAcl::Decision FrameworkAcl::check(std::string_view key, std::string_view window, bool local) const {
  if (!known_.contains(key)) return {Verdict::not_found, std::nullopt, "Command " + std::string(key) + " not found"};
  const auto grant = granted_.find(key);
  // A missing grant, another window and a non-local page all end in the same message, so the text
  // doesn't tell which condition failed. Returning here also keeps the end iterator from being
  // dereferenced below.
  if (grant == granted_.end() || window != "main" || !local) {
    return {Verdict::not_allowed, std::nullopt, "Command " + std::string(key) + " not allowed by ACL"};
  }
  return {Verdict::allowed, grant->second, {}};
}

// Compares the URL as given, without decoding or normalising it, and one matching pattern is
// enough. The mailto pattern has no star, so it matches only that exact string, with nothing
// appended.
bool FrameworkAcl::opener_allows(std::string_view url) {
  for (auto pattern : opener_patterns) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// Returns copies of the full keys, prefix included, in the container's iteration order; scopes are
// dropped, so use check() to learn them.
std::vector<std::string> FrameworkAcl::granted() const {
  std::vector<std::string> out;
  for (const auto& [key, scope] : granted_) out.push_back(key);
  return out;
}

}  // namespace velmora::shell
