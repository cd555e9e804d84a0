#pragma once

#include <memory>
#include <utility>

namespace velmora::runtime::detail {

// The shared state that one end of a channel (a sender or a receiver) holds.
// Moving hands the end over; destroying or overwriting it calls
// `Role::leave(state)`. Ends of which there may be several (senders) are
// copied, which calls `Role::join(state)`; the others are move-only.
template <class State, class Role>
class EndpointRef {
 public:
  EndpointRef() = default;
  // Takes a state in which this end is already counted.
  explicit EndpointRef(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

  EndpointRef(const EndpointRef& other) noexcept
    requires requires(State& s) { Role::join(s); }
      : state_(other.state_) {
    if (state_) Role::join(*state_);
  }
  EndpointRef& operator=(const EndpointRef& other) noexcept
    requires requires(State& s) { Role::join(s); }
  {
    if (this != &other) *this = EndpointRef(other);
    return *this;
  }
  EndpointRef(EndpointRef&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  EndpointRef& operator=(EndpointRef&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~EndpointRef() { reset(); }

  void reset() noexcept {
    if (auto state = std::exchange(state_, nullptr)) Role::leave(*state);
  }
  // Lets go of the state without leaving; the caller does the leaving.
  std::shared_ptr<State> detach() noexcept { return std::exchange(state_, nullptr); }

  explicit operator bool() const noexcept { return state_ != nullptr; }
  State& operator*() const noexcept { return *state_; }
  State* operator->() const noexcept { return state_.get(); }
  const std::shared_ptr<State>& shared() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::runtime::detail
