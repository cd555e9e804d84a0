#include "velmora/files/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "local_calls.hpp"
#include "velmora/core/log.hpp"
#include "velmora/files/localfs.hpp"
#include "velmora/files/names.hpp"

namespace velmora::files {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view k_transfer_target = "velmora_files";
constexpr std::string_view k_partial_suffix = ".velmorapart";

std::string transfer_errno(int err) { return std::generic_category().message(err); }

FilesError transfer_local(std::string op, std::string path, std::string message) {
  return FilesError{files_error::Local{std::move(op), std::move(path), std::move(message)}};
}

// The process's file mode creation mask, read without changing it.
mode_t transfer_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

std::string transfer_not_regular(const std::string& name) { return "skipped " + name + " (not a regular file)"; }

FilesError transfer_cancelled() { return FilesError{files_error::Cancelled{}}; }

// What a download that stopped ends with, named by its side.
FilesError transfer_download_failure(SftpClient& client, const std::string& source, const std::string& partial,
                                     const TransferError& error) {
  switch (error.kind) {
    case TransferError::Kind::cancelled: return transfer_cancelled();
    case TransferError::Kind::local: return transfer_local("write", partial, error.local);
    case TransferError::Kind::remote: break;
  }
  return map_sftp_error(client, "read", source, error.remote);
}

// A local descriptor, shared by the copy and the pool's jobs that use it, so
// that a copy abandoned in the middle of a call never closes it under a job
// still running. The last holder's close runs on the pool when there is one.
class TransferFd {
 public:
  TransferFd(int fd, runtime::BlockingPool* pool) : fd_(fd), pool_(pool) {}
  TransferFd(const TransferFd&) = delete;
  TransferFd& operator=(const TransferFd&) = delete;
  ~TransferFd() {
    if (fd_ < 0) return;
    if (pool_ == nullptr) {
      ::close(fd_);
      return;
    }
    // A pool that has shut down drops the job unrun, which closes it too.
    pool_->post([left = std::make_unique<TransferFd>(fd_, nullptr)] { left->close(); });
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
  runtime::BlockingPool* pool_;
};

// The same client, waiting for the answers to a failed copy's closing
// requests within the cleanup wait and limit.
std::shared_ptr<SftpClient> transfer_tidy(SftpClient& client) {
  return client.bounded({.stop = {},
                         .deadline = std::chrono::steady_clock::now() + k_transfer_cleanup_limit,
                         .quiet = k_transfer_cleanup_wait});
}

// A byte count with its thousands grouped: 1,000,000.
std::string transfer_grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Tells a copied file that ended at another size than it was listed at.
void transfer_check_size(const CopyJob& job, std::optional<std::uint64_t> listed, std::uint64_t copied,
                         std::string_view where) {
  if (!listed || *listed == copied || !job.changed) return;
  job.changed(fmt::format("{} ended at {} B of the {} B listed: the file changed {} during the copy", job.name,
                          transfer_grouped(copied), transfer_grouped(*listed), where));
}

void transfer_note_refusal(const CopyJob& job, const SftpError& error) {
  if (job.open_refused && error.kind == SftpError::Kind::status && error.code == sftp::fx_failure) job.open_refused();
}

// Removes a partial file left by a failed copy; its own failure changes
// nothing about the copy's error.
boost::asio::awaitable<void> transfer_drop_remote(std::shared_ptr<SftpClient> client, std::string path) {
  if (client->closed()) co_return;
  auto tidy = transfer_tidy(*client);
  [[maybe_unused]] auto removed = co_await tidy->remove(std::move(path));
}

// Gives the complete partial file the target's name. posix-rename
// replaces the target in one step, so the old file stays whole until the new
// one takes its name; under the skip policy a plain rename refuses a target
// that appeared meanwhile. Without posix-rename a plain rename is tried
// first, and only a refusal looks for a target to remove.
boost::asio::awaitable<FilesResult<bool>> transfer_replace_remote(std::shared_ptr<SftpClient> client, const CopyJob& job,
                                                                  std::string partial, std::string target) {
  SftpResult<void> renamed;
  if (job.skip_existing) {
    renamed = co_await client->rename(partial, target);
  } else if (client->extensions().posix_rename) {
    renamed = co_await client->posix_rename(partial, target);
  } else {
    renamed = co_await client->rename(partial, target);
    if (!renamed && !renamed.error().fatal()) {
      auto exists = co_await remote_exists(client, target);
      if (!exists) co_return std::unexpected(std::move(exists.error()));
      if (*exists) [[maybe_unused]]
        auto removed = co_await client->remove(target);
      renamed = co_await client->rename(partial, target);
    }
  }
  if (!renamed) {
    auto error = map_sftp_error(*client, "rename", partial, renamed.error());
    co_await transfer_drop_remote(client, partial);
    co_return std::unexpected(std::move(error));
  }
  co_return true;
}

// The file's mode the user's umask gives a new one; the mask is read once.
mode_t transfer_new_file_mode() {
  static const mode_t mask = transfer_umask();
  return static_cast<mode_t>(0666 & ~mask);
}

// A small file read into memory, then its handle closed while the partial
// file is made, written, given its mode and time and renamed in one local
// call. Nothing when the file turned out larger than memory keeps (its
// handle then closed): the caller reads it again the long way.
boost::asio::awaitable<std::optional<FilesResult<bool>>> transfer_download_whole(
    std::shared_ptr<SftpClient> client, const CopyJob& job, std::string handle, std::string partial, std::string target,
    sftp::Attrs attrs) {
  struct Held {
    std::mutex mutex;
    std::string bytes;
    bool over = false;
  };
  // Pieces past this would grow memory without end; the file is then read
  // again into a partial file.
  constexpr std::uint64_t k_held_limit = 4 * k_whole_file_limit;
  auto held = std::make_shared<Held>();
  auto keep = [held](std::uint64_t offset, std::string bytes) -> boost::asio::awaitable<Result<void>> {
    std::lock_guard lock(held->mutex);
    if (offset + bytes.size() > k_held_limit) {
      held->over = true;
      co_return fail("the file grew while it was read");
    }
    if (held->bytes.size() < offset + bytes.size()) held->bytes.resize(offset + bytes.size());
    held->bytes.replace(offset, bytes.size(), bytes);
    co_return Result<void>();
  };
  auto got = co_await client->download(handle, keep, {}, job.stop, attrs.size);
  if (!got) {
    auto tidy = transfer_tidy(*client);
    [[maybe_unused]] auto closed = co_await tidy->close(std::move(handle));
    if (held->over) co_return std::nullopt;
    co_return std::optional<FilesResult<bool>>(std::unexpected(transfer_download_failure(*client, job.source, partial,
                                                                                         got.error())));
  }
  held->bytes.resize(*got);
  struct Written {
    std::string op;
    int error = 0;
  };
  auto write = [held, partial, target, mtime = attrs.mtime, skip = job.skip_existing,
                noted = job.partial_made]() -> Written {
    if (noted) noted(partial);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {"create", errno};
    auto drop = [&](std::string op, int err) {
      ::close(fd);
      ::unlink(partial.c_str());
      return Written{std::move(op), err};
    };
    const std::string& bytes = held->bytes;
    for (std::size_t done = 0; done < bytes.size();) {
      const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return drop("write", n == 0 ? EIO : errno);
      done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, transfer_new_file_mode());
    if (mtime) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*mtime), 0}};
      ::futimens(fd, times);
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(partial.c_str());
      return {"write", err};
    }
    const int renamed = skip ? ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                             : ::rename(partial.c_str(), target.c_str());
    if (renamed != 0) {
      const int err = errno;
      ::unlink(partial.c_str());
      return {"rename", err};
    }
    return {};
  };
  // The remote close goes out before the local call starts.
  auto both = co_await (client->close(std::move(handle)) && detail::local_call(job.pool, std::move(write)));
  const auto& written = std::get<1>(both);
  if (written.error != 0) {
    co_return std::optional<FilesResult<bool>>(std::unexpected(transfer_local(written.op, partial,
                                                                              transfer_errno(written.error))));
  }
  if (job.progress) job.progress(*got);
  transfer_check_size(job, attrs.size, *got, "on the server");
  co_return std::optional<FilesResult<bool>>(true);
}

}  // namespace

std::string partial_name(std::string_view name, std::string_view transfer_id) {
  // A long name gives up its end, cut between characters, so that the
  // partial name stays within the file systems' limit of 255 bytes.
  constexpr std::size_t k_name_max = 255;
  const std::size_t room = k_name_max - std::min(k_name_max, transfer_id.size() + k_partial_suffix.size() + 1);
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string out(name);
  out += '.';
  out += transfer_id;
  out += k_partial_suffix;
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
  // Opened without waiting, so that a FIFO or a device swapped in after the
  // walk looked never holds the transfer; only a regular file is read.
  // A small regular file is read whole in the same call.
  struct Opened {
    int fd = -1;
    int open_error = 0;
    int stat_error = 0;
    int read_error = 0;
    struct stat st{};
    std::optional<std::string> whole;
  };
  auto open_source = [path = job.source] {
    Opened o;
    o.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (o.fd < 0) {
      o.open_error = errno;
      // A socket cannot be opened at all; it is skipped like the rest.
      if (::stat(path.c_str(), &o.st) == 0 && !S_ISREG(o.st.st_mode)) o.open_error = 0;
      return o;
    }
    if (::fstat(o.fd, &o.st) != 0) {
      o.stat_error = errno;
      return o;
    }
    if (!S_ISREG(o.st.st_mode) || static_cast<std::uint64_t>(o.st.st_size) > k_whole_file_limit) return o;
    // One byte more than the limit shows a file that grew past it, which
    // then goes the long way.
    std::string bytes(k_whole_file_limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const auto n = ::pread(o.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        o.read_error = errno;
        return o;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got <= k_whole_file_limit) {
      bytes.resize(got);
      o.whole = std::move(bytes);
      ::close(o.fd);
      o.fd = -1;
    }
    return o;
  };
  auto opened = co_await detail::local_call(job.pool, std::move(open_source));
  auto source = std::make_shared<TransferFd>(opened.fd, job.pool);
  const struct stat st = opened.st;
  if (opened.open_error != 0)
    co_return std::unexpected(transfer_local("read", job.source, transfer_errno(opened.open_error)));
  if (opened.stat_error != 0)
    co_return std::unexpected(transfer_local("stat", job.source, transfer_errno(opened.stat_error)));
  if (opened.read_error != 0)
    co_return std::unexpected(transfer_local("read", job.source, transfer_errno(opened.read_error)));
  if (!S_ISREG(st.st_mode)) {
    if (job.warning) job.warning(transfer_not_regular(job.name));
    co_return false;
  }
  if (job.file_started) job.file_started(job.name, static_cast<std::uint64_t>(st.st_size));
  const auto partial = join_remote_path(job.dest_dir, partial_name(job.name, job.transfer_id));
  if (job.stop.stop_requested()) co_return std::unexpected(transfer_cancelled());
  if (auto open = ensure_open(*client); !open) co_return std::unexpected(std::move(open.error()));
  // No attributes: the new file takes the server's default mode, whatever the
  // local file's bits are.
  const sftp::Attrs server_default;
  auto handle = co_await client->open(partial, sftp::fxf_write | sftp::fxf_creat | sftp::fxf_trunc, server_default);
  if (!handle) {
    transfer_note_refusal(job, handle.error());
    co_return std::unexpected(map_sftp_error(*client, "write", partial, handle.error()));
  }

  std::optional<FilesError> failure;
  // The time where it is representable.
  sftp::Attrs times;
  if (st.st_mtime >= 0) {
    times.atime = static_cast<std::uint32_t>(st.st_mtime);
    times.mtime = static_cast<std::uint32_t>(st.st_mtime);
  }
  if (opened.whole) {
    // The data, the time and the close go out back to back.
    const auto size = opened.whole->size();
    std::vector<sftp::Attrs> sets;
    if (times.mtime) sets.push_back(times);
    auto finished = co_await client->write_and_close(*handle, std::move(*opened.whole), std::move(sets));
    if (!finished.written) {
      failure = map_sftp_error(*client, "write", partial, finished.written.error());
    } else if (!finished.closed) {
      failure = map_sftp_error(*client, "write", partial, finished.closed.error());
    } else {
      if (job.progress) job.progress(size);
      transfer_check_size(job, static_cast<std::uint64_t>(st.st_size), size, "on this computer");
      if (times.mtime && !finished.attrs.empty() && !finished.attrs.front()) {
        VLOG_DEBUG(k_transfer_target, "could not preserve mtime on upload: {}",
                   display(map_sftp_error(*client, "set times", partial, finished.attrs.front().error())));
      }
    }
    if (failure) {
      co_await transfer_drop_remote(client, partial);
      co_return std::unexpected(std::move(*failure));
    }
    co_return co_await transfer_replace_remote(client, job, partial, target);
  }

  // Each piece is read on the pool; the client asks for several ahead, so a
  // slow disk holds neither the runtime's threads nor the writes in flight.
  auto read_source = [source, pool = job.pool](std::uint64_t offset, std::size_t length) {
    auto read = [source, offset, length]() -> Result<std::string> {
      std::string bytes;
      int err = 0;
      bytes.resize_and_overwrite(length, [&](char* data, std::size_t room) {
        const auto n = ::pread(source->get(), data, room, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        err = errno;
        return std::size_t{0};
      });
      if (err != 0) return fail(transfer_errno(err));
      return bytes;
    };
    return detail::local_call(pool, std::move(read));
  };
  auto sent = co_await client->upload(*handle, read_source, job.progress, job.stop);
  SftpResult<void> closed;
  if (sent) {
    closed = co_await client->close(*handle);
  } else {
    auto tidy = transfer_tidy(*client);
    closed = co_await tidy->close(*handle);
  }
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
  if (times.mtime) {
    if (auto open = ensure_open(*client); !open) {
      VLOG_DEBUG(k_transfer_target, "could not preserve mtime on upload: {}", display(open.error()));
    } else if (auto set = co_await client->setstat(partial, times); !set) {
      VLOG_DEBUG(k_transfer_target, "could not preserve mtime on upload: {}",
                 display(map_sftp_error(*client, "set times", partial, set.error())));
    }
  }
  auto replaced = co_await transfer_replace_remote(client, job, partial, target);
  if (replaced) transfer_check_size(job, static_cast<std::uint64_t>(st.st_size), *sent, "on this computer");
  co_return replaced;
}

boost::asio::awaitable<FilesResult<bool>> download_file(std::shared_ptr<SftpClient> client, CopyJob job) {
  if (auto ok = check_local_entry_name(job.name); !ok) {
    co_return std::unexpected(FilesError{files_error::InvalidName{ok.error(), job.name}});
  }
  const auto target = (std::filesystem::path(job.dest_dir) / job.name).string();
  if (job.skip_existing) {
    // A link of any kind, even one to nothing, is an entry that exists.
    auto look = [target] {
      struct stat st{};
      return ::lstat(target.c_str(), &st) == 0;
    };
    const bool exists = co_await detail::local_call(job.pool, std::move(look));
    if (exists) {
      if (job.warning) job.warning("skipped " + job.name + " (already exists)");
      co_return false;
    }
  }
  FilesResult<sftp::Attrs> attrs;
  if (job.source_attrs) {
    attrs = *job.source_attrs;
  } else {
    attrs = co_await remote_stat(client, job.source);
  }
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  // A device or a pipe on the server has no end to read to.
  if (attrs->permissions && entry_kind_of(attrs->permissions) != EntryKind::file) {
    if (job.warning) job.warning(transfer_not_regular(job.name));
    co_return false;
  }
  if (job.file_started) job.file_started(job.name, attrs->size);
  const auto partial = (std::filesystem::path(job.dest_dir) / partial_name(job.name, job.transfer_id)).string();
  if (job.stop.stop_requested()) co_return std::unexpected(transfer_cancelled());
  if (auto open = ensure_open(*client); !open) co_return std::unexpected(std::move(open.error()));
  auto handle = co_await client->open(job.source, sftp::fxf_read, {});
  if (!handle) {
    transfer_note_refusal(job, handle.error());
    co_return std::unexpected(map_sftp_error(*client, "read", job.source, handle.error()));
  }
  if (attrs->size && *attrs->size <= k_whole_file_limit) {
    auto whole = co_await transfer_download_whole(client, job, *handle, partial, target, *attrs);
    if (whole) co_return std::move(*whole);
    // The file grew past what is kept in memory: read again the long way.
    handle = co_await client->open(job.source, sftp::fxf_read, {});
    if (!handle) co_return std::unexpected(map_sftp_error(*client, "read", job.source, handle.error()));
  }
  // Noted where the local calls run, before the file is made.
  auto create = [partial, noted = job.partial_made] {
    if (noted) noted(partial);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return std::pair{fd, fd < 0 ? errno : 0};
  };
  const auto created = co_await detail::local_call(job.pool, std::move(create));
  auto out = std::make_shared<TransferFd>(created.first, job.pool);
  if (out->get() < 0) {
    const int err = created.second;
    [[maybe_unused]] auto closed = co_await client->close(*handle);
    co_return std::unexpected(transfer_local("create", partial, transfer_errno(err)));
  }
  // Each piece is written on the pool, beside the others the client hands
  // over meanwhile; pwrite keeps them apart by offset.
  auto write_partial = [out, pool = job.pool](std::uint64_t offset, std::string bytes) {
    auto write = [out, offset, bytes = std::move(bytes)]() -> Result<void> {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const auto n = ::pwrite(out->get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) return fail(n == 0 ? std::string("the write took no bytes") : transfer_errno(errno));
        done += static_cast<std::size_t>(n);
      }
      return {};
    };
    return detail::local_call(pool, std::move(write));
  };
  auto got = co_await client->download(*handle, write_partial, job.progress, job.stop);
  if (got) {
    [[maybe_unused]] auto closed = co_await client->close(*handle);
  } else {
    auto tidy = transfer_tidy(*client);
    [[maybe_unused]] auto closed = co_await tidy->close(*handle);
  }
  std::optional<FilesError> failure;
  if (!got) {
    failure = transfer_download_failure(*client, job.source, partial, got.error());
  }
  if (!failure) {
    // The device's mode is not carried: the file gets what the user's umask
    // gives a new file, and the source's time.
    std::optional<std::uint32_t> mtime = attrs->mtime;
    auto finish = [out, mtime] {
      ::fchmod(out->get(), transfer_new_file_mode());
      if (mtime) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*mtime), 0}};
        if (::futimens(out->get(), times) != 0) {
          VLOG_DEBUG(k_transfer_target, "could not preserve mtime on download: {}", transfer_errno(errno));
        }
      }
      return out->close();
    };
    const int err = co_await detail::local_call(job.pool, std::move(finish));
    if (err != 0) failure = transfer_local("write", partial, transfer_errno(err));
  }
  if (failure) {
    auto drop = [out, partial] {
      out->close();
      ::unlink(partial.c_str());
    };
    co_await detail::local_call(job.pool, std::move(drop));
    co_return std::unexpected(std::move(*failure));
  }
  // rename replaces the target in one step, and a link standing there as a
  // link, never what it points at; under the skip policy a target that
  // appeared meanwhile is left alone.
  const bool skip = job.skip_existing;
  auto replace = [partial, target, skip] {
    const int renamed = skip ? ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                             : ::rename(partial.c_str(), target.c_str());
    if (renamed == 0) return 0;
    const int err = errno;
    ::unlink(partial.c_str());
    return err;
  };
  const int rename_error = co_await detail::local_call(job.pool, std::move(replace));
  if (rename_error != 0) co_return std::unexpected(transfer_local("rename", partial, transfer_errno(rename_error)));
  transfer_check_size(job, attrs->size, *got, "on the server");
  co_return true;
}

}  // namespace velmora::files
