#pragma once

// The remote operations the file commands and transfers use, over a files
// session's SFTP client: every failure is a FilesError, and a lost stream
// marks the session closed for good.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/files/error.hpp"
#include "velmora/files/records.hpp"
#include "velmora/files/sftp_client.hpp"

namespace velmora::files {

template <class T>
using FilesResult = std::expected<T, FilesError>;

// No folder listing returns more entries than this.
inline constexpr std::uint64_t k_listing_cap = 20000;

// How long one folder's listing may take, however the server answers.
inline constexpr std::chrono::seconds k_listing_deadline{120};

struct RemoteListing {
  std::vector<FileEntry> entries;  // in the server's order
  bool truncated = false;
  // The names left out as unsafe, in the server's order.
  std::vector<std::string> refused;
};

// SessionClosed once the client's stream is gone.
FilesResult<void> ensure_open(const SftpClient& client);
// A lost stream closes the session (SessionClosed); a wait the caller
// stopped is Cancelled; anything else is Remote {op, path, the client's text
// made printable}.
FilesError map_sftp_error(SftpClient& client, std::string_view op, std::string_view path, const SftpError& error);

// "rwxr-xr-x" from the low nine bits; nine "-" without permissions.
std::string perms_text(std::optional<std::uint32_t> permissions);
EntryKind entry_kind_of(std::optional<std::uint32_t> permissions);
FileEntry remote_entry(const sftp::NameEntry& entry);

boost::asio::awaitable<FilesResult<sftp::Attrs>> remote_stat(std::shared_ptr<SftpClient> client, std::string path);
// False when the server answers "No such file".
boost::asio::awaitable<FilesResult<bool>> remote_exists(std::shared_ptr<SftpClient> client, std::string path);
boost::asio::awaitable<FilesResult<void>> remote_mkdir(std::shared_ptr<SftpClient> client, std::string path);
boost::asio::awaitable<FilesResult<void>> remote_rename(std::shared_ptr<SftpClient> client, std::string from,
                                                        std::string to);
boost::asio::awaitable<FilesResult<void>> remote_remove_file(std::shared_ptr<SftpClient> client, std::string path);
boost::asio::awaitable<FilesResult<void>> remote_remove_dir(std::shared_ptr<SftpClient> client, std::string path);
// Entries with unsafe names are left out and named in `refused`; "." and
// ".." are left out silently. Every entry read counts against `cap`, and so
// does an answer without any, so that reading stops once `cap` are read and
// one more is seen (`truncated`); past `deadline` the listing fails.
boost::asio::awaitable<FilesResult<RemoteListing>> list_remote_dir(std::shared_ptr<SftpClient> client, std::string path,
                                                                   std::uint64_t cap = k_listing_cap,
                                                                   std::chrono::seconds deadline = k_listing_deadline);
inline constexpr std::uint64_t k_delete_depth_limit = 64;
inline constexpr std::uint64_t k_delete_entry_limit = 50000;

// Removes `path` (LSTAT first, so a link is removed, never followed); a
// folder needs `recursive` unless empty. The tree is walked breadth-first
// through its listings, files removed on the way and folders last, deepest
// first, within the depth, entry and per-folder limits.
boost::asio::awaitable<FilesResult<void>> delete_remote(std::shared_ptr<SftpClient> client, std::string path,
                                                        bool recursive);

// The login folder: the canonical form of ".", normalized.
boost::asio::awaitable<FilesResult<std::string>> resolve_remote_home(std::shared_ptr<SftpClient> client);

}  // namespace velmora::files
