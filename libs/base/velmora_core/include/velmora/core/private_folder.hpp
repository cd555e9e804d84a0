#pragma once

// Folders for what only the user may read: logs, chats, captures, exports,
// the single-instance socket.

#include <filesystem>

#include "velmora/core/error.hpp"

namespace velmora::core {

struct PrivateFolderRules {
  // Also sets mode 0700 on the folder when it existed already; without it an
  // existing folder keeps its mode.
  bool tighten_existing = false;
  // Refuses the folder when it is a symbolic link, belongs to another user
  // or lets its group or others in (checked after any tightening).
  bool refuse_shared = false;
};

// Creates every missing level of `folder` with mode 0700 and checks that
// `folder` is a folder. The error names the path and the cause.
Result<void> make_private_folder(const std::filesystem::path& folder, PrivateFolderRules rules = {});

}  // namespace velmora::core
