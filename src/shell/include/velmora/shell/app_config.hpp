#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "velmora/shell/assets.hpp"
#include "velmora/shell/permissions.hpp"

namespace velmora::shell {

// The main window as it is created at start-up.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view url;  // an application path resolved against the page's assets
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorations;
  bool visible;
  bool focus;
  bool fullscreen;
  bool maximized;
  bool always_on_top;
  bool skip_taskbar;
  bool drag_drop_enabled;
  bool zoom_hotkeys_enabled;
  bool incognito;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  WindowConfig window;
  std::string_view content_security_policy;
  std::string_view dev_url;
  std::string_view frontend_dist;
  std::array<std::string_view, 5> bundle_icons;
  nlohmann::json plugins;  // "deep-link" and "updater"
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view description;
  std::string_view executable_module;
  std::string_view authors;
};

// Deployment values the configuration is built from.
inline constexpr std::string_view cloud_api_origin = "https://api.velmora.app";
inline constexpr std::string_view cloud_api_host = "api.velmora.app";

// The built configuration of one run; read-only once built.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetTable* assets;
  std::vector<std::uint8_t> default_window_icon;  // 16 x 16 RGBA, rows top to bottom
  FrameworkAcl acl;
};

const AppConfig& app_config();

// Reads no file or environment; called once at start-up.
AppContext build_app_context(const AssetTable& assets);

}  // namespace velmora::shell
