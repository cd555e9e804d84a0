// Runs under Xvfb (see CMakeLists.txt): the real window with the real page.
#include "velmora/shell/desktop_window.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "fake_calls.hpp"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// Iterates the main loop until `done` holds or the time is up.
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = 30s) {
  // The condition is tested before the deadline, so one that already holds passes at once. A
  // predicate that is always false turns this into running the loop for a fixed time, which
  // several tests use to give an unwanted effect time to show.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes the iteration return even when no event is pending, so the deadline is still
    // checked; the short sleep keeps the wait from spinning at full speed.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Opens a new window for each test and records what its hooks report in the members below.
// Everything the window does needs the main loop to turn, so tests wait through spin_until or eval
// and do not block.
class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_available()) << "no display (the test runs under xvfb-run)";
    DesktopHooks hooks;
    hooks.menu_item = [this](std::string_view id) { clicked.emplace_back(id); };
    // The returned value decides whether the window may close. It is read at each request, so a
    // test can change allow_close while the window is open.
    hooks.close_requested = [this] {
      ++close_requests;
      return allow_close;
    };
    hooks.closed = [this] { closed = true; };
    hooks.quit_requested = [this] { ++quit_requests; };
    auto created = DesktopWindow::create(context_, loop_, calls_, hooks, {});
    ASSERT_TRUE(created) << created.error().message;
    window_ = *created;
    // The view starts from an empty document; wait for the page's own.
    ASSERT_TRUE(spin_until([&] {
      // eval returns JSON text, so the expected string carries its own quotes.
      return eval("return location.href + ' ' + document.readyState") ==
             "\"velmora-app://localhost/index.html complete\"";
    }));
  }

  void TearDown() override {
    // Dropping the window comes first; the loop then runs for 50 ms so that work still queued is
    // handled while the members the hooks use exist.
    window_.reset();
    spin_until([] { return false; }, 50ms);
  }

  // A failed eval returns text such as "<timeout>", which holds characters other than digits and
  // so counts as not mounted. Only a number other than 0 passes.
  bool root_mounted() {
    return eval("return document.getElementById('root')?.childElementCount ?? 0").find_first_not_of("0123456789") ==
               std::string::npos &&
           eval("return document.getElementById('root')?.childElementCount ?? 0") != "0";
  }

  // Evaluates a function body in the page and waits for its JSON value.
  std::string eval(const std::string& body) {
    // The outer optional tells whether an answer arrived, the inner result whether it succeeded.
    // Failures are returned in angle brackets, which no JSON value starts with, so a comparison
    // fails and shows the reason.
    std::optional<Result<std::string>> out;
    window_->evaluate(body, [&](Result<std::string> r) { out = std::move(r); });
    if (!spin_until([&] { return out.has_value(); }, 20s)) return "<timeout>";
    return *out ? **out : "<error: " + out->error().message + ">";
  }

  AppContext context_ = build_app_context(embedded_assets());
  MainLoop loop_;
  std::shared_ptr<test::FakeCalls> calls_ = std::make_shared<test::FakeCalls>();
  // Members are destroyed in reverse order, so a window still held here goes before the context,
  // loop and calls it was created with.
  std::shared_ptr<DesktopWindow> window_;
  std::vector<std::string> clicked;
  int close_requests = 0;
  int quit_requests = 0;
  bool allow_close = true;
  bool closed = false;
};

TEST_F(DesktopWindowTest, ShowsThePageFromTheAppScheme) {
  EXPECT_EQ(window_->uri(), "velmora-app://localhost/index.html");
  // The root view mounts into #root.
  ASSERT_TRUE(spin_until([&] { return root_mounted(); }));
  // The page shell's policy is in force: an inline script is refused.
  EXPECT_EQ(eval("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                 "document.head.appendChild(s); return window.__inline === 1"),
            "false");
  // The page's own font files load from the scheme (typed as fonts, allowed by the policy).
  for (const std::string face : {"400 12px \"JetBrains Mono\"", "700 12px \"Cascadia Mono\""}) {
    // The length check matters: when no face matches, load gives an empty list, and every() is
    // true for an empty list.
    EXPECT_EQ(eval("const f = await document.fonts.load('" + face +
                   "');"
                   "return f.length > 0 && f.every(x => x.status === 'loaded')"),
              "true")
        << face;
  }
}

TEST_F(DesktopWindowTest, ScreenshotShowsTheRootView) {
  ASSERT_TRUE(spin_until([&] { return root_mounted(); }));
  // The root view's own background, as the page computes it: "rgb(r, g, b)".
  const auto css = eval("return getComputedStyle(document.getElementById('root').firstElementChild).backgroundColor");
  int r = -1, g = -1, b = -1;
  // All three numbers must be read. A colour given as "rgba(...)" does not match the format, so a
  // see-through background stops the test here.
  ASSERT_EQ(std::sscanf(css.c_str(), "\"rgb(%d, %d, %d)\"", &r, &g, &b), 3) << css;
  GdkWindow* root = gdk_get_default_root_window();
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_->native_window()));
  ASSERT_NE(own, nullptr);
  // Share of the lower half of the window (page only; the menu bar sits at
  // the top) that shows the root view's background on the screen.
  auto background_share = [&] {
    int x = 0, y = 0;
    // The origin is in root coordinates, which the grab needs because it reads the root window,
    // that is, what is really on the screen.
    gdk_window_get_origin(own, &x, &y);
    const int w = gdk_window_get_width(own), h = gdk_window_get_height(own);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
    // A failed grab counts as nothing drawn yet, so the caller tries again until its time is up.
    if (shot == nullptr) return 0.0;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long background = 0, all = 0;
    // Samples every third pixel in both directions: a 1400 by 900 window gives 150 rows of 467
    // columns, 70050 samples.
    for (int row = h / 2; row < h; row += 3) {
      for (int col = 0; col < w; col += 3, ++all) {
        // Rows are stepped by the stride, since a row may be padded beyond width times channels.
        const guchar* p = pixels + row * stride + col * channels;
        if (std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3) ++background;
      }
    }
    g_object_unref(shot);
    return all == 0 ? 0.0 : static_cast<double>(background) / static_cast<double>(all);
  };
  // The frame reaches the screen once the compositor has drawn it.
  double share = 0;
  EXPECT_TRUE(spin_until(
      [&] {
        // Kept outside the lambda so that a failure message shows the last share measured.
        share = background_share();
        return share > 0.9;
      },
      20s))
      << "background " << css << " covers " << share << " of the page";
}

TEST_F(DesktopWindowTest, CommandsAreAnsweredThroughTheMessageHandler) {
  // Replies are compared as parsed JSON, so spacing and key order do not matter. Refused calls
  // also resolve, with an "err" member; a rejected promise would make eval return text that does
  // not parse.
  EXPECT_EQ(nlohmann::json::parse(eval(
                "return await window.webkit.messageHandlers.velmora.postMessage({cmd: 'echo', args: {a: [1, 'x']}})")),
            nlohmann::json::parse(R"({"ok":{"a":[1,"x"]}})"));
  EXPECT_EQ(nlohmann::json::parse(
                eval("return await window.webkit.messageHandlers.velmora.postMessage({cmd: 'nope', args: {}})")),
            nlohmann::json::parse(R"({"err":"Command nope not found"})"));
  EXPECT_EQ(nlohmann::json::parse(eval("return await window.webkit.messageHandlers.velmora.postMessage(42)")),
            nlohmann::json::parse(R"({"err":"malformed command call"})"));
  // The page makes its own start-up calls beside ours.
  std::vector<std::string> ours;
  for (const auto& name : calls_->names())
    if (name == "echo" || name == "nope") ours.push_back(name);
  // "nope" is expected here too: an unknown command still reaches the calls object.
  EXPECT_EQ(ours, (std::vector<std::string>{"echo", "nope"}));
}

TEST_F(DesktopWindowTest, EventsReachThePage) {
  // The page installs its own receiver when its bridge starts; replace that one, not a later one.
  ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
  // Each event is stored as a pair of name and payload. The body returns null so that eval has a
  // JSON value to give back.
  eval("window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]); return null");
  window_->deliver("network:state-changed", R"({"state":"disconnected"})");
  // The main thread is blocked in join, so deliver must return without help from the loop; the
  // page gets the event once spin_until turns it again. The thread holds its own shared pointer to
  // the window.
  std::thread([w = window_] { w->deliver("menu:about", "null"); }).join();  // from another thread
  const bool both = spin_until([&] { return eval("return window.__seen.length") == "2"; }, 5s);
  ASSERT_TRUE(both) << eval("return JSON.stringify(window.__seen) + typeof window.__velmora_emit");
  EXPECT_EQ(nlohmann::json::parse(eval("return window.__seen")),
            nlohmann::json::parse(R"([["network:state-changed",{"state":"disconnected"}],["menu:about",null]])"));
}

TEST_F(DesktopWindowTest, NavigationAwayIsRefused) {
  eval("location.href = 'https://example.com/'; return null");
  eval("window.open('https://example.com/', '_blank'); return null");
  // A refusal gives no signal to wait for, so the loop runs for the full 500 ms to let a
  // navigation take effect if one were allowed.
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(window_->uri(), "velmora-app://localhost/index.html");
  EXPECT_EQ(eval("return location.origin"), "\"velmora-app://localhost\"");
}

TEST_F(DesktopWindowTest, MenuItemsChecksAndPlatformItems) {
  const MenuSpec spec = {
      {"App", {MenuEntry::item("about", "About"), MenuEntry::separator(), MenuEntry::platform(MenuRole::quit)}},
      {"View", {MenuEntry::check("bar", "Bar"), MenuEntry::item("clear", "Clear", "CmdOrCtrl+Shift+K")}},
      {"Window", {MenuEntry::platform(MenuRole::close_window)}},
  };
  ASSERT_TRUE(window_->install_menu(spec));
  EXPECT_EQ(window_->is_checked("bar"), false);
  EXPECT_TRUE(window_->click("about"));
  EXPECT_TRUE(window_->click("bar"));
  // The second click undoes the first, and each one is reported through the menu_item hook.
  EXPECT_TRUE(window_->click("bar"));
  EXPECT_EQ(clicked, (std::vector<std::string>{"about", "bar", "bar"}));

  // Setting a mark is not a click.
  EXPECT_TRUE(window_->set_checked("bar", true));
  EXPECT_EQ(window_->is_checked("bar"), true);
  // Refused because "about" is a plain item without a mark; the next call fails because ids are
  // matched by exact case.
  EXPECT_FALSE(window_->set_checked("about", true));
  EXPECT_FALSE(window_->set_checked("BAR", true));
  EXPECT_EQ(clicked.size(), 3u);

  // Platform items answer through hooks of their own, so clicked still has three entries at the
  // end.
  EXPECT_TRUE(window_->click(MenuRole::quit));
  EXPECT_EQ(quit_requests, 1);
  allow_close = false;
  EXPECT_TRUE(window_->click(MenuRole::close_window));
  EXPECT_TRUE(spin_until([&] { return close_requests == 1; }, 5s));
  EXPECT_TRUE(window_->is_open());
  EXPECT_EQ(clicked.size(), 3u);

  // An accelerator with an unknown key name makes the installation fail.
  MenuSpec bad = {{"X", {MenuEntry::item("x", "X", "CmdOrCtrl+Nope")}}};
  EXPECT_FALSE(window_->install_menu(bad));
}

TEST_F(DesktopWindowTest, OpensAtItsSizeAndNotSmallerThanItsMinimum) {
  auto* window = GTK_WINDOW(window_->native_window());
  EXPECT_STREQ(gtk_window_get_title(window), "Velmora");
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 1400);
  EXPECT_EQ(h, 900);
  // Asks for less than the minimum in both directions; the window must settle at 1024 by 640
  // instead of 300 by 200.
  gtk_window_resize(window, 300, 200);
  spin_until(
      [&] {
        gtk_window_get_size(window, &w, &h);
        return w < 1400;
      },
      2s);
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 640);
}

TEST_F(DesktopWindowTest, CloseRequestCanBeRefused) {
  allow_close = false;
  window_->request_close();
  // Runs the full 200 ms so that a window closing late, despite the refusal, would be noticed.
  spin_until([] { return false; }, 200ms);
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(window_->is_open());
  allow_close = true;
  window_->request_close();
  ASSERT_TRUE(spin_until([&] { return closed; }, 5s));
  EXPECT_FALSE(window_->is_open());
}

}  // namespace
}  // namespace velmora::shell
