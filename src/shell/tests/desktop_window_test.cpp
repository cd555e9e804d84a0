// Runs under Xvfb (see CMakeLists.txt): the real window with the real page.
#include "velmora/shell/desktop_window.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fake_calls.hpp"
#include "held_page.hpp"

// Last: Xlib's macros (None, Bool, True ...) would break the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// Iterates the main loop until `done` holds or the time is up.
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

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_available()) << "no display (the test runs under xvfb-run)";
    DesktopHooks hooks;
    hooks.menu_item = [this](std::string_view id) { clicked.emplace_back(id); };
    hooks.close_requested = [this] {
      ++close_requests;
      return allow_close;
    };
    hooks.closed = [this] { closed = true; };
    hooks.quit_requested = [this] { ++quit_requests; };
    auto created = DesktopWindow::create(context_, loop_, calls_, hooks, options());
    ASSERT_TRUE(created) << created.error().message;
    window_ = *created;
    // The view starts from an empty document; wait for the page's own.
    ASSERT_TRUE(spin_until([&] {
      return eval("return location.href + ' ' + document.readyState") ==
             "\"velmora-app://localhost/index.html complete\"";
    }));
  }

  virtual DesktopWindow::Options options() const { return {}; }

  void TearDown() override {
    window_.reset();
    spin_until([] { return false; }, 50ms);
  }

  bool root_mounted() {
    return eval("return document.getElementById('root')?.childElementCount ?? 0").find_first_not_of("0123456789") ==
               std::string::npos &&
           eval("return document.getElementById('root')?.childElementCount ?? 0") != "0";
  }

  // Evaluates a function body in the page and waits for its JSON value.
  std::string eval(const std::string& body) {
    std::optional<Result<std::string>> out;
    window_->evaluate(body, [&](Result<std::string> r) { out = std::move(r); });
    if (!spin_until([&] { return out.has_value(); }, 20s)) return "<timeout>";
    return *out ? **out : "<error: " + out->error().message + ">";
  }

  AppContext context_ = build_app_context(embedded_assets());
  MainLoop loop_;
  std::shared_ptr<test::FakeCalls> calls_ = std::make_shared<test::FakeCalls>();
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
  ASSERT_EQ(std::sscanf(css.c_str(), "\"rgb(%d, %d, %d)\"", &r, &g, &b), 3) << css;
  GdkWindow* root = gdk_get_default_root_window();
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_->native_window()));
  ASSERT_NE(own, nullptr);
  // Share of the lower half of the window (page only; the menu bar sits at
  // the top) that shows the root view's background on the screen.
  auto background_share = [&] {
    int x = 0, y = 0;
    gdk_window_get_origin(own, &x, &y);
    const int w = gdk_window_get_width(own), h = gdk_window_get_height(own);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
    if (shot == nullptr) return 0.0;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long background = 0, all = 0;
    for (int row = h / 2; row < h; row += 3) {
      for (int col = 0; col < w; col += 3, ++all) {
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
        share = background_share();
        return share > 0.9;
      },
      20s))
      << "background " << css << " covers " << share << " of the page";
}

TEST_F(DesktopWindowTest, CommandsAreAnsweredThroughTheMessageHandler) {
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
  EXPECT_EQ(ours, (std::vector<std::string>{"echo", "nope"}));
}

TEST_F(DesktopWindowTest, EventsReachThePage) {
  // The page installs its own receiver when its bridge starts; replace that one, not a later one.
  ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
  eval("window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]); return null");
  window_->deliver("network:state-changed", R"({"state":"disconnected"})");
  std::thread([w = window_] { w->deliver("menu:about", "null"); }).join();  // from another thread
  EXPECT_GT(window_->backlog(), 0u) << "not run by the page yet";
  const bool both = spin_until([&] { return eval("return window.__seen.length") == "2"; }, 5s);
  ASSERT_TRUE(both) << eval("return JSON.stringify(window.__seen) + typeof window.__velmora_emit");
  EXPECT_TRUE(spin_until([&] { return window_->backlog() == 0; }, 5s)) << window_->backlog();
  EXPECT_EQ(nlohmann::json::parse(eval("return window.__seen")),
            nlohmann::json::parse(R"([["network:state-changed",{"state":"disconnected"}],["menu:about",null]])"));
}

// A pointer driven through the X server, so that GTK runs its real drag protocol.
class XPointer {
 public:
  XPointer() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}
  ~XPointer() {
    if (pressed_) release();
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    spin_until([] { return false; }, 30ms);
  }
  // Moves in small steps, as a hand does, so that every widget on the way sees it.
  void glide(int from_x, int from_y, int to_x, int to_y, int steps = 12) {
    for (int i = 1; i <= steps; ++i) move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
  }
  void press() {
    pressed_ = true;
    XTestFakeButtonEvent(display_, 1, 1, CurrentTime);
    XFlush(display_);
    spin_until([] { return false; }, 30ms);
  }
  void release() {
    pressed_ = false;
    XTestFakeButtonEvent(display_, 1, 0, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
  bool pressed_ = false;
};

// A drag source tells the view a new position only once the view has
// answered the one before, so a last small move can go unreported: nudge the
// pointer by a pixel until `reported` (the page's latest view position)
// shows where it is, and return that position.
nlohmann::json settle_drag_at(XPointer& pointer, int screen_x, int screen_y, int view_x, int view_y,
                              const std::function<nlohmann::json()>& reported) {
  for (int i = 0; i < 40; ++i) {
    const nlohmann::json want = {{"x", view_x + i % 2}, {"y", view_y}};
    pointer.move(screen_x + i % 2, screen_y);
    if (spin_until([&] { return reported() == want; }, 500ms)) return want;
  }
  return nullptr;
}

// Where a widget's point (x, y) is on the screen.
std::pair<int, int> on_screen(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

void offer_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const char* uris[] = {"file:///tmp/two%20words.txt", "https://example.com/page", "file://localhost/tmp/b%23c",
                        nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// A window of another program, as the view sees it: a drag source of file URIs.
struct FileSource {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  FileSource() {
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1460, 100);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_uris), nullptr);
    gtk_widget_show_all(window);
  }
  ~FileSource() { gtk_widget_destroy(window); }
};

TEST_F(DesktopWindowTest, FilesDraggedInFromOutsideAreReportedToThePageNotOpened) {
  ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
  // Events the window sends, and what the document itself sees of the drag.
  eval(
      "window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]);"
      "window.__dom = []; for (const t of ['dragenter', 'dragover', 'drop'])"
      "  document.addEventListener(t, (e) => window.__dom.push(t), true);"
      "return null");
  FileSource source;
  GtkWidget* view = test::view_of(*window_);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(spin_until([&] {
    return gtk_widget_get_mapped(source.box) && gtk_widget_get_mapped(view) && on_screen(source.box, 0, 0).first > 1400;
  }));
  const auto names = [&] { return nlohmann::json::parse(eval("return window.__seen.map((e) => e[0])")); };
  const auto last = [&] { return nlohmann::json::parse(eval("return window.__seen.at(-1)")); };
  const auto [sx, sy] = on_screen(source.box, 60, 60);
  const auto [vx, vy] = on_screen(view, 0, 0);
  const nlohmann::json paths = {"/tmp/two words.txt", "/tmp/b#c"};

  XPointer pointer;
  pointer.move(sx, sy);
  pointer.press();
  pointer.glide(sx, sy, vx + 400, vy + 300);
  ASSERT_TRUE(spin_until([&] { return names().size() >= 1; }, 20s)) << "no drag reached the page";
  EXPECT_EQ(names()[0], "window:drag-enter");
  EXPECT_EQ(nlohmann::json::parse(eval("return window.__seen[0][1].paths")), paths);
  pointer.glide(vx + 400, vy + 300, vx + 500, vy + 320, 4);
  const auto position = [&] { return last()[1]["position"]; };
  ASSERT_FALSE(settle_drag_at(pointer, vx + 500, vy + 320, 500, 320, position).is_null()) << last();
  EXPECT_EQ(last()[0], "window:drag-over");
  EXPECT_EQ(last()[1]["paths"], paths);

  // Out of the view and back in: a leave, then a new enter.
  pointer.glide(vx + 500, vy + 320, sx, sy, 6);
  ASSERT_TRUE(spin_until([&] { return last()[0] == "window:drag-leave"; }, 20s)) << names();
  EXPECT_EQ(last()[1], nullptr);
  pointer.glide(sx, sy, vx + 300, vy + 200, 8);
  const auto reached = settle_drag_at(pointer, vx + 300, vy + 200, 300, 200, position);
  ASSERT_FALSE(reached.is_null()) << last();
  pointer.release();
  ASSERT_TRUE(spin_until([&] { return last()[0] == "window:drag-drop"; }, 20s)) << names();
  EXPECT_EQ(last()[1], (nlohmann::json{{"paths", paths}, {"position", reached}}));
  // One enter before each over, no leave right before the drop.
  const auto seen = names();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[seen.size() - 2], "window:drag-over") << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "window:drag-enter"), 2) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "window:drag-leave"), 1) << seen;
  // The view neither opened the file nor handed the document a drop of it.
  EXPECT_EQ(window_->uri(), "velmora-app://localhost/index.html");
  EXPECT_EQ(nlohmann::json::parse(eval("return window.__dom")), nlohmann::json::array());
}

TEST_F(DesktopWindowTest, DragAndDropInsideThePageStaysThePagesAndIsReported) {
  ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
  eval(
      "window.__velmora_emit = (n, p) => window.__seen.push([n, p]);"
      "const box = (id, left) => { const d = document.createElement('div'); d.id = id;"
      "  d.style.cssText = `position:fixed;left:${left}px;top:100px;width:200px;height:200px;z-index:99999;"
      "background:#c33`; document.body.appendChild(d); return d; };"
      "const from = box('drag-from', 100); from.draggable = true;"
      "from.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'row'));"
      "const to = box('drag-to', 600);"
      "to.addEventListener('dragover', (e) => e.preventDefault());"
      "to.addEventListener('drop', (e) => { e.preventDefault(); window.__dropped = e.dataTransfer.getData('text/plain'); });"
      "return null");
  GtkWidget* view = test::view_of(*window_);
  ASSERT_NE(view, nullptr);
  const auto [vx, vy] = on_screen(view, 0, 0);
  const auto position = [&] {
    return nlohmann::json::parse(eval("return window.__seen.at(-1)?.[1]?.position ?? null"));
  };
  // A drag that ends before the page has answered the view's last move ends
  // without a drop, as it may for a user on a loaded machine, who then drags
  // again: so does the test, a few times at most.
  nlohmann::json reached;
  bool dropped = false;
  for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
    eval("window.__seen = []; window.__dropped = null; return null");
    XPointer pointer;
    pointer.move(vx + 200, vy + 200);
    pointer.press();
    pointer.glide(vx + 200, vy + 200, vx + 700, vy + 200, 16);
    reached = settle_drag_at(pointer, vx + 700, vy + 200, 700, 200, position);
    ASSERT_FALSE(reached.is_null()) << position();
    pointer.release();
    dropped = spin_until([&] { return eval("return window.__dropped") == "\"row\""; }, 20s);
  }
  ASSERT_TRUE(dropped) << eval("return window.__seen");
  // The window reported the drag without paths, ending in one drop where it ended.
  const auto seen = nlohmann::json::parse(eval("return window.__seen"));
  ASSERT_GE(seen.size(), 2u) << seen;
  EXPECT_EQ(seen.front()[0], "window:drag-enter") << seen;
  EXPECT_EQ(seen.back()[0], "window:drag-drop") << seen;
  EXPECT_EQ(seen.back()[1], (nlohmann::json{{"paths", nlohmann::json::array()}, {"position", reached}}));
}

// A page that runs nothing stalls after a second.
class StallingWindowTest : public DesktopWindowTest {
 protected:
  DesktopWindow::Options options() const override {
    DesktopWindow::Options out;
    out.times = {std::chrono::milliseconds(1000), std::chrono::hours(1)};
    return out;
  }

  void deliver_numbered(const std::string& stream, int n) {
    window_->deliver_stream({stream, "pty:" + stream + ":output", R"({"n":)" + std::to_string(n) + "}",
                             "pty:" + stream + ":skipped", "null"});
  }
};

TEST_F(StallingWindowTest, APageThatRunsNothingMissesStreamEventsAndIsToldOnceItRunsAgain) {
  ASSERT_TRUE(spin_until([&] { return eval("return typeof window.__velmora_emit") == "\"function\""; }));
  eval("window.__seen = []; window.__velmora_emit = (n, p) => window.__seen.push([n, p]); return null");
  test::HeldPage held(test::view_of(*window_));
  ASSERT_TRUE(held.hold([](auto done) { return spin_until(done, 20s); }));
  for (int n = 0; n < 3; ++n) deliver_numbered("s", n);
  deliver_numbered("t", 0);
  EXPECT_GT(window_->backlog(), 0u) << "the events wait for the held page";
  ASSERT_TRUE(spin_until([&] { return window_->backlog() == 0; }, 20s))
      << "the held page stalled and no longer counts: " << window_->backlog();
  // Missed by the stalled page; other events still wait for it. Stream t
  // misses nothing, u nothing but what it missed.
  for (int n = 3; n < 13; ++n) deliver_numbered("s", n);
  deliver_numbered("u", 0);
  window_->deliver("menu:about", "\"kept\"");
  EXPECT_EQ(window_->backlog(), 0u);

  held.release();
  const auto seen_count = [&] { return nlohmann::json::parse(eval("return window.__seen.length")).get<int>(); };
  ASSERT_TRUE(spin_until([&] { return seen_count() >= 7; })) << eval("return window.__seen");
  // Running again, it gets the stream as it comes, and no second skipped event.
  deliver_numbered("s", 100);
  ASSERT_TRUE(spin_until([&] { return seen_count() >= 8; })) << eval("return window.__seen");
  EXPECT_EQ(nlohmann::json::parse(eval("return window.__seen")), nlohmann::json::parse(R"([
    ["pty:s:output", {"n": 0}], ["pty:s:output", {"n": 1}], ["pty:s:output", {"n": 2}], ["pty:t:output", {"n": 0}],
    ["menu:about", "kept"], ["pty:s:skipped", null], ["pty:u:skipped", null], ["pty:s:output", {"n": 100}]])"));
  EXPECT_TRUE(spin_until([&] { return window_->backlog() == 0; }, 5s)) << window_->backlog();
}

TEST_F(DesktopWindowTest, NavigationAwayIsRefused) {
  eval("location.href = 'https://example.com/'; return null");
  eval("window.open('https://example.com/', '_blank'); return null");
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
  EXPECT_TRUE(window_->click("bar"));
  EXPECT_EQ(clicked, (std::vector<std::string>{"about", "bar", "bar"}));

  // Setting a mark is not a click.
  EXPECT_TRUE(window_->set_checked("bar", true));
  EXPECT_EQ(window_->is_checked("bar"), true);
  EXPECT_FALSE(window_->set_checked("about", true));
  EXPECT_FALSE(window_->set_checked("BAR", true));
  EXPECT_EQ(clicked.size(), 3u);

  EXPECT_TRUE(window_->click(MenuRole::quit));
  EXPECT_EQ(quit_requests, 1);
  allow_close = false;
  EXPECT_TRUE(window_->click(MenuRole::close_window));
  EXPECT_TRUE(spin_until([&] { return close_requests == 1; }, 5s));
  EXPECT_TRUE(window_->is_open());
  EXPECT_EQ(clicked.size(), 3u);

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
