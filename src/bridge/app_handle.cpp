/*
 * Forwards AppHandle calls to the App it points at, which must outlive its handles; App passes an
 * exit request to its hook, if one is set.
 */
#include "velmora/bridge/app_handle.hpp"

namespace velmora::bridge {

StateRegistry& AppHandle::states() const { return app_->states(); }
Events& AppHandle::events() const { return app_->events(); }
void AppHandle::request_exit(int code) const { app_->request_exit(code); }

App::App(std::shared_ptr<shell::PageEvents> windows, ExitHook exit_hook)
    : events_(std::move(windows)), exit_hook_(std::move(exit_hook)) {}

void App::request_exit(int code) {
  if (exit_hook_) exit_hook_(code);
}

}  // namespace velmora::bridge
