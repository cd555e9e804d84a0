#include "velmora/commands/page_paths.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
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
      return fail("cannot write to " + destination.string() + ": it is the program's own " + std::string(file.what) +
                  " (" + file.path.string() + "); choose another file");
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

Result<void> check_page_destination(const fs::path& destination) { return refuse_own_files(destination, own_files()); }

}  // namespace velmora::commands
