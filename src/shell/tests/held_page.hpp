#pragma once

// Holds a window's page still for the window tests: its main thread waits in
// a script dialog that nobody answers, as in a long script or a hung page, so
// it runs nothing the window sends it (events, evaluations) until released.

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::shell::test {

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
