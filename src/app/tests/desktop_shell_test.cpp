// The application in its window, under Xvfb: the page's calls through the
// WebKit transport, events into the page, the menu, second launches and the
// quit guard, with the real window and the real page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "velmora/app/desktop_shell.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/shell/desktop_window.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell::display_available()) << "no display (the test runs under xvfb-run)";
    ShellOptions options;
    options.mode = ShellOptions::Mode::window;
    options.argv = {"velmora"};
    auto started = DesktopShell::start(context_, loop_, options);
    ASSERT_TRUE(started) << started.error().message;
    shell_ = std::move(*started);
    ASSERT_TRUE(spin_until([&] {
      return eval("return location.href + ' ' + document.readyState") ==
             "\"velmora-app://localhost/index.html complete\"";
    }));
    // Records what reaches the page's event entry point, once the page has
    // installed its own receiver (which would otherwise replace ours).
    ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
    eval("window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]); return null");
  }

  std::string eval(const std::string& body) {
    std::optional<Result<std::string>> out;
    shell_->window()->evaluate(body, [&](Result<std::string> r) { out = std::move(r); });
    if (!spin_until([&] { return out.has_value(); }, 20s)) return "<timeout>";
    return *out ? **out : "<error: " + out->error().message + ">";
  }

  // A command called the way the page's WebKit transport calls it.
  json call(const std::string& cmd, const json& args = json::object()) {
    return json::parse(eval("return await window.webkit.messageHandlers.velmora.postMessage(" +
                            json{{"cmd", cmd}, {"args", args}}.dump() + ")"));
  }

  json seen_after(std::size_t count) {
    spin_until([&] { return json::parse(eval("return window.__seen.length")).get<std::size_t>() >= count; }, 10s);
    return json::parse(eval("return window.__seen"));
  }

  shell::AppContext context_ = shell::build_app_context(shell::embedded_assets());
  shell::MainLoop loop_;
  std::unique_ptr<DesktopShell> shell_;
};

TEST_F(DesktopShellTest, PageCallsAreAnswered) {
  EXPECT_EQ(call("network_state"), json::parse(R"({"ok":"connected"})"));
  EXPECT_EQ(call("no_such_command"), json::parse(R"({"err":"Command no_such_command not found"})"));
  EXPECT_EQ(call("list_monospace_fonts").contains("ok"), true);
  EXPECT_EQ(call("plugin:process|exit"), json::parse(R"({"err":"Command plugin:process|exit not allowed by ACL"})"));
  EXPECT_EQ(call("plugin:app|name"), json::parse(R"({"ok":"Velmora"})"));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            json::parse(R"({"err":"Not allowed to open url https://example.com/"})"));
  EXPECT_EQ(call("plugin:clipboard-manager|write_text", {{"text", "copied text"}}), json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("plugin:clipboard-manager|read_text"), json::parse(R"({"ok":"copied text"})"));
  // With the window the page leaves file choices to the system's dialogs.
  EXPECT_EQ(call("file_dialog_places")["ok"]["window"], true);
}

TEST_F(DesktopShellTest, MenuItemsEmitTheirEventsAndChecksFollowTheCommand) {
  auto* window = shell_->window();
  const std::vector<std::pair<std::string, std::string>> items = {
      {"app-about", "menu:about"},
      {"view-button-bar", "menu:toggle-button-bar"},
      {"view-broadcast-bar", "menu:toggle-broadcast-bar"},
      {"view-clear-terminal", "menu:clear-terminal"},
      {"window-jump-to-session", "menu:jump-to-session"},
      {"window-sort-tabs", "menu:sort-tabs"},
  };
  json expected = json::array();
  for (const auto& [id, event] : items) {
    ASSERT_TRUE(window->click(id)) << id;
    expected.push_back({event, nullptr});
  }
  EXPECT_EQ(seen_after(items.size()), expected);

  // Both marks were flipped by the clicks above; the command sets them back.
  EXPECT_EQ(window->is_checked("view-button-bar"), true);
  EXPECT_EQ(call("set_menu_checked", {{"id", "view-button-bar"}, {"checked", false}}), json::parse(R"({"ok":null})"));
  EXPECT_EQ(window->is_checked("view-button-bar"), false);
  for (const char* ignored : {"view-clear-terminal", "app-about", "VIEW-BROADCAST-BAR", "nothing"}) {
    EXPECT_EQ(call("set_menu_checked", {{"id", ignored}, {"checked", false}}), json::parse(R"({"ok":null})"));
  }
  EXPECT_EQ(window->is_checked("view-broadcast-bar"), true);
  // Setting a mark is not a click: no further events.
  EXPECT_EQ(seen_after(items.size()).size(), items.size());
}

TEST_F(DesktopShellTest, SecondLaunchRaisesTheWindowAndForwardsEachLinkOnce) {
  // Without a window manager (Xvfb) a hidden window stands in for a minimised one.
  auto* gtk_window = static_cast<GtkWidget*>(shell_->window()->native_window());
  gtk_widget_hide(gtk_window);
  ASSERT_FALSE(gtk_widget_get_visible(gtk_window));
  shell_->second_launch({{"/usr/bin/velmora", "velmora://host/path?q=1"}, "/"});
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(gtk_window) != FALSE; }, 5s));
  shell_->second_launch({{"/usr/bin/velmora", "velmora://last"}, "/"});
  EXPECT_EQ(seen_after(2), json::parse(R"([["deep-link://new-url",["velmora://host/path?q=1"]],
                                           ["deep-link://new-url",["velmora://last"]]])"));
  EXPECT_EQ(call("plugin:deep-link|get_current"), json::parse(R"({"ok":["velmora://last"]})"));
}

TEST_F(DesktopShellTest, LiveSessionHoldsTheCloseUntilQuitIsConfirmed) {
  shell_->live_sessions().add([] { return true; });  // one registry with an open session
  shell_->window()->request_close();
  EXPECT_EQ(seen_after(1), json::parse(R"([["app:confirm-quit",null]])"));
  EXPECT_TRUE(shell_->window()->is_open());

  EXPECT_EQ(call("confirm_quit"), json::parse(R"({"ok":null})"));
  EXPECT_TRUE(shell_->app().states().get<commands::ExitState>()->confirmed.load());
  // The exit request got through: the loop ends at once with 0.
  EXPECT_EQ(shell_->run(), 0);
}

TEST_F(DesktopShellTest, NothingLiveTheWindowClosesAndTheProgramEnds) {
  shell_->live_sessions().add([] { return false; });
  shell_->window()->request_close();
  ASSERT_TRUE(spin_until([&] { return !shell_->window()->is_open(); }, 5s));
  EXPECT_EQ(shell_->run(), 0);
}

TEST_F(DesktopShellTest, TheProgramsEndStopsARunningCapture) {
  velmora::testing::TempDir folder;
  velmora::testing::EnvGuard env{{"VELMORA_PCAP_DIR", folder.path().string()}};
  const json started = call("pcap_capture_start", {{"request",
                                                    {{"interface", "lo"},
                                                     {"bpf", "udp and port 9"},
                                                     {"snaplen", 65535},
                                                     {"max_file_mb", 10},
                                                     {"max_files", 1},
                                                     {"max_duration_secs", 0}}}});
  ASSERT_TRUE(started.contains("ok")) << started;
  // dumpcap names its ring files itself; the capture's control files carry its stem.
  std::filesystem::path capture;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    if (e.path().extension() == ".running") capture = std::filesystem::path(e.path()).replace_extension("pcap");
  }
  ASSERT_FALSE(capture.empty());
  const auto log = std::filesystem::path(capture).replace_extension("supervisor.log");
  auto log_text = [&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(spin_until([&] { return log_text().find("capture started") != std::string::npos; }));
  shell_.reset();
  EXPECT_TRUE(log_text().ends_with("] done\n")) << log_text();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(capture).replace_extension("running")));
}

}  // namespace
}  // namespace velmora::app
