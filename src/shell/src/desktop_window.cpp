/*
 * Shows the program's page in a GTK window with a WebKit view and connects it to the backend.
 * serve_scheme() loads the page from the asset table, on_message() passes its calls on and returns
 * the replies through the main loop, and events reach it as scripts that WindowEvents counts. GTK
 * signal handlers get the raw Impl, while work that can outlast the window holds a weak token,
 * which the destructor drops first. Menus, file drags, the clipboard and dialogs use GTK directly
 * and belong on the main thread.
 */
#include "velmora/shell/desktop_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "velmora/json/writer.hpp"
#include "velmora/shell/assets.hpp"
#include "velmora/shell/file_drop.hpp"
#include "velmora/shell/opener.hpp"

namespace velmora::shell {

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

// The slash closes the origin: without it, an address whose host merely begins with the same text
// would pass the prefix tests in on_message() and on_decide_policy().
std::string page_prefix() { return std::string(app_origin) + "/"; }

// The underscore marks the mnemonic letter, so install_menu() creates these items with the
// mnemonic constructor and all others with plain labels.
const char* role_label(MenuRole role) {
  switch (role) {
    case MenuRole::quit: return "_Quit";
    case MenuRole::undo: return "_Undo";
    case MenuRole::redo: return "_Redo";
    case MenuRole::cut: return "Cu_t";
    case MenuRole::copy: return "_Copy";
    case MenuRole::paste: return "_Paste";
    case MenuRole::select_all: return "Select _All";
    case MenuRole::minimize: return "Mi_nimize";
    case MenuRole::maximize: return "Ma_ximize";
    case MenuRole::close_window: return "_Close Window";
    case MenuRole::none: return "";
  }
  return "";
}

// Links the user may follow out of the page go to the system's handler.
bool leaves_for_browser(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") || uri.starts_with("tel:");
}

}  // namespace

// The events delivered to the page that it has not run yet. A page that runs
// none of them for a while has stalled: it misses stream events until it
// has run all that waited, and then runs each stream's skipped event once.
struct WindowEvents {
  using Clock = std::chrono::steady_clock;

  explicit WindowEvents(std::chrono::milliseconds stalled_after) : stalled_after(stalled_after) {}

  // Whether a stream's event is to be delivered; records its skipped event if not.
  bool admit(std::string_view stream, std::string skipped_script) {
    std::lock_guard lock(mutex);
    // No timer watches the page. A stall is noticed only when an event asks for admission or
    // backlog() is read.
    check(Clock::now());
    if (!stalled) return true;
    // One script is kept per stream, and a later one replaces it, so a long stall does not pile up
    // scripts.
    skipped.insert_or_assign(std::string(stream), std::move(skipped_script));
    return false;
  }
  void sent(std::size_t bytes) {
    std::lock_guard lock(mutex);
    // An idle page makes no progress either, so the clock restarts with the first event after an
    // idle time. Otherwise a page with nothing to do for a minute would count as stalled at once.
    if (in_flight == 0) progress_at = Clock::now();
    in_flight += bytes;
  }
  // The page ran an event; the skipped events to run once it has caught up.
  std::vector<std::string> ran(std::size_t bytes) {
    std::lock_guard lock(mutex);
    // `bytes` must be the size given to sent() for the same event. A larger one would wrap the
    // unsigned counter, and a stall could then not end.
    in_flight -= bytes;
    progress_at = Clock::now();
    std::vector<std::string> due;
    // Running one event does not end a stall; all bytes that were waiting must be gone first.
    if (!stalled || in_flight > 0) return due;
    stalled = false;
    // The scripts come out in order of stream name, not of arrival. The caller must count each
    // with sent() before running it.
    for (auto& [stream, script] : skipped) due.push_back(std::move(script));
    skipped.clear();
    return due;
  }
  std::size_t backlog() {
    std::lock_guard lock(mutex);
    check(Clock::now());
    // While the page is stalled this is 0, so a caller that waits for the backlog to shrink is not
    // held up by a page that runs nothing.
    return stalled ? 0 : in_flight;
  }

 private:
  void check(Clock::time_point now) {
    // Only sets the mark; ran() is what clears it.
    if (!stalled && in_flight > 0 && now - progress_at >= stalled_after) stalled = true;
  }

  const std::chrono::milliseconds stalled_after;
  // Guards the fields below, since events may be posted from other threads while the main thread
  // reports those that have run.
  std::mutex mutex;
  // Bytes of script text delivered and not yet run, including those still waiting in the main
  // loop.
  std::size_t in_flight = 0;
  Clock::time_point progress_at = Clock::now();
  bool stalled = false;
  std::map<std::string, std::string, std::less<>> skipped;
};

struct DesktopWindow::Impl {
  // Not owned. Replies to page calls are posted through this pointer even after the window is
  // gone, so the loop must outlive the calls still under way.
  MainLoop* loop = nullptr;
  std::shared_ptr<PageCalls> calls;
  DesktopHooks hooks;
  const AssetTable* assets = nullptr;
  std::string policy;

  // on_destroy() sets window, view and menubar to null when the user closes the window, while this
  // object lives on. Null therefore means closed, and methods that touch these widgets must test
  // for it.
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Owned by `box` and destroyed with the window, unlike accel, content and context, whose
  // references the destructor releases.
  WebKitWebView* view = nullptr;

  struct Item {
    GtkWidget* widget = nullptr;
    // The id of the "activate" connection, which set_checked() needs to silence the item while it
    // changes the mark.
    gulong handler = 0;
    bool check = false;
  };
  // Menu entries by id and platform items by role. The widgets belong to the menu bar, so both
  // maps must be replaced or cleared whenever it is destroyed.
  std::map<std::string, Item, std::less<>> items;
  std::map<MenuRole, GtkWidget*> roles;
  // Handed (weakly) to work posted from other threads and to async callbacks.
  std::shared_ptr<Impl*> token;
  // The events delivered that the page has not run yet.
  std::shared_ptr<WindowEvents> events;
  // The page's connection as the backend sees its calls.
  PageToken page_token = std::make_shared<const char>('\0');

  // The drag over the view right now. A drag of files from another program
  // is the window's own (the view never sees it); a drag the page started
  // stays the view's and is only reported.
  struct Drag {
    GdkDragContext* context = nullptr;  // a reference held while the drag lasts
    bool external = false;
    // The file list is requested once per drag; GTK delivers it later to on_drag_data_received().
    bool data_requested = false;
    // The answer has arrived, though `paths` may still be empty.
    bool have_paths = false;
    // The drop came before the file list, so on_drag_data_received() has to finish it.
    bool dropping = false;
    // Set by a leave and cleared by any motion or drop that follows; on_leave_settled() acts only
    // if it is still set.
    bool leave_pending = false;
    std::vector<std::string> paths;
    double x = 0;
    double y = 0;
  } drag;

  std::weak_ptr<Impl*> weak() const { return token; }
};

namespace {

using Impl = DesktopWindow::Impl;

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served like "/". The lookup runs here and now, so the asset table
  // must outlive the window.
  auto response = serve_asset(*impl->assets, path != nullptr ? path : "/", impl->policy);
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copies the body, because WebKit may read the stream after `response` is gone.
  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  }
  // The reply takes over the headers, so they are not freed here, unlike the objects released
  // below.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Settles the page's promise either way. A failed command still resolves it, with the failure
// inside the object; only text that gives no JSON value rejects it.
void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& object) {
  JSCValue* value = jsc_value_new_from_json(js, object.c_str());
  if (value != nullptr) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, "the backend's reply is not JSON");
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // Only the program's own page may call: the view never leaves it, and this
  // guards the moment a foreign document would be shown.
  const char* uri = webkit_web_view_get_uri(impl->view);
  if (uri == nullptr || !std::string_view(uri).starts_with(page_prefix())) {
    answer(reply, js, reply_object({false, "calls are accepted only from the application's own page"}));
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  auto frame = parse_page_call(text != nullptr ? text : "null");
  g_free(text);
  if (!frame || !frame->cmd) {
    // A frame that was understood but refused carries its own reason; anything else unreadable
    // gets the general text.
    answer(reply, js, reply_object({false, frame && frame->refused ? *frame->refused : "malformed command call"}));
    return TRUE;
  }
  // The command may finish long after this handler returns, so both objects are kept alive until
  // the task below releases them.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto weak = impl->weak();
  MainLoop* loop = impl->loop;
  impl->calls->call_from(impl->page_token, std::move(*frame->cmd), std::move(frame->args),
                         [weak, loop, reply, js](json::Reply outcome) {
                           // The outcome may arrive on another thread, while WebKit and JavaScript
                           // objects belong to the main one. If the window has gone by then no
                           // answer is given, but the references are released all the same.
                           loop->execute([weak, reply, js, object = reply_object(outcome)] {
                             if (!weak.expired()) answer(reply, js, object);
                             webkit_script_message_reply_unref(reply);
                             g_object_unref(js);
                           });
                         });
  // TRUE tells WebKit that the reply is handled here, even when it follows later.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is not a navigation decision, so the cast below would not fit it. FALSE
  // leaves the choice to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  // Only navigation inside the view to the program's own page goes ahead. A request for a new
  // window is ignored even for that page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(page_prefix())) return FALSE;
  webkit_policy_decision_ignore(decision);
  // An outside address is opened only after a real user action, with a listed scheme, and if the
  // access list allows it; otherwise the click has no effect.
  if (webkit_navigation_action_is_user_gesture(action) && leaves_for_browser(target) &&
      FrameworkAcl::opener_allows(target)) {
    open_with_default_handler(std::string(target));
  }
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // TRUE stops the close. With no hook, or with its consent, GTK goes on to destroy the window and
  // on_destroy() follows.
  if (impl->hooks.close_requested && !impl->hooks.close_requested()) return TRUE;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The widgets are going away, so the pointers to them are dropped before the hook runs;
  // is_open() is already false when it is called.
  impl->window = nullptr;
  impl->view = nullptr;
  impl->menubar = nullptr;
  impl->items.clear();
  impl->roles.clear();
  if (impl->hooks.closed) impl->hooks.closed();
}

// Belongs to the signal connection: free_item_data() deletes it when the menu item is destroyed or
// the handler is disconnected.
struct ItemData {
  Impl* impl;
  std::string id;
  MenuRole role;
};

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void on_item(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  Impl* impl = d->impl;
  // Entries without a role go to the hook by id, and quitting goes to a hook of its own. The
  // remaining roles act on the view or the window directly.
  switch (d->role) {
    case MenuRole::none:
      if (impl->hooks.menu_item) impl->hooks.menu_item(d->id);
      return;
    case MenuRole::quit:
      if (impl->hooks.quit_requested) impl->hooks.quit_requested();
      return;
    case MenuRole::undo: webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_UNDO); return;
    case MenuRole::redo: webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_REDO); return;
    case MenuRole::cut: webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_CUT); return;
    case MenuRole::copy: webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_COPY); return;
    case MenuRole::paste: webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_PASTE); return;
    case MenuRole::select_all:
      webkit_web_view_execute_editing_command(impl->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
    case MenuRole::minimize: gtk_window_iconify(GTK_WINDOW(impl->window)); return;
    case MenuRole::maximize:
      if (gtk_window_is_maximized(GTK_WINDOW(impl->window))) {
        gtk_window_unmaximize(GTK_WINDOW(impl->window));
      } else {
        gtk_window_maximize(GTK_WINDOW(impl->window));
      }
      return;
    // Raises "delete-event" like the title bar's button, so the close_requested hook can still
    // refuse.
    case MenuRole::close_window: gtk_window_close(GTK_WINDOW(impl->window)); return;
  }
}

// Allocated by evaluate() and handed to WebKit as a bare pointer; on_evaluated() takes it back and
// frees it.
struct Evaluation {
  std::function<void(Result<std::string>)> done;
};

// Travels with one script until WebKit reports it done. It shares the counter because the window
// object may be gone by then, and it keeps the size so that ran() subtracts what sent() added.
struct EmittedEvent {
  std::shared_ptr<WindowEvents> flow;
  std::size_t size = 0;
};

std::string event_script(std::string_view name, std::string_view payload_json) {
  // A page that has not yet defined its receiver skips the call without an error. The payload goes
  // in as it is and must be valid JSON: name "tick" with {"n":1} ends in ("tick",{"n":1}).
  return "window.__velmora_emit&&window.__velmora_emit(" + json_string(name) + "," + std::string(payload_json) + ")";
}

// Declared ahead because run_event() and this callback refer to each other.
void on_event_run(GObject* source, GAsyncResult* result, gpointer data);

// On the main thread.
void run_event(WebKitWebView* view, std::shared_ptr<WindowEvents> flow, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_event_run, new EmittedEvent{std::move(flow), script.size()});
}

void on_event_run(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EmittedEvent> event(static_cast<EmittedEvent*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // A script that failed counts as run too; otherwise its bytes would stay in flight and the page
  // would look stalled for good. The scripts returned here make up for events skipped during a
  // stall and are counted again before they run.
  for (auto& script : event->flow->ran(event->size)) {
    event->flow->sent(script.size());
    run_event(WEBKIT_WEB_VIEW(source), event->flow, script);
  }
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // `done` is called exactly once, with the error's text here or with the result as JSON below.
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "evaluation failed";
    if (error != nullptr) g_error_free(error);
    evaluation->done(fail(std::move(text)));
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string text = json != nullptr ? json : "null";
  g_free(json);
  g_object_unref(value);
  evaluation->done(std::move(text));
}

}  // namespace

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  }
  return false;
}

// Releases the reference and resets every field. It may be called when no drag is under way.
void end_drag(Impl* impl) {
  if (impl->drag.context != nullptr) g_object_unref(impl->drag.context);
  impl->drag = {};
}

void emit_drag(Impl* impl, std::string_view event) {
  if (impl->view == nullptr) return;
  // Widget coordinates are in logical pixels, so the scale factor goes along with them for the
  // payload.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(impl->view));
  const std::string script = "window.__velmora_emit&&window.__velmora_emit(" + json_string(event) + "," +
                             drag_event_payload(impl->drag.paths, impl->drag.x, impl->drag.y, scale) + ")";
  // Drag events are not counted by WindowEvents and need no completion callback. They read
  // impl->drag, so they must be sent before end_drag() clears it.
  webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Carries no drag data, so it can be sent after end_drag().
void emit_drag_leave(Impl* impl) {
  if (impl->view == nullptr) return;
  const std::string script = "window.__velmora_emit&&window.__velmora_emit(" + json_string(drag_leave_event) + ",null)";
  webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Remembers the drag `context` is about; a new one replaces the one before.
void track_drag(Impl* impl, GtkWidget* view, GdkDragContext* context) {
  // Motion, drop and leave all concern the same context, so repeated calls for one drag change
  // nothing.
  if (impl->drag.context == context) return;
  end_drag(impl);
  impl->drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  // A drag counts as external only if it did not start in the view and offers a file list. Other
  // programs' text or image drags stay with the view.
  impl->drag.external = gtk_drag_get_source_widget(context) != view && offers_uri_list(context);
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // Must be read before track_drag() stores the context, or no drag would ever count as new.
  const bool fresh = impl->drag.context != context;
  track_drag(impl, view, context);
  impl->drag.leave_pending = false;
  impl->drag.x = x;
  impl->drag.y = y;
  if (!impl->drag.external) {
    // Only the page's own drags are reported as they go; other programs'
    // drags without files stay the view's business.
    if (gtk_drag_get_source_widget(context) == view) emit_drag(impl, fresh ? drag_enter_event : drag_over_event);
    return FALSE;
  }
  // The first motion only asks for the files, and the page hears of the drag when they arrive.
  // Motions before that update the position but report nothing.
  if (!impl->drag.data_requested) {
    impl->drag.data_requested = true;
    gtk_drag_get_data(view, context, uri_list_atom(), time);
  } else if (impl->drag.have_paths) {
    emit_drag(impl, drag_over_event);
  }
  // Tells the source that a copy would be accepted here. Returning TRUE then keeps the signal from
  // the view's own handler.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // Data for another drag, or for one the view handles itself, goes on to the view's handler.
  if (impl->drag.context != context || !impl->drag.external) return;
  // Without this the view's own handler would process the same data as well.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  impl->drag.paths = bytes != nullptr && length > 0
                         ? local_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes),
                                                                      static_cast<std::size_t>(length)))
                         : std::vector<std::string>{};
  const bool first = !impl->drag.have_paths;
  impl->drag.have_paths = true;
  // The user dropped before the list arrived, so the drop is reported and finished now. GTK is
  // told it succeeded only if there were local files, and never to delete the source.
  if (impl->drag.dropping) {
    emit_drag(impl, drag_drop_event);
    gtk_drag_finish(context, impl->drag.paths.empty() ? FALSE : TRUE, FALSE, time);
    end_drag(impl);
  } else if (first) {
    // Reports the entry once, however often data arrives.
    emit_drag(impl, drag_enter_event);
  }
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  track_drag(impl, view, context);
  impl->drag.leave_pending = false;
  impl->drag.x = x;
  impl->drag.y = y;
  if (!impl->drag.external) {
    if (gtk_drag_get_source_widget(context) == view) emit_drag(impl, drag_drop_event);
    // The record is cleared, and FALSE lets the view carry out the drop itself.
    end_drag(impl);
    return FALSE;
  }
  impl->drag.dropping = true;
  // Three cases: the files are known and the drop ends here; they were requested and
  // on_drag_data_received() will end it; or no motion came first and the request is made now.
  if (impl->drag.have_paths) {
    emit_drag(impl, drag_drop_event);
    gtk_drag_finish(context, impl->drag.paths.empty() ? FALSE : TRUE, FALSE, time);
    end_drag(impl);
  } else if (!impl->drag.data_requested) {
    impl->drag.data_requested = true;
    gtk_drag_get_data(view, context, uri_list_atom(), time);
  }
  return TRUE;
}

// Holds a reference to the context but only a weak hold on the window, which may close before the
// idle callback runs.
struct LeaveCheck {
  std::weak_ptr<Impl*> weak;
  GdkDragContext* context;
};

// GTK reports a leave just before a drop; the leave counts only when no drop
// follows it in the same turn of the loop.
gboolean on_leave_settled(gpointer data) {
  std::unique_ptr<LeaveCheck> check(static_cast<LeaveCheck*>(data));
  auto alive = check->weak.lock();
  if (alive) {
    Impl* impl = *alive;
    // The leave is void if another drag has begun, the pointer has come back, or a drop is waiting
    // for its files.
    if (impl->drag.context == check->context && impl->drag.leave_pending && !impl->drag.dropping) {
      // The page hears of a leave only if it heard of the entry, which for outside files means
      // that their paths had arrived. Worked out before end_drag() resets the fields.
      const bool reported = impl->drag.external
                                ? impl->drag.have_paths
                                : gtk_drag_get_source_widget(impl->drag.context) == GTK_WIDGET(impl->view);
      end_drag(impl);
      if (reported) emit_drag_leave(impl);
    }
  }
  // Released on every path, also when the window is gone.
  g_object_unref(check->context);
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->drag.context != context) return;
  // The view never learned of an external drag, so it must not see its end either.
  if (impl->drag.external) g_signal_stop_emission_by_name(view, "drag-leave");
  impl->drag.leave_pending = true;
  g_idle_add(on_leave_settled, new LeaveCheck{impl->weak(), GDK_DRAG_CONTEXT(g_object_ref(context))});
}

}  // namespace

bool display_available() {
  // Also initializes GTK, which create() relies on before it makes any widget. The result is kept,
  // so a display that appears later is not noticed.
  static const bool available = gtk_init_check(nullptr, nullptr) != FALSE;
  return available;
}

DesktopWindow::DesktopWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopWindow::~DesktopWindow() {
  // Dropped first, so that tasks still waiting in the main loop or in GTK find the window gone.
  impl_->token.reset();
  end_drag(impl_.get());
  if (impl_->window != nullptr) {
    // Destroying the window runs on_destroy(), which must not call back into the owner while this
    // object is being torn down.
    impl_->hooks = {};
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->accel != nullptr) g_object_unref(impl_->accel);
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

Result<std::shared_ptr<DesktopWindow>> DesktopWindow::create(const AppContext& app, MainLoop& loop,
                                                             std::shared_ptr<PageCalls> calls, DesktopHooks hooks,
                                                             Options options) {
  if (!display_available()) return fail("cannot open a display for the window");
  auto impl = std::make_unique<Impl>();
  impl->loop = &loop;
  impl->events = std::make_shared<WindowEvents>(options.times.stalled_after);
  impl->calls = std::move(calls);
  impl->hooks = std::move(hooks);
  impl->assets = app.assets;
  impl->policy = std::string(app.config.content_security_policy);
  // The token holds the address of the heap object, which stays the same when the unique_ptr moves
  // into the DesktopWindow at the end. The raw pointer given to the signal handlers relies on this
  // too.
  impl->token = std::make_shared<Impl*>(impl.get());
  Impl* raw = impl.get();

  WebKitWebsiteDataManager* data = nullptr;
  // Without a folder the page's storage and cache stay in memory and end with the window.
  if (options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const auto keep = (options.data_dir / "data").string();
    const auto cache = (options.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", keep.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(app_scheme);
  // Must be registered before the page is loaded below, which is itself fetched through this
  // scheme.
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), serve_scheme, raw, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  impl->content = webkit_user_content_manager_new();
  // Connected before the handler name is registered, so no message can arrive unheard. The part
  // after "::" must equal that name.
  g_signal_connect(impl->content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), raw);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content, "velmora", nullptr);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                                            impl->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  // Ahead of the view's own handlers, so that files from other programs are
  // the window's and the page's own drags stay the view's.
  g_signal_connect(impl->view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(on_drag_data_received), raw);
  g_signal_connect(impl->view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(impl->view, "drag-leave", G_CALLBACK(on_drag_leave), raw);

  const auto& w = app.config.window;
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, std::string(w.title).c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry limits{};
  limits.min_width = w.min_width;
  limits.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
  // The pixbuf below assumes 16 x 16 RGBA with rows of 64 bytes; an icon of any other size is left
  // out.
  if (app.default_window_icon.size() == 16 * 16 * 4) {
    GBytes* pixels = g_bytes_new(app.default_window_icon.data(), app.default_window_icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  impl->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, impl->accel);
  impl->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view is packed from the end, so the menu bar that install_menu() packs from the start
  // lands above it.
  gtk_box_pack_end(GTK_BOX(impl->box), GTK_WIDGET(impl->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(impl->window), impl->box);
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), raw);

  const auto start = std::string(app_origin) + "/" + std::string(w.url);
  webkit_web_view_load_uri(impl->view, start.c_str());
  if (w.visible) {
    // A window configured as not visible is still built and loads its page; present() can show it
    // later.
    gtk_widget_show_all(impl->window);
    if (w.focus) gtk_window_present(window);
  }
  return std::shared_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

Result<void> DesktopWindow::install_menu(const MenuSpec& spec) {
  if (impl_->window == nullptr) return fail("the window is closed");
  GtkWidget* bar = gtk_menu_bar_new();
  // The new menu is collected in local maps and replaces the old one only when it is complete, so
  // a failure leaves the current menu in use.
  std::map<std::string, Impl::Item, std::less<>> items;
  std::map<MenuRole, GtkWidget*> roles;
  for (const auto& submenu : spec) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), impl_->accel);
    for (const auto& entry : submenu.entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::separator: item = gtk_separator_menu_item_new(); break;
        case MenuEntry::Kind::check:
          item = gtk_check_menu_item_new_with_label(entry.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), FALSE);
          break;
        case MenuEntry::Kind::item: item = gtk_menu_item_new_with_label(entry.label.c_str()); break;
        case MenuEntry::Kind::platform: item = gtk_menu_item_new_with_mnemonic(role_label(entry.role)); break;
      }
      if (entry.kind != MenuEntry::Kind::separator) {
        auto* data = new ItemData{impl_.get(), entry.id, entry.role};
        // The closure owns `data`, so replacing the menu later also frees it.
        const gulong handler = g_signal_connect_data(item, "activate", G_CALLBACK(on_item), data, free_item_data,
                                                     GConnectFlags{});
        if (entry.kind == MenuEntry::Kind::platform) {
          roles[entry.role] = item;
        } else {
          // If two entries share an id, the later one is the one found by set_checked() and
          // click().
          items[entry.id] = Impl::Item{item, handler, entry.kind == MenuEntry::Kind::check};
        }
      }
      if (!entry.accelerator.empty()) {
        const auto gtk = gtk_accelerator(entry.accelerator);
        guint key = 0;
        GdkModifierType mods{};
        if (gtk) gtk_accelerator_parse(gtk->c_str(), &key, &mods);
        // An accelerator fails in two ways: gtk_accelerator() cannot translate it, or GTK parses
        // the result to no key, which it reports as 0.
        if (!gtk || key == 0) {
          gtk_widget_destroy(bar);
          return fail("cannot build the menu: unknown accelerator " + entry.accelerator);
        }
        gtk_widget_add_accelerator(item, "activate", impl_->accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // Destroys the old items with their handlers, so the maps that pointed at them are replaced
  // right after.
  if (impl_->menubar != nullptr) gtk_widget_destroy(impl_->menubar);
  impl_->menubar = bar;
  impl_->items = std::move(items);
  impl_->roles = std::move(roles);
  gtk_box_pack_start(GTK_BOX(impl_->box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  return {};
}

bool DesktopWindow::set_checked(std::string_view id, bool checked) {
  const auto it = impl_->items.find(id);
  // Plain items and unknown ids are refused, as is every id after the window has closed, because
  // on_destroy() empties the map.
  if (it == impl_->items.end() || !it->second.check) return false;
  // Setting the mark activates the item in GTK; that is not a click.
  g_signal_handler_block(it->second.widget, it->second.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked ? TRUE : FALSE);
  g_signal_handler_unblock(it->second.widget, it->second.handler);
  return true;
}

std::optional<bool> DesktopWindow::is_checked(std::string_view id) const {
  const auto it = impl_->items.find(id);
  if (it == impl_->items.end() || !it->second.check) return std::nullopt;
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second.widget)) != FALSE;
}

bool DesktopWindow::click(std::string_view id) {
  const auto it = impl_->items.find(id);
  if (it == impl_->items.end()) return false;
  // Takes the same path as a user's click: on_item() runs, and a check item also flips its mark.
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second.widget));
  return true;
}

bool DesktopWindow::click(MenuRole role) {
  const auto it = impl_->roles.find(role);
  if (it == impl_->roles.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

void DesktopWindow::present() {
  if (impl_->window == nullptr) return;
  GtkWindow* window = GTK_WINDOW(impl_->window);
  // A minimized window must be restored and a hidden one shown before it can be brought to the
  // front.
  gtk_window_deiconify(window);
  gtk_widget_show(impl_->window);
  gtk_window_present(window);
}

void DesktopWindow::request_close() {
  // Goes through on_delete(), so this is a request that the hook can refuse.
  if (impl_->window != nullptr) gtk_window_close(GTK_WINDOW(impl_->window));
}

bool DesktopWindow::is_open() const { return impl_->window != nullptr; }

void DesktopWindow::deliver(std::string_view name, std::string_view payload_json) {
  std::string script = event_script(name, payload_json);
  auto flow = impl_->events;
  // Counted before posting, so backlog() includes events the main loop has not reached yet.
  flow->sent(script.size());
  impl_->loop->execute([weak = impl_->weak(), script = std::move(script), flow] {
    auto alive = weak.lock();
    if (!alive || (*alive)->view == nullptr) {
      // The script will never run, but its bytes must be taken off again. Scripts that become due
      // here are dropped, since there is no page to run them.
      [[maybe_unused]] auto none = flow->ran(script.size());
      return;
    }
    run_event((*alive)->view, flow, script);
  });
}

void DesktopWindow::deliver_stream(const StreamEvent& event) {
  // The script to run after a stall is built for every event, but it is kept only if the event is
  // refused. Events sent through deliver() directly skip this test and reach even a stalled page.
  if (!impl_->events->admit(event.stream, event_script(event.skipped_name, event.skipped_payload_json))) return;
  deliver(event.name, event.payload_json);
}

void DesktopWindow::evaluate(std::string script, std::function<void(Result<std::string>)> done) {
  if (impl_->view == nullptr) {
    done(fail("the window is closed"));
    return;
  }
  // The script is the body of an async function: it must use "return" to give a value, and a
  // promise it returns is awaited before on_evaluated() runs.
  webkit_web_view_call_async_javascript_function(impl_->view, script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                 new Evaluation{std::move(done)});
}

std::size_t DesktopWindow::backlog() const { return impl_->events->backlog(); }

std::optional<std::string> DesktopWindow::clipboard_text() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Runs the main loop while it waits for the clipboard's owner, so other callbacks, even the
  // closing of the window, can happen during this call.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

void DesktopWindow::set_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks the clipboard manager to keep the text after the program exits.
  gtk_clipboard_store(clipboard);
}

namespace {

// Owned by the open dialog's response handler, which frees it after the single answer.
struct PendingDialog {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      chosen->emplace_back(static_cast<const char*>(it->data));
      // GTK hands over both the names and the list: each name is freed once copied, the list after
      // the loop.
      g_free(it->data);
    }
    g_slist_free(files);
  }
  // Releases the reference that choose_files() left open to keep the dialog alive. `done` comes
  // last, so it may open another dialog.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

}  // namespace

void DesktopWindow::choose_files(const FileDialog& request,
                                 std::function<void(std::optional<std::vector<std::string>>)> done) {
  const bool save = request.kind == FileDialog::Kind::save;
  // Saving takes precedence: a request that also asks for a directory still gets a save dialog,
  // and `multiple` is ignored below.
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             impl_->window != nullptr ? GTK_WINDOW(impl_->window)
                                                                                      : nullptr,
                                                             action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.default_path.empty()) {
    const std::filesystem::path path(request.default_path);
    std::error_code ec;
    // A path that does not exist or cannot be read counts as a file path. "/home/u/report.txt"
    // opens the dialog in "/home/u" and, when saving, suggests "report.txt".
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions are given without the dot: "txt" becomes the pattern "*.txt".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes over the new filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new PendingDialog{std::move(done)});
  // Returns at once; the answer comes later through on_dialog_response().
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string DesktopWindow::uri() const {
  if (impl_->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri != nullptr ? uri : "";
}

// The GtkWidget pointer, or null once the window has closed; the caller gets no reference to it.
void* DesktopWindow::native_window() const { return impl_->window; }

}  // namespace velmora::shell
