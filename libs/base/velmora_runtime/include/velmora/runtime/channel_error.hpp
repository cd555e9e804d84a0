#pragma once

#include <cstdint>
#include <utility>

namespace velmora::runtime {

// Why a receive gave no value. Shared by every channel kind.
struct RecvError {
  enum class Kind : std::uint8_t {
    empty,   // try_recv only: nothing is queued yet
    closed,  // every sender is gone and everything sent was received
    lagged,  // broadcast only: `skipped` values were overwritten before this receiver read them
  };

  Kind kind = Kind::closed;
  std::uint64_t skipped = 0;

  static RecvError empty() noexcept { return {Kind::empty, 0}; }
  static RecvError closed() noexcept { return {Kind::closed, 0}; }
  static RecvError lagged(std::uint64_t n) noexcept { return {Kind::lagged, n}; }

  friend bool operator==(const RecvError&, const RecvError&) = default;
};

// Why a send did not deliver; the value comes back to the caller.
template <class T>
struct SendError {
  enum class Kind : std::uint8_t {
    full,    // try_send only: a bounded channel has no room
    closed,  // the receiving side is gone
  };

  Kind kind;
  T value;

  bool closed() const noexcept { return kind == Kind::closed; }
  bool full() const noexcept { return kind == Kind::full; }
};

}  // namespace velmora::runtime
