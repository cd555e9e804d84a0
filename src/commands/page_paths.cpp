/*
 * Decides whether a file the user picked may be written, by passing it through three checks: the
 * program's own files, special files, then the program's own folders. The first refusal is
 * returned with a reason, and no refusal means an empty result. Files that exist are compared by
 * device and inode, others by their resolved path, so another spelling or a link still counts as
 * the same file. The lists of own files and folders are built anew on each call from the current
 * configuration.
 */
#include "velmora/commands/page_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/records/capture_store.hpp"
#include "velmora/shell/single_instance.hpp"
#include "velmora/ssh/host_key.hpp"

namespace velmora::commands {

namespace {

namespace fs = std::filesystem;

// The path with its folders resolved and a final symbolic link followed, even
// one that points at a file not made yet. Links deeper than the system's own
// limit are left as they are.
fs::path resolved(fs::path p) {
  std::error_code ec;
  if (p.is_relative()) p = fs::absolute(p, ec);
  // Each pass follows one link by hand, because the target may not exist yet. With /a/l linking to
  // b/new.txt, the first pass gives /a/b/new.txt and the second returns it as no link.
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(p, ec);
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    const fs::path full = folder / name;
    if (!fs::is_symlink(fs::symlink_status(full, ec))) return full;
    const fs::path target = fs::read_symlink(full, ec);
    if (ec) return full;
    // A relative target counts from the folder holding the link, not from the working directory.
    p = target.is_absolute() ? target : folder / target;
  }
  return p;
}

// Whether the resolved `p` is `folder` or lies inside it.
bool inside(const fs::path& p, const fs::path& folder) {
  // Compares whole path steps, not characters: /a/bc is not inside /a/b, while /a/b itself is. The
  // empty step that a trailing slash leaves is skipped.
  auto part = p.begin();
  for (const auto& step : folder) {
    if (step.empty()) continue;
    if (part == p.end() || *part != step) return false;
    ++part;
  }
  return true;
}

// A hard link of `file` directly inside `folder`. A folder with more entries
// than this is not searched to its end.
constexpr int k_max_folder_entries = 10000;

bool linked_inside(const struct stat& file, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (int seen = 0; !ec && it != fs::directory_iterator() && seen < k_max_folder_entries; it.increment(ec), ++seen) {
    struct stat entry{};
    // lstat looks at the entry itself, so a symbolic link to the file does not count here, only
    // another name of the same inode.
    if (::lstat(it->path().c_str(), &entry) == 0 && entry.st_dev == file.st_dev && entry.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

Result<void> refused(const fs::path& destination, const std::string& why) {
  return fail("cannot write to " + destination.string() + ": " + why + "; choose another file");
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A file that exists cannot be one that does not; only when both are missing are the resolved
  // paths compared.
  if (a_exists != b_exists) return false;
  return resolved(a) == resolved(b);
}

Result<void> refuse_own_files(const fs::path& destination, std::span<const OwnFile> own) {
  for (const auto& file : own) {
    if (same_file(destination, file.path)) {
      return refused(destination, "it is the program's own " + std::string(file.what) + " (" + file.path.string() + ")");
    }
  }
  return {};
}

Result<void> refuse_special_files(const fs::path& destination) {
  struct stat st{};
  // stat follows links, so a link to a folder or device is refused as well. A destination not made
  // yet passes.
  if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return refused(destination, S_ISDIR(st.st_mode) ? "it is a folder, not a regular file" : "it is not a regular file");
  }
  return {};
}

Result<void> refuse_own_folders(const fs::path& destination, std::span<const OwnFolder> own,
                                std::span<const fs::path> user_folders) {
  const fs::path target = resolved(destination);
  std::vector<fs::path> users;
  for (const auto& folder : user_folders) users.push_back(resolved(folder));
  struct stat st{};
  // The folder scan is costly, so it runs only for a regular file with more than one name.
  const bool linked = ::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
  for (const auto& folder : own) {
    if (folder.path.empty()) continue;
    const fs::path place = resolved(folder.path);
    // With own folder /d and user folder /d/snippets, /d/snippets/x passes and /d/logs/x is
    // refused. The exception covers only the place, not the hard link test below.
    const bool users_own = std::any_of(users.begin(), users.end(), [&](const fs::path& user) {
      return inside(user, place) && inside(target, user);
    });
    if ((inside(target, place) && !users_own) || (linked && linked_inside(st, place))) {
      return refused(destination,
                     "it is inside the program's own " + std::string(folder.what) + " (" + folder.path.string() + ")");
    }
  }
  return {};
}

std::vector<OwnFile> own_files(const std::optional<fs::path>& inventory) {
  std::vector<OwnFile> own = {{"inventory", config::inventory_file_path()},
                              {"settings file", config::config_file_path()}};
  if (inventory) own.push_back({"inventory", *inventory});
  if (auto hosts = ssh::known_hosts_path()) own.push_back({"known hosts file", *hosts});
  return own;
}

std::vector<OwnFolder> own_folders() {
  // The order decides which folder a refusal names, as the first match wins.
  std::vector<OwnFolder> own;
  if (auto chats = config::chat_history_dir()) {
    own.push_back({"chat history folder", chats->folder});
  } else if (auto folder = config::default_history_dir()) {
    own.push_back({"chat history folder", *folder});
  }
  if (auto folder = records::captures_dir()) own.push_back({"capture folder", *folder});
  if (auto configured = config::config_string("developer", "log_dir")) {
    own.push_back({"log folder", fs::path(*configured)});
  } else if (auto folder = config::app_data_subfolder("logs")) {
    own.push_back({"log folder", *folder});
  }
  own.push_back({"runtime folder", shell::instance_folder_path()});
  if (auto folder = config::user_policies_settings()) own.push_back({"user policy folder", *folder});
  // Last: it holds some of the folders above, which are named first.
  if (auto folder = core::app_data_dir()) own.push_back({"settings folder", *folder});
  return own;
}

std::vector<fs::path> user_folders_among_own() {
  std::vector<fs::path> users;
  if (auto folder = config::app_data_subfolder("snippets")) users.push_back(*folder);
  return users;
}

Result<void> check_page_destination(const fs::path& destination, const std::optional<fs::path>& inventory) {
  // Own files come first, so that the refusal names the file itself and not just the folder around
  // it.
  if (auto allowed = refuse_own_files(destination, own_files(inventory)); !allowed) return allowed;
  if (auto allowed = refuse_special_files(destination); !allowed) return allowed;
  return refuse_own_folders(destination, own_folders(), user_folders_among_own());
}

}  // namespace velmora::commands
