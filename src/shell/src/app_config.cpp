/*
 * Supplies the settings the program is built with: window, content policy, plugins, package data
 * and icon. app_config() builds the record on first use and then hands out that one object.
 * build_app_context() joins it with the caller's asset table, the drawn icon and the built-in
 * access list, and the result is what DesktopWindow::create() reads.
 */
#include "velmora/shell/app_config.hpp"

#include <cstdlib>

namespace velmora::shell {

namespace {

// The base policy, which page_policy() extends with script hashes for each HTML reply. Adjacent
// literals are joined without a separator, so each piece but the last must end in a space.
constexpr std::string_view policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost https://api.velmora.app "
    "https://*.velmora.accounts.dev https://accounts.velmora.app https://*.accounts.velmora.app";

// A minisign public key file (comment line with the key id, key line), in Base64.
constexpr std::string_view updater_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkJCNzMwNTA3OTBDREQ1QwpSV1JjM1F4NVVEQzN1eExuSGZnbCsvUGw2N1J4"
    "SnVnK3UrR2lEampnV1I0bzZGUlZVbjlBa2JzaAo=";

AppConfig make_config() {
  AppConfig c{};
  c.product_name = "Velmora";
  // build_app_context() repeats this version as a literal, so the two must be changed together.
  c.version = "6.5.5";
  c.identifier = "com.velmora.app";
  c.window = WindowConfig{
      .label = "main",
      .title = "Velmora",
      .url = "index.html",
      .width = 1400,
      .height = 900,
      .min_width = 1024,
      .min_height = 640,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = true,
      .visible = true,
      .focus = true,
      .fullscreen = false,
      .maximized = false,
      .always_on_top = false,
      .skip_taskbar = false,
      .drag_drop_enabled = true,
      .zoom_hotkeys_enabled = false,
      .incognito = false,
  };
  c.content_security_policy = policy;
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.plugins = nlohmann::json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"velmora"}}}}};
  // In nlohmann::json a braced list of pairs that start with a string becomes an object, while the
  // single address in braces becomes an array of one.
  c.plugins["updater"] = {{"endpoints", {"https://updates.velmora.app/updates/prod/latest.json"}},
                          {"pubkey", updater_pubkey}};
  return c;
}

// A 16 x 16 mark: a light "V" on a dark square.
std::vector<std::uint8_t> window_icon() {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Integer division moves each stroke inward one pixel every two rows: left is 3 and right 12
      // at y = 2, and they have met at 8 and 7 by y = 13.
      const int left = 2 + y / 2;
      const int right = 13 - y / 2;
      // Each stroke is three pixels wide; the two rows at the top and at the bottom stay
      // background.
      const bool stroke = y >= 2 && y <= 13 && (std::abs(x - left) <= 1 || std::abs(x - right) <= 1);
      if (stroke) {
        rgba.insert(rgba.end(), {45, 212, 191, 255});
      } else {
        rgba.insert(rgba.end(), {15, 23, 42, 255});
      }
    }
  }
  return rgba;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

AppContext build_app_context(const AssetTable& assets) {
  // The context keeps the address of `assets`, so the table must outlive it.
  return AppContext{
      .config = app_config(),
      .package = PackageInfo{.name = "Velmora",
                             .version = "6.5.5",
                             .description = "Cross-platform GUI SSH client with embedded agentic AI for read-only "
                                            "network operations",
                             .executable_module = "velmora_app",
                             .authors = "The Velmora developers"},
      .assets = &assets,
      .default_window_icon = window_icon(),
      .acl = FrameworkAcl::built_in(),
  };
}

}  // namespace velmora::shell
