#include "velmora/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "fd_io.hpp"
#include "velmora/core/random.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int k_name_attempts = 64;

std::unexpected<IoError> failure(fs::path path, int errnum) {
  return std::unexpected(io_error(std::move(path), errnum));
}

// The folder part of `path`, or nothing when the path names no file below a
// folder ("/", ""). An empty result means the current folder.
std::optional<fs::path> folder_of(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  if (text.empty() || !trimmed.has_filename() || trimmed == trimmed.root_path()) {
    return std::nullopt;
  }
  return trimmed.parent_path();
}

// Forces the folder entry of the rename to disk. The new content is already
// in place at this point, so a folder that cannot be synced is not a failed
// save; the data itself was synced before the rename.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, IoError> persist_via_temp_file(const fs::path& path, std::string_view bytes) {
  const auto folder = folder_of(path);
  if (!folder) return std::unexpected(IoError{path, "inventory path has no parent directory"});

  if (!folder->empty()) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return failure(*folder, ec.value());
  }

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    temp = *folder / (".tmp" + random_chars(6, k_name_alphabet));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return failure(*folder, errno);

  const auto discard = [&](const fs::path& named, int errnum) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failure(named, errnum);
  };

  if (const int err = write_all(fd, bytes); err != 0) return discard(temp, err);
  if (::fsync(fd) != 0) return discard(temp, errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return discard(temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(path, errno);

  sync_folder(*folder);
  return {};
}

}  // namespace velmora::core
