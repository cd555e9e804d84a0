#pragma once

// The local side of the file browser: plain blocking calls, run by the
// commands on the blocking pool. Errors are FilesError::Local with the
// system's own text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "velmora/files/error.hpp"
#include "velmora/files/records.hpp"

namespace velmora::files {

// The folder `path` names (the home folder when absent or only blanks),
// canonical, in the order the system reads it; links are listed as links.
std::expected<DirectoryListing, FilesError> list_local_dir(const std::optional<std::string>& path, std::uint64_t cap);
// Exactly one folder; its parent must exist.
std::expected<void, FilesError> create_local_dir(const std::string& path);
// Creates the folder and any missing parents; an existing folder is fine.
std::expected<void, FilesError> local_mkdir_all(const std::string& path);
// Refuses a `to` that exists, of whatever kind, instead of replacing it.
std::expected<void, FilesError> rename_local(const std::string& from, const std::string& to);
// A link is removed as a link; a folder with its content when `recursive`,
// walked through descriptors so that no link inside it is ever followed.
std::expected<void, FilesError> delete_local(const std::string& path, bool recursive);
// True when the path's metadata can be read following links.
bool local_exists(const std::string& path);
bool local_is_symlink(const std::string& path);
std::expected<std::string, FilesError> local_home();
// The home folder, then the file system's root.
std::vector<LocalRoot> list_local_roots();

namespace detail {
// The step of a recursive delete that removes `name` inside the folder
// `parent` once a look said it is a folder: what stands there by then goes,
// a link as a link. 0, or the errno of the first failure.
int remove_local_tree_at(int parent, const char* name);
}  // namespace detail

}  // namespace velmora::files
