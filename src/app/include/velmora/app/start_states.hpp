#pragma once

// The states the start-up registers: each type once. A second registration
// of a type would be dropped in silence by the registry and leave the
// start-up wiring wrong, so here it is a fault of the start.

#include <memory>
#include <string>
#include <utility>

#include "velmora/bridge/state_registry.hpp"
#include "velmora/core/error.hpp"

namespace velmora::app {

template <bridge::ManagedState T>
Result<void> manage_state(bridge::StateRegistry& states, std::shared_ptr<T> state) {
  if (states.manage(std::move(state))) return {};
  return fail("the start-up registers " + std::string(T::state_name) + " twice");
}

// Registers states one after the other until one is refused; `result` holds
// the first refusal.
class StartStates {
 public:
  explicit StartStates(bridge::StateRegistry& states) : states_(states) {}
  template <bridge::ManagedState T>
  StartStates& add(std::shared_ptr<T> state) {
    if (result_) result_ = manage_state(states_, std::move(state));
    return *this;
  }
  const Result<void>& result() const { return result_; }

 private:
  bridge::StateRegistry& states_;
  Result<void> result_;
};

// Tells the guard on page paths which of the program's own folders only the
// program knows (the single-instance folder), so that no page path reaches
// them.
void set_program_own_folders();

}  // namespace velmora::app
