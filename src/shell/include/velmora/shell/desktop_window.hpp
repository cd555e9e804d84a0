#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/shell/app_config.hpp"
#include "velmora/shell/main_loop.hpp"
#include "velmora/shell/menu.hpp"
#include "velmora/shell/page_bridge.hpp"
#include "velmora/shell/window_dialogs.hpp"

namespace velmora::shell {

// The scheme the window serves the page from: velmora-app://localhost/index.html.
inline constexpr std::string_view app_scheme = "velmora-app";
inline constexpr std::string_view app_origin = "velmora-app://localhost";

// What the window reports to the program. Every hook runs on the main thread.
struct DesktopHooks {
  // A click on one of the program's own menu items, by id.
  std::function<void(std::string_view id)> menu_item;
  // The user (or the Close Window item) asks to close the window; true lets it close.
  std::function<bool()> close_requested;
  // The window is gone.
  std::function<void()> closed;
  // The Quit item.
  std::function<void()> quit_requested;
};

// The main window: a GTK window with a menu bar and a WebKit view that shows
// the page from the program's own scheme. Commands arrive through the script
// message handler "velmora" and are answered with {"ok": ...} / {"err": ...};
// events reach the page through window.__velmora_emit. Files dragged onto
// the view from other programs are the window's: it reports them to the page
// with the events of file_drop.hpp, and the view never opens them. Create,
// use and destroy it on the main thread; `deliver` may be called from any
// thread.
class DesktopWindow final : public PageEvents, public WindowDialogs {
 public:
  struct Options {
    // Where the web view keeps its profile (local storage); empty: not kept.
    std::filesystem::path data_dir;
    // When a page that runs none of its events misses stream events.
    PageTimes times{};
  };

  // Needs a display (gtk_init_check is done here once).
  static Result<std::shared_ptr<DesktopWindow>> create(const AppContext& context, MainLoop& loop,
                                                       std::shared_ptr<PageCalls> calls, DesktopHooks hooks,
                                                       Options options);
  ~DesktopWindow() override;

  // Builds the menu bar from `spec`, replacing the one before.
  Result<void> install_menu(const MenuSpec& spec);
  // Sets a check item's mark without reporting a click; false for an id that
  // is not a check item.
  bool set_checked(std::string_view id, bool checked);
  std::optional<bool> is_checked(std::string_view id) const;
  // Activates a menu item as a click would (program items by id).
  bool click(std::string_view id);
  bool click(MenuRole role);

  // Unminimises, shows and focuses the window.
  void present();
  // Asks to close the window, as its close button does.
  void request_close();
  bool is_open() const;

  void deliver(std::string_view name, std::string_view payload_json) override;
  // Events delivered that the page has not run yet.
  void deliver_stream(const StreamEvent& event) override;
  std::size_t backlog() const override;

  // Runs `body` as the body of an async function in the page and hands back
  // its (awaited) return value as JSON text (tests, diagnostics).
  void evaluate(std::string script, std::function<void(Result<std::string>)> done);

  std::optional<std::string> clipboard_text() override;
  void set_clipboard_text(const std::string& text) override;

  using FileDialog = shell::FileDialog;
  void choose_files(const FileDialog& dialog,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;

  // The page's current address.
  std::string uri() const;

  // Native handle for platform calls (GtkWindow*), only for the shell's own code.
  void* native_window() const;

  struct Impl;

 private:
  explicit DesktopWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a display can be opened (GTK initialised on first success).
bool display_available();

}  // namespace velmora::shell
