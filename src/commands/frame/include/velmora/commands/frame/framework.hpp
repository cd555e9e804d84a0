#pragma once

// The framework's own commands that the page may call
// ("plugin:<family>|<command>"): application facts, the launch's deep link,
// the opener, restart, updates, the clipboard and the file dialogs. Their
// rows in the command table carry the grant they need. Without the window
// (`velmora --serve`) the clipboard and the dialogs refuse, and
// `file_dialog_places` tells the page so, with the folders its own path field
// starts in.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/shell/window_dialogs.hpp"

namespace velmora::commands {

// What the framework commands need of the host.
struct FrameworkHost {
  static constexpr std::string_view state_name = "FrameworkHost";

  std::string version;
  std::string name;
  std::string identifier;
  std::shared_ptr<const DeepLinkFacility> deep_links;
  // The window, when there is one (clipboard, dialogs); main thread only.
  std::function<shell::WindowDialogs*()> window;
  // Opens a URL with the system's handler.
  std::function<bool(const std::string& url)> open_url;
  std::function<void()> restart;
  // Runs work on the main thread.
  std::function<void(std::function<void()>)> on_main_thread;
};

// The `options` of a file dialog; keys of the wrong type count as absent.
struct DialogOptions {
  static constexpr std::string_view json_name = "DialogOptions";
  static Result<DialogOptions> read_json(const nlohmann::json& v);

  shell::FileDialog dialog;
};

// file_dialog_places: whether the program has its window (and so the
// system's file dialogs), and where a typed path starts: saved files in the
// Downloads folder, else the home folder; key files in ~/.ssh. A folder that
// cannot be determined is the empty text.
struct FileDialogPlaces {
  bool window = false;
  std::string save_folder;
  std::string key_folder;
  static constexpr json::RecordInfo record{.name = "FileDialogPlaces"};
  static constexpr auto fields() {
    return std::tuple{json::required("window", &FileDialogPlaces::window),
                      json::required("save_folder", &FileDialogPlaces::save_folder),
                      json::required("key_folder", &FileDialogPlaces::key_folder)};
  }
  friend bool operator==(const FileDialogPlaces&, const FileDialogPlaces&) = default;
};

// The places of this run; `window` as given.
FileDialogPlaces dialog_places(bool window);

void register_framework_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
