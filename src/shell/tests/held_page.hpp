#pragma once

// The window's page for the window tests: its web view, and a hold on it.

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "velmora/shell/desktop_window.hpp"

namespace velmora::shell::test {

// The window's web view: the child of its box that is not the menu bar.
inline GtkWidget* view_of(DesktopWindow& window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window.native_window()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* view = nullptr;
  for (GList* it = children; it != nullptr; it = it->next) {
    if (!GTK_IS_MENU_BAR(it->data)) view = GTK_WIDGET(it->data);
  }
  g_list_free(children);
  return view;
}

// Holds the page still: its main thread waits in a script dialog that
// nobody answers, as in a long script or a hung page, so it runs nothing the
// window sends it (events, evaluations) until released.
class HeldPage {
 public:
  explicit HeldPage(GtkWidget* view) : view_(WEBKIT_WEB_VIEW(view)) {
    handler_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(on_dialog), this);
  }
  HeldPage(const HeldPage&) = delete;
  HeldPage& operator=(const HeldPage&) = delete;
  ~HeldPage() {
    release();
    g_signal_handler_disconnect(view_, handler_);
  }

  // Opens the dialog from the page; true once the page waits in it. `spin`
  // iterates the main loop until its condition holds or its time is up.
  template <class Spin>
  bool hold(Spin spin) {
    static constexpr char script[] = "setTimeout(() => alert('held'), 0)";
    webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return spin([&] { return dialog_ != nullptr; });
  }

  // Answers the dialog: the page runs on.
  void release() {
    if (dialog_ == nullptr) return;
    webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
    dialog_ = nullptr;
  }

 private:
  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<HeldPage*>(data);
    if (self->dialog_ != nullptr) return FALSE;
    self->dialog_ = webkit_script_dialog_ref(dialog);
    return TRUE;
  }

  WebKitWebView* view_;
  gulong handler_ = 0;
  WebKitScriptDialog* dialog_ = nullptr;
};

}  // namespace velmora::shell::test
