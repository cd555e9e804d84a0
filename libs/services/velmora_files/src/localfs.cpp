/*
 * Lists, creates, renames and deletes entries of the local file system with blocking calls,
 * keeping no state between them. Most failures become a Local error that carries the operation,
 * the path and the system's text. Deleting looks at the entry itself without following a link, and
 * passes a folder to a recursive walk that works from open descriptors instead of path strings.
 * That walk reports plain errno values, which delete_local turns into the error its caller sees.
 */
#include "velmora/files/localfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmora::files {
namespace {

namespace fs = std::filesystem;

FilesError localfs_error(std::string op, std::string path, std::string message) {
  return FilesError{files_error::Local{std::move(op), std::move(path), std::move(message)}};
}

std::string localfs_errno_text(int err) { return std::generic_category().message(err); }

// Owns one descriptor and closes it on every way out of the scope. A negative value means there is
// nothing to close, which covers both a failed open and a descriptor given away by release().
class LocalFd {
 public:
  explicit LocalFd(int fd) : fd_(fd) {}
  LocalFd(const LocalFd&) = delete;
  LocalFd& operator=(const LocalFd&) = delete;
  ~LocalFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Removes the folder `name` inside `parent` with everything below it. Each
// folder is opened with O_NOFOLLOW relative to its parent's descriptor, so a
// link (or a folder swapped for one meanwhile) is removed, never entered.
int localfs_remove_tree(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // These two codes mean that the name is a link or not a folder, so the entry itself is
    // unlinked. Other failures, such as a missing entry, go back to the caller.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
    return errno;
  }
  // On success the stream owns `fd` and closedir closes it, so `fd` may serve the *at calls below
  // only until then. On failure it is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int failure = 0;
  while (failure == 0) {
    // readdir returns null both at the end and on an error. Clearing errno first tells them apart:
    // at the end it is still 0, so the loop leaves `failure` at 0.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st{};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would count as a folder here; this way it
    // goes to unlinkat as a link.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // Each level keeps its own folder open while the one below is emptied, so a deep tree holds
      // one descriptor per level.
      failure = localfs_remove_tree(fd, entry->d_name);
    } else if (::unlinkat(fd, entry->d_name, 0) != 0) {
      failure = errno;
    }
  }
  ::closedir(dir);
  // The first failure ends the walk. What was removed before it stays removed, and this folder
  // stays in place.
  if (failure != 0) return failure;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// An empty HOME counts as unset, and the user's password entry is asked next. The text is copied
// because getpwuid returns storage that a later call may overwrite.
std::optional<std::string> localfs_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::string localfs_exists_text(const std::string& to) {
  return "a file named " + quoted_name(fs::path(to).filename().string()) + " already exists there";
}

// Empty text is blank too, since the search then finds nothing.
bool localfs_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

namespace detail {

int remove_local_tree_at(int parent, const char* name) { return localfs_remove_tree(parent, name); }

}  // namespace detail

std::expected<std::string, FilesError> local_home() {
  auto home = localfs_home_dir();
  if (!home) return std::unexpected(localfs_error("resolve home", "", "the OS did not report a home directory"));
  return *home;
}

// Lists at most `cap` entries in the order the system gives them, unsorted. A missing or blank
// path means the home folder.
std::expected<DirectoryListing, FilesError> list_local_dir(const std::optional<std::string>& path, std::uint64_t cap) {
  std::string folder;
  if (!path || localfs_blank(*path)) {
    auto home = local_home();
    if (!home) return std::unexpected(std::move(home.error()));
    folder = *home;
  } else {
    folder = *path;
  }
  std::error_code ec;
  // Resolves links and "..", so the path shown and the parent belong to the real folder: a link
  // /tmp/l to /var/data lists as /var/data with the parent /var.
  const auto canonical = fs::canonical(folder, ec);
  if (ec) return std::unexpected(localfs_error("list", folder, ec.message()));
  const auto shown = canonical.string();
  if (!fs::is_directory(canonical, ec)) return std::unexpected(localfs_error("list", shown, "not a directory"));
  LocalFd fd(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(localfs_error("list", shown, localfs_errno_text(errno)));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::unexpected(localfs_error("list", shown, localfs_errno_text(errno)));
  // The stream owns the descriptor from here on. Without the release, both closedir and LocalFd
  // would close it.
  const int dir_fd = fd.release();
  DirectoryListing listing;
  listing.path = shown;
  if (canonical.has_parent_path() && canonical != canonical.root_path()) {
    listing.parent = canonical.parent_path().string();
  }
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    // Checked only once a further entry has been read, so with a cap of 2 a folder of two files is
    // not marked truncated, while one of three is.
    if (listing.entries.size() >= cap) {
      listing.truncated = true;
      break;
    }
    struct stat st{};
    // An entry that cannot be looked up, perhaps deleted since readdir named it, is left out and
    // the listing goes on.
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileEntry entry;
    entry.name = item->d_name;
    // The lookup did not follow links, so a link to a folder is listed as a symlink, and the size
    // below is the link's own.
    entry.kind = S_ISLNK(st.st_mode)   ? EntryKind::symlink
                 : S_ISDIR(st.st_mode) ? EntryKind::dir
                 : S_ISREG(st.st_mode) ? EntryKind::file
                                       : EntryKind::other;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtime >= 0) entry.mtime = static_cast<std::int64_t>(st.st_mtime);
    listing.entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return listing;
}

// The umask narrows the mode. The parent must exist already, and a path that is taken is an error.
std::expected<void, FilesError> create_local_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(localfs_error("mkdir", path, localfs_errno_text(errno)));
  return {};
}

// Creates missing parents as well; a folder that is already there counts as success.
std::expected<void, FilesError> local_mkdir_all(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(localfs_error("mkdir", path, ec.message()));
  return {};
}

// Never replaces an existing target where the flag is supported: the kernel checks and renames in
// one step.
std::expected<void, FilesError> rename_local(const std::string& from, const std::string& to) {
  int renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL) {
    // A file system without the flag: the check and the rename are two steps.
    struct stat st{};
    // lstat also finds a link whose target is gone, so such a link counts as taken. Setting EEXIST
    // leads to the same message as the one-step way.
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      renamed = ::rename(from.c_str(), to.c_str());
    }
  }
  if (renamed != 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    if (err == EEXIST) return std::unexpected(localfs_error("rename", from, localfs_exists_text(to)));
    return std::unexpected(localfs_error("rename", from, localfs_errno_text(err)));
  }
  return {};
}

std::expected<void, FilesError> delete_local(const std::string& given, bool recursive) {
  // A trailing "/" or "/." would look through a link; the entry itself is
  // what goes.
  std::string path = given;
  // "/a/b/./" shrinks to "/a/b/." and then to "/a/b". The size checks keep "/" and "/." from
  // becoming empty.
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.pop_back();
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.resize(path.size() - 2);
    } else {
      break;
    }
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(localfs_error("delete", given, localfs_errno_text(errno)));
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) == 0) return {};
    // When both attempts fail, the error of the first is the one reported.
    const int first = errno;
    if (::rmdir(path.c_str()) == 0) return {};
    return std::unexpected(localfs_error("delete", given, localfs_errno_text(first)));
  }
  if (S_ISDIR(st.st_mode)) {
    // rmdir takes only an empty folder, so without `recursive` a folder with content is refused.
    if (!recursive) {
      if (::rmdir(path.c_str()) != 0) return std::unexpected(localfs_error("delete", given, localfs_errno_text(errno)));
      return {};
    }
    fs::path target(path);
    while (target.has_relative_path() && target.filename().empty()) target = target.parent_path();
    // The walk needs a name inside a parent folder, which "." and ".." do not give, so the real
    // path supplies one.
    if (target.filename() == "." || target.filename() == "..") {
      std::error_code ec;
      target = fs::canonical(target, ec);
      if (ec) return std::unexpected(localfs_error("delete", given, ec.message()));
    }
    // A bare name such as "x" has no parent part and is looked up in the current folder.
    const auto parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const auto name = target.filename().string();
    LocalFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd.get() < 0) return std::unexpected(localfs_error("delete", given, localfs_errno_text(errno)));
    if (const int err = localfs_remove_tree(parent_fd.get(), name.c_str()); err != 0) {
      return std::unexpected(localfs_error("delete", given, localfs_errno_text(err)));
    }
    return {};
  }
  if (::unlink(path.c_str()) != 0) return std::unexpected(localfs_error("delete", given, localfs_errno_text(errno)));
  return {};
}

// Follows links, so a link to a missing target counts as absent, as does a path that cannot be
// looked up.
bool local_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool local_is_symlink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Home comes first and is left out when none is found; "/" is there either way.
std::vector<LocalRoot> list_local_roots() {
  std::vector<LocalRoot> roots;
  if (auto home = localfs_home_dir()) roots.push_back({*home, "Home"});
  roots.push_back({"/", "File system (/)"});
  return roots;
}

}  // namespace velmora::files
