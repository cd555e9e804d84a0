#pragma once

// Work that lives on a connection's thread beside its byte-stream bridges.

#include <libssh/libssh.h>

#include "velmora/ssh/connection.hpp"

namespace velmora::ssh::detail {

class ActorService {
 public:
  virtual ~ActorService() = default;
  // Moves what is waiting; false once the service is done.
  virtual bool pump() = 0;
  // Releases the service's channels; called once, when it is done or the
  // connection ends.
  virtual void finish() = 0;
};

// A service opener is handed the session and a function that wakes the
// connection's thread (harmless once the connection is gone).

}  // namespace velmora::ssh::detail
