/*
 * Carries out file operations on a server through an SftpClient, as coroutines that return a
 * FilesResult. Each one first checks that the session is open, and that any path it was given can
 * be sent, then makes its request and turns a failure into a FilesError. A fatal failure marks the
 * client closed, so later calls stop at that first check. Recursive deletion is built from the
 * listing and the two remove functions, and keeps its own list of folders instead of recursing.
 */
#include "velmora/files/remote.hpp"

#include <initializer_list>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/log.hpp"
#include "velmora/files/names.hpp"

namespace velmora::files {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view k_remote_target = "velmora_files::sftp";

std::string remote_entry_path(std::string_view path) {
  auto out = normalize_remote_path(path);
  while (out.size() > 2 && out.ends_with("/.")) out.resize(out.size() - 2);
  // The loop stops at two characters so that it can't leave an empty path: "/a/./." becomes "/a",
  // while "/." is left for this line to turn into "/".
  if (out == "/.") out = "/";
  return out;
}

FilesResult<RemoteListing> remote_listing_too_long(std::chrono::seconds deadline) {
  return std::unexpected(FilesError{
      files_error::LimitExceeded{static_cast<std::uint64_t>(deadline.count()), "seconds spent listing one folder"}});
}

FilesError remote_closed() { return FilesError{files_error::SessionClosed{}}; }

}  // namespace

namespace {

// Open, and every path one that can be sent.
FilesResult<void> remote_ready(const SftpClient& client, std::initializer_list<std::string_view> paths) {
  // The session comes first, so a closed one is reported as such even when a path is bad too.
  if (auto open = ensure_open(client); !open) return open;
  for (const auto path : paths) {
    if (auto ok = check_path_text(path); !ok) return ok;
  }
  return {};
}

}  // namespace

FilesResult<void> ensure_open(const SftpClient& client) {
  if (client.closed()) return std::unexpected(remote_closed());
  return {};
}

FilesError map_sftp_error(SftpClient& client, std::string_view op, std::string_view path, const SftpError& error) {
  // Tested before fatal(), so a cancelled request never closes the session from here.
  if (error.kind == SftpError::Kind::cancelled) return FilesError{files_error::Cancelled{}};
  if (error.fatal()) {
    // This is what makes ensure_open refuse the calls that follow.
    client.mark_closed();
    VLOG_WARN(k_remote_target, {{"op", op}}, "sftp session failed fatally");
    return remote_closed();
  }
  return FilesError{files_error::Remote{std::string(op), std::string(path), sanitize_remote_text(error.text())}};
}

// Tests the nine permission bits from the owner's read bit down, so 0644 gives "rw-r--r--". Higher
// bits are ignored, and missing permissions give nine dashes.
std::string perms_text(std::optional<std::uint32_t> permissions) {
  const std::uint32_t bits = permissions.value_or(0);
  std::string out(9, '-');
  constexpr char letters[3] = {'r', 'w', 'x'};
  for (int i = 0; i < 9; ++i) {
    if (bits & (0400u >> i)) out[static_cast<std::size_t>(i)] = letters[i % 3];
  }
  return out;
}

EntryKind entry_kind_of(std::optional<std::uint32_t> permissions) {
  if (!permissions) return EntryKind::other;
  // The top four of the mode's sixteen bits hold the type: octal 040755 is 0x41ED, which masks to
  // 0x4000, a folder.
  switch (*permissions & 0xF000) {
    case 0x4000: return EntryKind::dir;
    case 0x8000: return EntryKind::file;
    case 0xA000: return EntryKind::symlink;
    default: return EntryKind::other;
  }
}

FileEntry remote_entry(const sftp::NameEntry& entry) {
  FileEntry out;
  out.name = entry.filename;
  out.kind = entry_kind_of(entry.attrs.permissions);
  out.size = entry.attrs.size;
  if (entry.attrs.mtime) out.mtime = static_cast<std::int64_t>(*entry.attrs.mtime);
  out.perms = perms_text(entry.attrs.permissions);
  return out;
}

boost::asio::awaitable<FilesResult<sftp::Attrs>> remote_stat(std::shared_ptr<SftpClient> client, std::string path) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  auto attrs = co_await client->stat(path);
  if (!attrs) co_return std::unexpected(map_sftp_error(*client, "stat", path, attrs.error()));
  co_return *attrs;
}

boost::asio::awaitable<FilesResult<bool>> remote_exists(std::shared_ptr<SftpClient> client, std::string path) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  // stat follows links, so a link whose target is gone counts as not existing.
  auto attrs = co_await client->stat(path);
  if (attrs) co_return true;
  // Only this answer means no. Others, such as a refused permission, stay errors, so a path that
  // couldn't be checked isn't taken for a free one.
  if (attrs.error().kind == SftpError::Kind::status && attrs.error().code == sftp::fx_no_such_file) co_return false;
  co_return std::unexpected(map_sftp_error(*client, "stat", path, attrs.error()));
}

boost::asio::awaitable<FilesResult<void>> remote_mkdir(std::shared_ptr<SftpClient> client, std::string path) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  // Empty attributes leave the new folder's permissions to the server.
  auto made = co_await client->mkdir(path, {});
  if (!made) co_return std::unexpected(map_sftp_error(*client, "mkdir", path, made.error()));
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> remote_rename(std::shared_ptr<SftpClient> client, std::string from,
                                                        std::string to) {
  if (auto open = remote_ready(*client, {from, to}); !open) co_return std::unexpected(std::move(open.error()));
  auto renamed = co_await client->rename(from, to);
  if (!renamed) {
    // The server's bare failure for a taken name says nothing the user can act on.
    const auto& error = renamed.error();
    if (error.kind == SftpError::Kind::status && error.code == sftp::fx_failure) {
      // lstat also finds a link with a missing target, which takes the name just the same. If this
      // check fails, the rename's own error is the one reported.
      auto taken = co_await client->lstat(to);
      if (taken) {
        co_return std::unexpected(FilesError{files_error::Remote{
            "rename", from, "a file named " + quoted_name(remote_file_name(to)) + " already exists there"}});
      }
    }
    co_return std::unexpected(map_sftp_error(*client, "rename", from, error));
  }
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> remote_remove_file(std::shared_ptr<SftpClient> client, std::string path) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  auto removed = co_await client->remove(path);
  if (!removed) co_return std::unexpected(map_sftp_error(*client, "delete", path, removed.error()));
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> remote_remove_dir(std::shared_ptr<SftpClient> client, std::string path) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  auto removed = co_await client->rmdir(path);
  if (!removed) co_return std::unexpected(map_sftp_error(*client, "delete", path, removed.error()));
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<RemoteListing>> list_remote_dir(std::shared_ptr<SftpClient> client, std::string path,
                                                                   std::uint64_t cap, std::chrono::seconds deadline) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  // Set once, so the deadline covers the open and all reads together rather than each by itself.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto opened = co_await (timer.async_wait(asio::use_awaitable) || client->opendir(path));
  if (opened.index() == 0) co_return remote_listing_too_long(deadline);
  auto handle = std::move(std::get<1>(opened));
  if (!handle) co_return std::unexpected(map_sftp_error(*client, "list", path, handle.error()));
  RemoteListing listing;
  // Every entry read and every answer without one: a server that sends
  // nothing usable, however fast, still comes to the cap.
  std::uint64_t read = 0;
  // One "." and one ".." are what any server sends; more of them count.
  int free_dots = 2;
  // Failures inside the loop are kept and not returned at once, so that the handle is closed
  // first.
  std::optional<SftpError> failure;
  bool late = false;
  bool done = false;
  while (!done) {
    auto next = co_await (timer.async_wait(asio::use_awaitable) || client->readdir(*handle));
    if (next.index() == 0) {
      late = true;
      break;
    }
    auto batch = std::move(std::get<1>(next));
    if (!batch) {
      failure = std::move(batch.error());
      break;
    }
    // No batch at all is the server's end of the folder, unlike an empty batch, which is counted
    // below.
    if (!*batch) break;
    if ((*batch)->empty()) {
      if (read >= cap) {
        listing.truncated = true;
        break;
      }
      ++read;
      continue;
    }
    for (const auto& entry : **batch) {
      const bool dot = entry.filename == "." || entry.filename == "..";
      if (dot && free_dots > 0) {
        --free_dots;
        continue;
      }
      // Checked before the entry is taken, so a folder with exactly cap entries isn't marked
      // truncated; the next one sets the mark.
      if (read >= cap) {
        listing.truncated = true;
        // The break leaves only the inner loop; this ends the outer one.
        done = true;
        break;
      }
      ++read;
      // A surplus dot entry has used up some of the cap by now but is still not listed.
      if (dot) continue;
      if (!check_entry_name(entry.filename)) {
        listing.refused.push_back(entry.filename);
        continue;
      }
      listing.entries.push_back(remote_entry(entry));
    }
  }
  // Reached however the loop ended. The results are then judged in order: the deadline, a failed
  // read, and last a failed close, which also discards the listing.
  auto closed = co_await client->close(*handle);
  if (late) co_return remote_listing_too_long(deadline);
  if (failure) co_return std::unexpected(map_sftp_error(*client, "list", path, *failure));
  if (!closed) co_return std::unexpected(map_sftp_error(*client, "list", path, closed.error()));
  if (!listing.refused.empty()) {
    VLOG_WARN(k_remote_target, {{"refused", listing.refused.size()}}, "dropped directory entries with unsafe names");
  }
  VLOG_DEBUG(k_remote_target, {{"entries", listing.entries.size()}, {"truncated", listing.truncated}}, "remote listing");
  co_return listing;
}

boost::asio::awaitable<FilesResult<void>> delete_remote(std::shared_ptr<SftpClient> client, std::string path,
                                                        bool recursive) {
  if (auto open = remote_ready(*client, {path}); !open) co_return std::unexpected(std::move(open.error()));
  // A trailing "/" or "/." would make the server look through a link; the
  // entry itself is what goes.
  path = remote_entry_path(path);
  // lstat describes a link itself, so a link to a folder is removed as a link and the folder's
  // contents are left alone.
  auto attrs = co_await client->lstat(path);
  if (!attrs) co_return std::unexpected(map_sftp_error(*client, "stat", path, attrs.error()));
  const auto kind = entry_kind_of(attrs->permissions);
  // Links and entries of unknown type take this path too; only a certain folder is ever walked.
  if (kind != EntryKind::dir) co_return co_await remote_remove_file(client, path);
  if (!recursive) co_return co_await remote_remove_dir(client, path);

  struct Folder {
    std::string path;
    std::uint64_t depth;
  };
  // Serves as both queue and record: folders are appended as they are found, so a parent always
  // stands before its children.
  std::vector<Folder> work{{normalize_remote_path(path), 0}};
  std::uint64_t count = 0;
  for (std::size_t cursor = 0; cursor < work.size(); ++cursor) {
    // A copy, because the push_back below may move the vector's elements while the folder is still
    // in use.
    const Folder folder = work[cursor];
    // The starting folder has depth 0. Files are removed during the walk, so stopping at this or a
    // later limit doesn't bring back those already gone.
    if (folder.depth >= k_delete_depth_limit) {
      co_return std::unexpected(FilesError{files_error::LimitExceeded{k_delete_depth_limit, "recursive delete depth"}});
    }
    auto listing = co_await list_remote_dir(client, folder.path);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    // Stops before anything in this folder is removed, since the entries left out would keep it
    // from being emptied.
    if (listing->truncated) {
      co_return std::unexpected(FilesError{
          files_error::LimitExceeded{k_listing_cap, "entries in one directory of a recursive delete"}});
    }
    for (const auto& entry : listing->entries) {
      // Counts files and folders alike but not the starting folder; exactly the limit is still
      // allowed.
      if (++count > k_delete_entry_limit) {
        co_return std::unexpected(FilesError{
            files_error::LimitExceeded{k_delete_entry_limit, "entries in a recursive delete"}});
      }
      auto child = join_remote_path(folder.path, entry.name);
      if (entry.kind == EntryKind::dir) {
        work.push_back({std::move(child), folder.depth + 1});
        continue;
      }
      auto removed = co_await remote_remove_file(client, child);
      if (!removed) co_return std::unexpected(std::move(removed.error()));
    }
  }
  // Backwards, so each folder is empty of subfolders when its turn comes: /a, /a/b, /a/c, /a/b/d
  // are removed as /a/b/d, /a/c, /a/b, /a.
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    auto removed = co_await remote_remove_dir(client, it->path);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
  }
  VLOG_INFO(k_remote_target, {{"removed", count}}, "recursive remote delete complete");
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<std::string>> resolve_remote_home(std::shared_ptr<SftpClient> client) {
  if (auto open = ensure_open(*client); !open) co_return std::unexpected(std::move(open.error()));
  // The server resolves "." against the folder the session starts in, which gives the home as an
  // absolute path.
  auto home = co_await client->realpath(".");
  if (!home) co_return std::unexpected(map_sftp_error(*client, "canonicalize", ".", home.error()));
  co_return normalize_remote_path(*home);
}

}  // namespace velmora::files
