#pragma once

// Work that lives on a connection's thread beside its byte-stream bridges.

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "velmora/ssh/connection.hpp"

namespace velmora::ssh::detail {

class ActorService {
 public:
  virtual ~ActorService() = default;
  // Moves what is waiting; false once the service is done.
  virtual bool pump() = 0;
  // True while it has work it can do at once (input the remote window has
  // room for), so that the connection's thread does not wait before the
  // next pump.
  virtual bool ready() { return false; }
  // Hands on what it gathered in this turn of the connection's thread;
  // called once at the end of every turn.
  virtual void flush() {}
  // Releases the service's channels; called once, when it is done or the
  // connection ends. `reason` says why the connection ended, empty when it
  // did not or when the server closed it.
  virtual void finish(const std::string& reason) = 0;

  // Runs `work` on the caller's thread while the connection's thread waits
  // between turns, as part of no turn of its own; false, without running
  // it, while that thread is busy or once the connection has ended. Set
  // when the service is attached.
  std::function<bool(const std::function<void()>& work)> run_between_turns;
};

// A service opener is handed the session and a function that wakes the
// connection's thread (harmless once the connection is gone).

}  // namespace velmora::ssh::detail
