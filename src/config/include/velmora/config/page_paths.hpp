#pragma once

// Paths the page chose for the program to write to. A command that writes to
// such a path first asks check_page_destination, which refuses
//   - the program's own files: the inventory, config.toml and
//     known_hosts.toml, compared as files: the same device and inode when
//     both exist, else the paths with every symbolic link, "." and ".."
//     resolved (so a file not made yet, or reached through another spelling,
//     is still recognised);
//   - anything that exists and is not a regular file (a FIFO, a device, a
//     socket, a folder), through symbolic links too;
//   - every path inside the program's own folders, resolved the same way, and
//     a file there reached through another hard link.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::config {

struct OwnFile {
  std::string_view what;  // "inventory", ...
  std::filesystem::path path;
};

struct OwnFolder {
  std::string_view what;  // "chat history folder", ...
  std::filesystem::path path;
};

// Whether `a` and `b` name the same file, as described above.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses `destination` when it is one of `own`.
Result<void> refuse_own_files(const std::filesystem::path& destination, std::span<const OwnFile> own);

// Refuses `destination` when it exists and is not a regular file.
Result<void> refuse_special_files(const std::filesystem::path& destination);

// Refuses `destination` when it lies inside one of `own` (or is one), or is
// a hard link of a file directly inside one. A path inside `user_folders`
// passes unless it also lies inside an own folder that is inside that user
// folder.
Result<void> refuse_own_folders(const std::filesystem::path& destination, std::span<const OwnFolder> own,
                                std::span<const std::filesystem::path> user_folders = {});

// The inventory, config.toml and known_hosts.toml at their paths of this run;
// `inventory` adds the file of the loaded inventory.
std::vector<OwnFile> own_files(const std::optional<std::filesystem::path>& inventory = std::nullopt);

// A folder of the program's own that a layer above the commands keeps (the
// single-instance folder): its name in texts and where it is this run.
struct OwnFolderSource {
  std::string_view what;
  std::function<std::filesystem::path()> where;
};

// The folders above, given by the program at start-up before any command
// runs; a second call replaces the first one's.
void set_own_folders_above(std::vector<OwnFolderSource> sources);

// The chat history folder, the capture records, the log folder, the folders
// set above, the user policy folder and the application data folder, at
// their paths of this run.
std::vector<OwnFolder> own_folders();

// The folder the chat snippets are saved to by default when there is no
// download folder; it lies inside the application data folder and is the
// user's.
std::vector<std::filesystem::path> user_folders_among_own();

// Refuses a folder chosen for the setting whose folder is `setting_folder`
// ("log folder", ...): the root and the system's folders, and any path inside
// one of the program's own folders other than the setting's own, where the
// setting's `default_folder` passes.
Result<void> check_setting_folder(const std::filesystem::path& folder, std::string_view setting_folder,
                                  const std::optional<std::filesystem::path>& default_folder);

// The same for the text of a setting, trimmed; a blank or absent text puts
// the setting's default back and passes.
Result<void> check_setting_folder_text(std::optional<std::string_view> text, std::string_view setting_folder,
                                       const std::optional<std::filesystem::path>& default_folder);
// Why changing `path` in place (writing, renaming or deleting it) would
// touch the program's own files: it is one of them or lies inside one of its
// folders, by its own spelling or through a link; with `holding`, also when
// it holds one of them. Nothing when it is free.
std::optional<std::string> own_path_cause(const std::filesystem::path& path, bool holding,
                                          const std::optional<std::filesystem::path>& inventory = std::nullopt);

// All three refusals above, in that order; `inventory` as for own_files.
Result<void> check_page_destination(const std::filesystem::path& destination,
                                    const std::optional<std::filesystem::path>& inventory = std::nullopt);

}  // namespace velmora::config
