// The application in its window, under Xvfb: the page's calls through the
// WebKit transport, events into the page, the menu, second launches and the
// quit guard, with the real window and the real page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ranges>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/app/desktop_shell.hpp"
#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/frame/lifecycle.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/echo_session.hpp"
#include "velmora/shell/desktop_window.hpp"
#include "velmora/testing/testing.hpp"

#include "held_page.hpp"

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
    ASSERT_NO_FATAL_FAILURE(start());
    // Records what reaches the page's event entry point, once the page has
    // installed its own receiver (which would otherwise replace ours).
    eval("window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]); return null");
  }

  // The application in its window, once the page's bridge takes events.
  void start() {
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
    ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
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

// The start-up registers every state a command's row names, so that no
// command is refused for a state the program never made.
TEST_F(DesktopShellTest, EveryStateACommandNamesIsRegistered) {
  for (const auto& command : bridge::command_table()) {
    for (const auto& param : command.params) {
      if (param.kind != bridge::ParamKind::state) continue;
      EXPECT_TRUE(shell_->app().states().contains(param.type_name)) << command.name << ": " << param.type_name;
    }
  }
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

TEST_F(DesktopShellTest, AnOpenSshSessionOrConsoleHoldsTheCloseAndALocalShellDoesNot) {
  struct Case {
    const char* name;
    session::TerminalKind kind;
    bool held;
  };
  const Case cases[] = {
      {"an SSH session", session::TerminalKind::ssh, true},
      {"a serial console", session::TerminalKind::console, true},
      {"a local shell", session::TerminalKind::local, false},
  };
  auto& registry = *shell_->app().states().get<commands::TerminalsState>()->registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session::TerminalEntry entry;
    entry.session = std::make_shared<session::EchoSession>();
    entry.kind = c.kind;
    runtime::block_on(registry.add("s1", std::move(entry)));
    eval("window.__seen = []; return null");
    EXPECT_EQ(commands::allow_close_or_exit(shell_->app().handle(), shell_->live_sessions()), !c.held);
    if (c.held) {
      EXPECT_EQ(seen_after(1), json::parse(R"([["app:confirm-quit",null]])"));
    }
    ASSERT_TRUE(runtime::block_on(registry.take("s1")).has_value());
  }
  // Held: the window stays until the quit is confirmed.
  session::TerminalEntry entry;
  entry.session = std::make_shared<session::EchoSession>();
  runtime::block_on(registry.add("s2", std::move(entry)));
  shell_->window()->request_close();
  EXPECT_EQ(seen_after(1), json::parse(R"([["app:confirm-quit",null]])"));
  EXPECT_TRUE(shell_->window()->is_open());
  EXPECT_EQ(call("confirm_quit"), json::parse(R"({"ok":null})"));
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

// The application in its window with a local shell, the page taking its
// events itself, in a home of the test's own.
class WindowSessionTest : public DesktopShellTest {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "config", "data", "cache"}) std::filesystem::create_directory(home_ / folder);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Opens a local shell from the terminal view and waits for its prompt; its session id.
  std::string open_shell() {
    eval("document.querySelector('[role=tab][title=\"Local terminal\"]').click(); return null");
    if (!spin_until([&] {
          return eval("return !!document.querySelector('[aria-label=\"New local shell\"]:enabled')") == "true";
        })) {
      return {};
    }
    eval("document.querySelector('[aria-label=\"New local shell\"]').click(); return null");
    std::string id;
    spin_until([&] {
      id = text_of(eval("return document.querySelector('[data-testid^=\"session-tab-\"]')?.dataset.testid ?? ''"));
      return !id.empty();
    });
    if (id.empty()) return {};
    id = id.substr(std::string("session-tab-").size());
    if (!spin_until([&] { return pane_text(id).find_first_not_of(" \n") != std::string::npos; })) return {};
    return id;
  }

  std::string pane_text(const std::string& id) {
    return text_of(eval("return document.querySelector('[data-testid=\"terminal-pane\"][data-session-id=\"" + id +
                        "\"] [data-testid=\"xterm-host\"]')?.readBuffer?.() ?? ''"));
  }

  // The text an evaluation returned; empty for any other value.
  static std::string text_of(const std::string& value) {
    const auto parsed = json::parse(value, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : std::string();
  }

  velmora::testing::TempDir home_;
  velmora::testing::EnvGuard env_{{"HOME", (home_ / "home").string()},
                                  {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                  {"XDG_DATA_HOME", (home_ / "data").string()},
                                  {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                  {"SHELL", "/bin/bash"}};
};

TEST_F(WindowSessionTest, APageThatRunsNothingLeavesTheSessionRunningAndShowsItsPresentOnceItRunsAgain) {
  const auto id = open_shell();
  ASSERT_FALSE(id.empty()) << eval("return document.body.innerText.slice(0, 2000)");
  // The output the page takes, counted on its way to the page's own receiver.
  eval(
      "const own = window.__velmora_emit; window.__output = 0; window.__velmora_emit = (n, p) => {"
      " if (n === 'pty:" +
      id + ":output') window.__output += p.data_b64.length; own(n, p); }; return null");
  // The flood starts once the page is held, and ends with a marker.
  constexpr int k_lines = 2'000'000;
  const auto go = home_ / "go";
  const auto finished = home_ / "finished";
  const std::string line = "for i in $(seq 600); do [ -e " + go.string() + " ] && break; sleep 0.05; done; seq 1 " +
                           std::to_string(k_lines) + "; echo after-$((2*3)); touch " + finished.string() + "\r";
  ASSERT_EQ(call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(line)}}),
            json::parse(R"({"ok":null})"));
  const auto taken_before = json::parse(eval("return window.__output")).get<std::size_t>();

  {
    shell::test::HeldPage held(shell::test::view_of(*shell_->window()));
    ASSERT_TRUE(held.hold([](auto done) { return spin_until(done, 20s); }));
    std::ofstream(go).put('\n');
    // Never drawn by the only page there is, the flood runs to its end.
    ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(finished); }, 180s));
  }

  // Running again, the page shows the flood's end and the marker after it.
  std::string shown;
  ASSERT_TRUE(spin_until(
      [&] {
        shown = pane_text(id);
        return shown.find("\nafter-6") != std::string::npos;
      },
      120s))
      << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 400));
  std::vector<std::string> rows;
  std::istringstream lines(shown);
  for (std::string row; std::getline(lines, row);) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  const auto marker = std::ranges::find(rows | std::views::reverse, "after-6");
  ASSERT_GE(std::distance(marker, rows.rend()), 4);
  EXPECT_EQ((std::vector<std::string>{*std::next(marker, 3), *std::next(marker, 2), *std::next(marker, 1)}),
            (std::vector<std::string>{std::to_string(k_lines - 2), std::to_string(k_lines - 1),
                                      std::to_string(k_lines)}));
  // What it missed was dropped for it, not kept for it to run through: a
  // quarter of the flood's output events (eight bytes a line at least, in base64).
  const auto taken = json::parse(eval("return window.__output")).get<std::size_t>() - taken_before;
  EXPECT_LT(taken, std::size_t{k_lines} * 8 * 4 / 3 / 4) << "bytes of output events the page ran";
}

TEST_F(WindowSessionTest, ClosingTheWindowWhileALocalShellFloodsEndsTheProgramWithZero) {
  const auto id = open_shell();
  ASSERT_FALSE(id.empty()) << eval("return document.body.innerText.slice(0, 2000)");
  const std::string flood = "seq 1 1000000000\r";
  ASSERT_EQ(call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(flood)}}),
            json::parse(R"({"ok":null})"));
  // Streaming: the pane's last row is a number well into the flood.
  std::string shown;
  ASSERT_TRUE(spin_until([&] {
    shown = pane_text(id);
    const auto end = shown.find_last_not_of(" \n");
    if (end == std::string::npos) return false;
    const auto start = shown.find_last_of('\n', end) + 1;
    const auto row = shown.substr(start, end + 1 - start);
    return row.size() >= 6 && row.find_first_not_of("0123456789") == std::string::npos;
  })) << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 400));
  // A local shell does not hold the close back.
  shell_->window()->request_close();
  ASSERT_TRUE(spin_until([&] { return !shell_->window()->is_open(); }));
  EXPECT_EQ(shell_->run(), 0);
  // Everything ends here with the shell still writing; a session's reader
  // left running into the freed application is AddressSanitizer's to report.
  shell_.reset();
}

}  // namespace
}  // namespace velmora::app
