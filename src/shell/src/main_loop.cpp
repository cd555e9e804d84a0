/*
 * Wraps a GLib main loop on the default context and lets other threads hand it work. Posted
 * functions become one-shot sources, quitting takes the same path, and termination signals arrive
 * as sources too.
 */
#include "velmora/shell/main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace velmora::shell {

struct MainLoop::Impl {
  GMainLoop* loop = nullptr;
  int code = 0;
  bool quit_requested = false;
  std::function<void()> on_signal;
  std::vector<guint> signal_sources;
};

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the work ran.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs from the loop, not inside the signal handler itself, so the callback may allocate and lock.
gboolean on_unix_signal(gpointer data) {
  auto* impl = static_cast<MainLoop::Impl*>(data);
  if (impl->on_signal) impl->on_signal();
  return G_SOURCE_CONTINUE;
}

}  // namespace

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()), owner_(std::this_thread::get_id()) {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
}

MainLoop::~MainLoop() {
  // The sources hold a raw pointer to impl_, so they must go first.
  for (auto id : impl_->signal_sources) g_source_remove(id);
  g_main_loop_unref(impl_->loop);
}

void MainLoop::execute(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  post(std::move(work));
}

void MainLoop::post(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke, which would run the
  // work at once when called on the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

int MainLoop::run() {
  // g_main_loop_run would forget an earlier quit; the flag makes run return its code at once.
  if (!impl_->quit_requested) g_main_loop_run(impl_->loop);
  impl_->quit_requested = false;
  return impl_->code;
}

void MainLoop::quit(int code) {
  execute([this, code] {
    impl_->code = code;
    impl_->quit_requested = true;
    g_main_loop_quit(impl_->loop);
  });
}

void MainLoop::on_termination_signal(std::function<void()> handler) {
  impl_->on_signal = std::move(handler);
  // A later call replaces the handler without registering the signals twice.
  if (!impl_->signal_sources.empty()) return;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    impl_->signal_sources.push_back(g_unix_signal_add(sig, on_unix_signal, impl_.get()));
  }
}

}  // namespace velmora::shell
