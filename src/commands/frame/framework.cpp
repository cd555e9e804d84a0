/*
 * Answers the page's framework calls, mostly from the strings and callbacks of a FrameworkHost.
 * Most bodies return their result directly. The two dialog bodies share one coroutine, which posts
 * the request to the main thread and waits on a oneshot channel for the choice. The host's
 * on_main_thread must be set, since that coroutine calls it directly; the other callbacks are
 * tested before use.
 */
#include "velmora/commands/frame/framework.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "velmora/config/data_paths.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/shell/permissions.hpp"

namespace velmora::commands {

namespace {

using boost::asio::awaitable;

// A missing key, a value of another type and a non-object all give the empty text, so callers
// cannot tell these from a key that holds "".
std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The page shows these texts as they are, so they speak of what the user
// meets, not of the command.
constexpr std::string_view k_dialog_needs_window =
    "The file chooser needs Velmora's window, and this page runs without one; type the path instead.";
constexpr std::string_view k_clipboard_needs_window =
    "The clipboard needs Velmora's window, and this page runs without one.";

// Shows the dialog on the main thread and waits for the user's choice.
awaitable<Result<nlohmann::json>> choose(FrameworkHost& host, std::optional<DialogOptions> options, bool save) {
  shell::FileDialog request = options ? std::move(options->dialog) : shell::FileDialog{};
  // The command decides the kind; read_json leaves it alone, so nothing in the page's options can
  // turn an open into a save.
  request.kind = save ? shell::FileDialog::Kind::save : shell::FileDialog::Kind::open;
  auto [sender, receiver] = runtime::oneshot<Result<nlohmann::json>>();
  // std::function needs a copyable callable and both lambdas answer through the same sender, hence
  // the shared pointer.
  auto answer = std::make_shared<runtime::OneshotSender<Result<nlohmann::json>>>(std::move(sender));
  // The window getter is copied but called only inside the lambda, because the window may be used
  // on the main thread only.
  host.on_main_thread([window = host.window, request, answer] {
    shell::WindowDialogs* shown = window ? window() : nullptr;
    if (shown == nullptr) {
      (void)answer->send(fail(std::string(k_dialog_needs_window)));
      return;
    }
    shown->choose_files(request, [request, answer](std::optional<std::vector<std::string>> chosen) {
      // A cancelled dialog is a success with null, not an error. The empty list is caught here
      // too, as front() below needs at least one path.
      if (!chosen || chosen->empty()) {
        (void)answer->send(nlohmann::json(nullptr));
        return;
      }
      // Paths are bytes; the reply is UTF-8.
      std::vector<std::string> paths;
      for (const auto& p : *chosen) paths.push_back(core::decode_utf8_lossy(p));
      // The reply's shape follows the request, not the number of files: an open with `multiple`
      // gives an array even for one path, while a save gives a single string even if `multiple`
      // was set.
      if (request.multiple && request.kind == shell::FileDialog::Kind::open) {
        (void)answer->send(nlohmann::json(std::move(paths)));
      } else {
        (void)answer->send(nlohmann::json(std::move(paths.front())));
      }
    });
  });
  auto outcome = co_await receiver.recv();
  // No outcome means that no reply was ever sent. A refusal such as the missing window arrives as
  // an outcome and is passed on below.
  if (!outcome) co_return fail("The file chooser closed without an answer.");
  co_return std::move(*outcome);
}

}  // namespace

FileDialogPlaces dialog_places(bool window) {
  FileDialogPlaces places;
  places.window = window;
  const auto home = core::home_dir();
  if (auto downloads = core::downloads_dir()) {
    places.save_folder = config::path_display_text(*downloads);
  } else if (home) {
    places.save_folder = config::path_display_text(*home);
  }
  // The path is only put together here; nothing checks that the folder exists.
  if (home) places.key_folder = config::path_display_text(*home / ".ssh");
  return places;
}

// Never fails: unusable input leaves the defaults. For example {"title": 5, "multiple": "yes"}
// gives an empty title and `multiple` false.
Result<DialogOptions> DialogOptions::read_json(const nlohmann::json& options) {
  DialogOptions out;
  auto& d = out.dialog;
  d.title = string_member(options, "title");
  d.default_path = string_member(options, "defaultPath");
  d.directory = bool_member(options, "directory");
  d.multiple = bool_member(options, "multiple");
  // The order of these tests matters: operator[] on a const object requires the key to exist, so
  // contains() comes first.
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      // Each array element yields a filter, even one that is not an object, which becomes a filter
      // without name or extensions. Extensions that are not strings are dropped: ["txt", 7] keeps
      // only "txt".
      shell::FileDialog::Filter filter;
      filter.name = string_member(f, "name");
      if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return out;
}

namespace {

Result<std::string> app_version(FrameworkHost& host) { return host.version; }
Result<std::string> app_name(FrameworkHost& host) { return host.name; }
Result<std::string> app_identifier(FrameworkHost& host) { return host.identifier; }

Result<nlohmann::json> deep_link_get_current(FrameworkHost& host) {
  const auto current = host.deep_links ? host.deep_links->current() : std::nullopt;
  if (!current) return nlohmann::json(nullptr);
  // The page gets a list of one link, or null when there is none.
  return nlohmann::json::array({*current});
}

Result<void> opener_open_url(FrameworkHost& host, std::optional<std::string> url) {
  const std::string target = url.value_or("");
  // An absent url is tested as the empty text. The test comes before the open, so a refused target
  // never reaches the system's handler.
  if (!shell::FrameworkAcl::opener_allows(target)) return fail("Not allowed to open url " + target);
  if (!host.open_url || !host.open_url(target)) return fail("cannot open " + target);
  return {};
}

Result<void> process_restart(FrameworkHost& host) {
  // Without a restart callback the command does nothing and still succeeds.
  if (host.restart) host.restart();
  return {};
}

// No update is ever offered on Linux.
Result<void> updater_check() { return {}; }
Result<void> updater_download_and_install() { return fail("updates are not offered on Linux"); }

Result<std::string> clipboard_manager_read_text(FrameworkHost& host) {
  shell::WindowDialogs* window = host.window ? host.window() : nullptr;
  if (window == nullptr) return fail(std::string(k_clipboard_needs_window));
  auto text = window->clipboard_text();
  if (!text) return fail("the clipboard holds no text");
  return std::move(*text);
}

Result<void> clipboard_manager_write_text(FrameworkHost& host, std::optional<std::string> text) {
  shell::WindowDialogs* window = host.window ? host.window() : nullptr;
  if (window == nullptr) return fail(std::string(k_clipboard_needs_window));
  // An absent text overwrites the clipboard with the empty text.
  window->set_clipboard_text(text.value_or(""));
  return {};
}

// Not a coroutine itself: it hands on the awaitable of choose, which keeps its own copy of the
// options but only a reference to the host.
awaitable<Result<nlohmann::json>> dialog_open(FrameworkHost& host, std::optional<DialogOptions> options) {
  return choose(host, std::move(options), false);
}

awaitable<Result<nlohmann::json>> dialog_save(FrameworkHost& host, std::optional<DialogOptions> options) {
  return choose(host, std::move(options), true);
}

Result<FileDialogPlaces> file_dialog_places(FrameworkHost& host) {
  return dialog_places(host.window && host.window() != nullptr);
}

}  // namespace

void register_framework_commands(bridge::CommandRegistry& r) {
  r.main("plugin:app|version", &app_version);
  r.main("plugin:app|name", &app_name);
  r.main("plugin:app|identifier", &app_identifier);
  r.main("plugin:deep-link|get_current", &deep_link_get_current);
  r.main("plugin:opener|open_url", &opener_open_url);
  r.main("plugin:process|restart", &process_restart);
  r.main("plugin:updater|check", &updater_check);
  r.main("plugin:updater|download_and_install", &updater_download_and_install);
  r.main("plugin:clipboard-manager|read_text", &clipboard_manager_read_text);
  r.main("plugin:clipboard-manager|write_text", &clipboard_manager_write_text);
  // The dialogs are tasks because they wait for the user. The clipboard commands and
  // file_dialog_places call the window getter directly, so they have to stay on the main thread.
  r.task("plugin:dialog|open", &dialog_open);
  r.task("plugin:dialog|save", &dialog_save);
  r.main("file_dialog_places", &file_dialog_places);
}

}  // namespace velmora::commands
