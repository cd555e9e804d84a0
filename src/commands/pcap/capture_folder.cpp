/*
 * Lists a folder as lines of text with name and size, reading it entry by entry and skipping what
 * cannot be examined.
 */
#include "velmora/commands/pcap/capture_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "velmora/core/utf8.hpp"

namespace velmora::commands {

std::vector<std::string> next_capture_dir_entry(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return texts;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info{};
    // Looked up relative to the open folder, so the size belongs to the folder being read even if
    // its path changes meanwhile.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    texts.push_back(core::decode_utf8_lossy(name) + " (" + std::to_string(info.st_size) + " B)");
  }
  ::closedir(dir);
  return texts;
}

}  // namespace velmora::commands
