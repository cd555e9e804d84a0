#include "velmora/config/page_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/records/capture_store.hpp"
#include "velmora/ssh/host_key.hpp"

namespace velmora::config {

namespace {

namespace fs = std::filesystem;

// The path with its folders resolved and a final symbolic link followed, even
// one that points at a file not made yet. Links deeper than the system's own
// limit are left as they are.
fs::path resolved(fs::path p) {
  std::error_code ec;
  if (p.is_relative()) p = fs::absolute(p, ec);
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(p, ec);
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    const fs::path full = folder / name;
    if (!fs::is_symlink(fs::symlink_status(full, ec))) return full;
    const fs::path target = fs::read_symlink(full, ec);
    if (ec) return full;
    p = target.is_absolute() ? target : folder / target;
  }
  return p;
}

// Whether the resolved `p` is `folder` or lies inside it.
bool inside(const fs::path& p, const fs::path& folder) {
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
    if (::lstat(it->path().c_str(), &entry) == 0 && entry.st_dev == file.st_dev && entry.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// The path as it is named: its folders resolved, a final link kept.
fs::path named(fs::path p) {
  std::error_code ec;
  if (p.is_relative()) p = fs::absolute(p, ec);
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(p, ec);
  return fs::weakly_canonical(p.parent_path(), ec) / name;
}

// The absolute path with its dots taken away and no final separator, without
// looking at the disk.
fs::path lexical(const fs::path& p) {
  std::error_code ec;
  fs::path out = (p.is_relative() ? fs::absolute(p, ec) : p).lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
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
  if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return refused(destination, S_ISDIR(st.st_mode) ? "it is a folder, not a regular file" : "it is not a regular file");
  }
  return {};
}

namespace {

// The own folder `destination` lies in, as refuse_own_folders describes.
const OwnFolder* own_folder_holding(const fs::path& destination, std::span<const OwnFolder> own,
                                    std::span<const fs::path> user_folders) {
  const fs::path target = resolved(destination);
  std::vector<fs::path> users;
  for (const auto& folder : user_folders) users.push_back(resolved(folder));
  struct stat st{};
  const bool linked = ::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
  for (const auto& folder : own) {
    if (folder.path.empty()) continue;
    const fs::path place = resolved(folder.path);
    const bool users_own = std::any_of(users.begin(), users.end(), [&](const fs::path& user) {
      return inside(user, place) && inside(target, user);
    });
    if ((inside(target, place) && !users_own) || (linked && linked_inside(st, place))) return &folder;
  }
  return nullptr;
}

// Folders of the system that no setting may send the program's files into.
constexpr std::string_view k_system_folders[] = {"/",      "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32",
                                                 "/lib64", "/proc", "/run",  "/sbin", "/sys", "/usr", "/var"};
// Of those, the ones whose every subfolder belongs to the system too.
constexpr std::string_view k_system_trees[] = {"/boot", "/dev", "/etc", "/proc", "/sys"};

}  // namespace

Result<void> refuse_own_folders(const fs::path& destination, std::span<const OwnFolder> own,
                                std::span<const fs::path> user_folders) {
  if (const auto* folder = own_folder_holding(destination, own, user_folders)) {
    return refused(destination,
                   "it is inside the program's own " + std::string(folder->what) + " (" + folder->path.string() + ")");
  }
  return {};
}

Result<void> check_setting_folder(const fs::path& folder, std::string_view setting_folder,
                                  const std::optional<fs::path>& default_folder) {
  const fs::path target = resolved(folder);
  const auto refuse = [&](const std::string& why) {
    return fail("cannot use " + folder.string() + " as the " + std::string(setting_folder) + ": " + why +
                "; choose another folder");
  };
  // The folder as written, its dots taken away, and as it resolves; a system
  // folder may itself be a link (/sbin to usr/sbin), so both of its
  // spellings count too.
  const fs::path written = lexical(folder);
  const auto is_system = [&](std::string_view system, auto match) {
    const fs::path place(system);
    const fs::path place_resolved = resolved(place);
    return match(target, place) || match(target, place_resolved) || match(written, place) ||
           match(written, place_resolved);
  };
  const auto same = [](const fs::path& a, const fs::path& b) { return a == b; };
  for (const auto system : k_system_folders) {
    if (is_system(system, same)) return refuse("it is a folder of the system");
  }
  for (const auto system : k_system_trees) {
    if (is_system(system, inside)) return refuse("it is inside a folder of the system (" + std::string(system) + ")");
  }
  auto own = own_folders();
  std::erase_if(own, [&](const OwnFolder& f) { return f.what == setting_folder; });
  auto users = user_folders_among_own();
  if (default_folder) users.push_back(*default_folder);
  if (const auto* holder = own_folder_holding(folder, own, users)) {
    return refuse("it is inside the program's own " + std::string(holder->what) + " (" + holder->path.string() + ")");
  }
  return {};
}

std::optional<std::string> own_path_cause(const fs::path& path, bool holding, const std::optional<fs::path>& inventory) {
  // Both spellings: a link is replaced or removed as itself, and a folder
  // reached through one is written into.
  const fs::path as_named = named(path);
  const fs::path target = resolved(path);
  const auto files = own_files(inventory);
  const auto folders = own_folders();
  for (const auto& file : files) {
    if (as_named == resolved(file.path) || (!holding && same_file(path, file.path))) {
      return "it is the program's own " + std::string(file.what) + " (" + file.path.string() + ")";
    }
  }
  std::vector<fs::path> users;
  for (const auto& folder : user_folders_among_own()) users.push_back(resolved(folder));
  // A link that is removed or renamed leaves what it names alone.
  const std::vector<fs::path> spellings = holding ? std::vector<fs::path>{as_named}
                                                  : std::vector<fs::path>{as_named, target};
  for (const auto& folder : folders) {
    if (folder.path.empty()) continue;
    const fs::path place = resolved(folder.path);
    for (const auto& spelling : spellings) {
      const bool users_own = std::any_of(users.begin(), users.end(), [&](const fs::path& user) {
        return inside(user, place) && inside(spelling, user);
      });
      if (inside(spelling, place) && !users_own) {
        return "it is inside the program's own " + std::string(folder.what) + " (" + folder.path.string() + ")";
      }
    }
  }
  if (!holding) return std::nullopt;
  // The settings folder, which holds some of the others, is named first.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const auto& folder = *it;
    if (!folder.path.empty() && inside(resolved(folder.path), as_named)) {
      return "it holds the program's own " + std::string(folder.what) + " (" + folder.path.string() + ")";
    }
  }
  for (const auto& file : files) {
    if (inside(resolved(file.path), as_named)) {
      return "it holds the program's own " + std::string(file.what) + " (" + file.path.string() + ")";
    }
  }
  return std::nullopt;
}

std::vector<OwnFile> own_files(const std::optional<fs::path>& inventory) {
  std::vector<OwnFile> own = {{"inventory", config::inventory_file_path()},
                              {"settings file", config::config_file_path()}};
  if (inventory) own.push_back({"inventory", *inventory});
  if (auto hosts = ssh::known_hosts_path()) own.push_back({"known hosts file", *hosts});
  return own;
}

namespace {

std::mutex own_folders_above_mutex;
std::vector<OwnFolderSource> own_folders_above_list;

std::vector<OwnFolderSource> own_folders_above() {
  std::lock_guard lock(own_folders_above_mutex);
  return own_folders_above_list;
}

}  // namespace

void set_own_folders_above(std::vector<OwnFolderSource> sources) {
  std::lock_guard lock(own_folders_above_mutex);
  own_folders_above_list = std::move(sources);
}

std::vector<OwnFolder> own_folders() {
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
  for (const auto& source : own_folders_above()) own.push_back({source.what, source.where()});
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
  if (auto allowed = refuse_own_files(destination, own_files(inventory)); !allowed) return allowed;
  if (auto allowed = refuse_special_files(destination); !allowed) return allowed;
  return refuse_own_folders(destination, own_folders(), user_folders_among_own());
}

Result<void> check_setting_folder_text(std::optional<std::string_view> text, std::string_view setting_folder,
                                       const std::optional<std::filesystem::path>& default_folder) {
  if (!text) return {};
  const std::string_view trimmed = core::trim_white_space(*text);
  // A relative path is refused by the setting itself.
  if (trimmed.empty() || !trimmed.starts_with('/')) return {};
  return check_setting_folder(std::filesystem::path(trimmed), setting_folder, default_folder);
}


}  // namespace velmora::config
