#include "velmora/files/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "velmora/core/log.hpp"
#include "velmora/files/localfs.hpp"
#include "velmora/files/names.hpp"

namespace velmora::files {
namespace {

constexpr std::string_view k_transfer_target = "velmora_files";

std::string transfer_errno(int err) { return std::generic_category().message(err); }

FilesError transfer_local(std::string op, std::string path, std::string message) {
  return FilesError{files_error::Local{std::move(op), std::move(path), std::move(message)}};
}

FilesError transfer_cancelled() { return FilesError{files_error::Cancelled{}}; }

class TransferFd {
 public:
  explicit TransferFd(int fd) : fd_(fd) {}
  TransferFd(const TransferFd&) = delete;
  TransferFd& operator=(const TransferFd&) = delete;
  ~TransferFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the error of the close, 0 when it went well.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Removes a partial file left by a failed copy; its own failure changes
// nothing about the copy's error.
boost::asio::awaitable<void> transfer_drop_remote(std::shared_ptr<SftpClient> client, std::string path) {
  if (client->closed()) co_return;
  [[maybe_unused]] auto removed = co_await client->remove(std::move(path));
}

}  // namespace

std::string partial_name(std::string_view name, std::string_view transfer_id) {
  std::string out(name);
  out += '.';
  out += transfer_id;
  out += ".velmorapart";
  return out;
}

boost::asio::awaitable<FilesResult<bool>> upload_file(std::shared_ptr<SftpClient> client, CopyJob job) {
  if (auto ok = check_entry_name(job.name); !ok) {
    co_return std::unexpected(FilesError{files_error::InvalidName{ok.error(), job.name}});
  }
  const auto target = join_remote_path(job.dest_dir, job.name);
  if (job.skip_existing) {
    auto exists = co_await remote_exists(client, target);
    if (!exists) co_return std::unexpected(std::move(exists.error()));
    if (*exists) {
      if (job.warning) job.warning("skipped " + job.name + " (already exists)");
      co_return false;
    }
  }
  TransferFd source(::open(job.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) co_return std::unexpected(transfer_local("read", job.source, transfer_errno(errno)));
  struct stat st{};
  if (::fstat(source.get(), &st) != 0) {
    co_return std::unexpected(transfer_local("stat", job.source, transfer_errno(errno)));
  }
  const auto partial = join_remote_path(job.dest_dir, partial_name(job.name, job.transfer_id));
  if (auto open = ensure_open(*client); !open) co_return std::unexpected(std::move(open.error()));
  sftp::Attrs owner_only;
  owner_only.permissions = 0600;
  auto handle = co_await client->open(partial, sftp::fxf_write | sftp::fxf_creat | sftp::fxf_trunc, owner_only);
  if (!handle) co_return std::unexpected(map_sftp_error(*client, "write", partial, handle.error()));

  const int fd = source.get();
  auto read_source = [fd](std::uint64_t offset, std::span<char> buffer) -> Result<std::size_t> {
    const auto n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) return fail(transfer_errno(errno));
    return static_cast<std::size_t>(n);
  };
  auto sent = co_await client->upload(*handle, read_source, job.progress, job.stop);
  auto closed = co_await client->close(*handle);
  std::optional<FilesError> failure;
  if (!sent) {
    switch (sent.error().kind) {
      case TransferError::Kind::cancelled: failure = transfer_cancelled(); break;
      case TransferError::Kind::local: failure = transfer_local("read", job.source, sent.error().local); break;
      case TransferError::Kind::remote: failure = map_sftp_error(*client, "write", partial, sent.error().remote); break;
    }
  } else if (!closed) {
    failure = map_sftp_error(*client, "write", partial, closed.error());
  }
  if (failure) {
    co_await transfer_drop_remote(client, partial);
    co_return std::unexpected(std::move(*failure));
  }
  // The source's mode bits, never more, once the data is all there; the
  // time where it is representable.
  sftp::Attrs finished;
  finished.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  if (st.st_mtime >= 0) {
    finished.atime = static_cast<std::uint32_t>(st.st_mtime);
    finished.mtime = static_cast<std::uint32_t>(st.st_mtime);
  }
  if (auto set = co_await client->setstat(partial, finished); !set) {
    VLOG_DEBUG(k_transfer_target, "could not preserve mtime on upload: {}",
               display(map_sftp_error(*client, "set times", partial, set.error())));
  }
  // posix-rename replaces the target in one step, so the old file stays
  // whole until the new one takes its name; under the skip policy a plain
  // rename refuses a target that appeared meanwhile.
  SftpResult<void> renamed;
  if (job.skip_existing) {
    renamed = co_await client->rename(partial, target);
  } else if (client->extensions().posix_rename) {
    renamed = co_await client->posix_rename(partial, target);
  } else {
    auto exists = co_await remote_exists(client, target);
    if (!exists) co_return std::unexpected(std::move(exists.error()));
    if (*exists) [[maybe_unused]]
      auto removed = co_await client->remove(target);
    renamed = co_await client->rename(partial, target);
  }
  if (!renamed) {
    auto error = map_sftp_error(*client, "rename", partial, renamed.error());
    co_await transfer_drop_remote(client, partial);
    co_return std::unexpected(std::move(error));
  }
  co_return true;
}

boost::asio::awaitable<FilesResult<bool>> download_file(std::shared_ptr<SftpClient> client, CopyJob job) {
  if (auto ok = check_local_entry_name(job.name); !ok) {
    co_return std::unexpected(FilesError{files_error::InvalidName{ok.error(), job.name}});
  }
  const auto target = (std::filesystem::path(job.dest_dir) / job.name).string();
  if (job.skip_existing && local_exists(target)) {
    if (job.warning) job.warning("skipped " + job.name + " (already exists)");
    co_return false;
  }
  auto attrs = co_await remote_stat(client, job.source);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  const auto partial = (std::filesystem::path(job.dest_dir) / partial_name(job.name, job.transfer_id)).string();
  if (auto open = ensure_open(*client); !open) co_return std::unexpected(std::move(open.error()));
  auto handle = co_await client->open(job.source, sftp::fxf_read, {});
  if (!handle) co_return std::unexpected(map_sftp_error(*client, "read", job.source, handle.error()));
  TransferFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    const int err = errno;
    [[maybe_unused]] auto closed = co_await client->close(*handle);
    co_return std::unexpected(transfer_local("create", partial, transfer_errno(err)));
  }
  const int fd = out.get();
  auto write_partial = [fd](std::uint64_t offset, std::string_view bytes) -> Result<void> {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return fail(n == 0 ? std::string("the write took no bytes") : transfer_errno(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  auto got = co_await client->download(*handle, write_partial, job.progress, job.stop);
  [[maybe_unused]] auto closed = co_await client->close(*handle);
  std::optional<FilesError> failure;
  if (!got) {
    switch (got.error().kind) {
      case TransferError::Kind::cancelled: failure = transfer_cancelled(); break;
      case TransferError::Kind::local: failure = transfer_local("write", partial, got.error().local); break;
      case TransferError::Kind::remote:
        failure = map_sftp_error(*client, "read", job.source, got.error().remote);
        break;
    }
  }
  if (!failure) {
    // The source's mode bits, never more, and its time.
    if (attrs->permissions) ::fchmod(fd, static_cast<mode_t>(*attrs->permissions & 0777));
    if (attrs->mtime) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*attrs->mtime), 0}};
      ::futimens(fd, times);
    }
    if (const int err = out.close(); err != 0) failure = transfer_local("write", partial, transfer_errno(err));
  }
  if (failure) {
    out.close();
    ::unlink(partial.c_str());
    co_return std::unexpected(std::move(*failure));
  }
  // rename replaces the target in one step; under the skip policy a target
  // that appeared meanwhile is left alone.
  const int renamed = job.skip_existing
                          ? ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                          : ::rename(partial.c_str(), target.c_str());
  if (renamed != 0) {
    const int err = errno;
    ::unlink(partial.c_str());
    co_return std::unexpected(transfer_local("rename", partial, transfer_errno(err)));
  }
  co_return true;
}

}  // namespace velmora::files
