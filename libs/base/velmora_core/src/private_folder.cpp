/*
 * Creates a folder and its missing parents with owner-only access, then tightens or checks the
 * last level as the rules ask. The mode change comes before the privacy check, so a folder that
 * was just tightened can pass it. Parents that already exist keep their mode.
 */
#include "velmora/core/private_folder.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/core/os_error.hpp"

namespace velmora::core {

Result<void> make_private_folder(const std::filesystem::path& folder, PrivateFolderRules rules) {
  if (folder.empty()) return fail("no folder given");
  std::filesystem::path level;
  for (const auto& part : folder) {
    level /= part;
    // For /a/b the levels are /, /a and /a/b; the root is only a starting point and is not
    // created.
    if (level == level.root_path()) continue;
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return fail(level.string() + ": " + os_error_text(errno));
  }
  const auto not_private = [&] { return fail(folder.string() + " is not private to this user"); };
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode))
    return rules.refuse_shared ? not_private() : fail(folder.string() + ": " + os_error_text(ENOTDIR));
  if (rules.tighten_existing && (st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  if (rules.refuse_shared) {
    if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + os_error_text(errno));
    // One group or other bit is enough to refuse: 0710 & 077 leaves 010.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
      return not_private();
    }
  }
  return {};
}

}  // namespace velmora::core
