#pragma once

// An SFTP version 3 client over one byte stream. A reading task pairs each
// reply with its request by id and a writing task sends the queued packets in
// batches, so requests from several tasks (and many of one transfer) are in
// flight at once.
//
//   auto client = co_await SftpClient::start(std::move(transport));
//   auto home = co_await (*client)->realpath(".");
//   auto handle = co_await (*client)->open("/tmp/x", sftp::fxf_read, {});
//   co_await (*client)->download(*handle, sink, progress);

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/files/error.hpp"
#include "velmora/files/sftp_packet.hpp"
#include "velmora/files/sftp_transport.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::files {

// One failed request. Only `io` means the stream is gone; the others leave
// the client usable. `timeout`: the server answered nothing for the silence
// limit; `cancelled`: the caller stopped waiting for the answer.
struct SftpError {
  enum class Kind { status, timeout, limit, unexpected, io, cancelled } kind = Kind::io;
  std::uint32_t code = 0;  // status: the server's code
  std::string message;     // status: the server's text; limit and io: what happened

  // "No such file: <message>", "the server stopped answering", "Limit
  // exceeded: <message>", "Unexpected packet", "I/O: <message>", "Cancelled".
  std::string text() const;
  bool fatal() const noexcept { return kind == Kind::io; }
};

template <class T>
using SftpResult = std::expected<T, SftpError>;

struct SftpSettings {
  // A request fails with `timeout` once it has waited this long and the
  // server has sent nothing for as long.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  std::uint32_t packet_length = 262144;
};

// Reads and writes are never shorter than this, whatever the server
// announces: shorter ones would take a request per few bytes.
inline constexpr std::uint32_t k_sftp_least_length = 1024;

// What bounds a client's waits for answers, besides the silence limit: a
// stop request ends them at once (`cancelled`); none lasts past the
// deadline, nor once the server has sent nothing for `quiet` since the wait
// began (`timeout`). The late answer is dropped.
struct SftpBounds {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> quiet;
};

// A stopped OPEN or OPENDIR is still waited for while the server keeps
// answering, until it has said nothing for the quiet time and never past the
// limit, so that the handle it may grant (and the file it may make) is known
// and closed; it then fails as cancelled.
inline constexpr std::chrono::milliseconds k_sftp_stopped_open_quiet{1000};
inline constexpr std::chrono::milliseconds k_sftp_stopped_open_limit{10000};

// The server's announced limits; nothing for an item it did not limit.
struct SftpLimits {
  std::optional<std::uint64_t> max_packet_length;
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
};

struct SftpExtensions {
  bool hardlink = false;
  bool fsync = false;
  bool statvfs = false;
  bool expand_path = false;
  bool posix_rename = false;
  bool limits = false;
};

// Where a download's bytes go: each piece with its offset in the file (the
// pieces may arrive out of order, and several may be in the sink at once
// while the reads go on); a failure stops the download.
using DownloadSink = std::function<boost::asio::awaitable<Result<void>>(std::uint64_t offset, std::string bytes)>;
// Where an upload's bytes come from: at most `length` bytes from `offset`,
// nothing at the end. Several pieces may be asked for at once, ahead of the
// writes.
using UploadSource = std::function<boost::asio::awaitable<Result<std::string>>(std::uint64_t offset, std::size_t length)>;
// Told the running total of bytes moved.
using TransferProgress = std::function<void(std::uint64_t bytes)>;

// An upload's writes are sized so that one is acknowledged at least every
// spacing, never smaller than the least nor larger than the server takes.
inline constexpr std::uint32_t k_paced_write_least = 8192;
inline constexpr std::chrono::milliseconds k_paced_ack_spacing{25};
// The write size for a link that acknowledged `bytes` in `elapsed`, of at
// most `most`.
std::uint32_t paced_write_length(std::uint32_t most, std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// What stopped a transfer: the server or stream, the local side, or the
// caller's stop request.
struct TransferError {
  enum class Kind { remote, local, cancelled } kind;
  SftpError remote;
  std::string local;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  struct Core;

  // Exchanges versions, asks for the server's limits when it offers them and
  // starts the reading and writing tasks on the calling task's executor.
  // The failure is the start's text, printable ASCII of at most 160
  // characters; the stream is shut down.
  static boost::asio::awaitable<std::expected<std::shared_ptr<SftpClient>, FilesError>> start(
      std::unique_ptr<SftpTransport> transport, SftpSettings settings = {});

  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // The same client, whose requests wait for their answers only within
  // `bounds` (those of this client are not kept). It keeps this client's
  // stream alive.
  std::shared_ptr<SftpClient> bounded(SftpBounds bounds);

  const SftpLimits& limits() const noexcept;
  const SftpExtensions& extensions() const noexcept;
  std::uint32_t packet_length() const noexcept;
  // How many bytes one read asks for and one write carries, and how many
  // of them are in flight at once.
  std::uint32_t read_length() const noexcept;
  std::uint32_t write_length() const noexcept;
  std::uint32_t window() const noexcept;

  // True once the stream has ended or failed; it never turns false again.
  bool closed() const;
  // Watches the closed flag (for the session's closed event).
  runtime::WatchReceiver<bool> closed_watch() const;
  void mark_closed();
  // Sends end-of-file and marks the client closed.
  boost::asio::awaitable<void> shutdown();

  boost::asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  boost::asio::awaitable<SftpResult<sftp::Attrs>> stat(std::string path);
  boost::asio::awaitable<SftpResult<sftp::Attrs>> lstat(std::string path);
  boost::asio::awaitable<SftpResult<void>> setstat(std::string path, sftp::Attrs attrs);
  boost::asio::awaitable<SftpResult<void>> mkdir(std::string path, sftp::Attrs attrs);
  boost::asio::awaitable<SftpResult<void>> rmdir(std::string path);
  boost::asio::awaitable<SftpResult<void>> remove(std::string path);
  boost::asio::awaitable<SftpResult<void>> rename(std::string from, std::string to);
  // posix-rename@openssh.com, which replaces `to`; plain RENAME when the
  // server does not offer it.
  boost::asio::awaitable<SftpResult<void>> posix_rename(std::string from, std::string to);

  boost::asio::awaitable<SftpResult<std::string>> open(std::string path, std::uint32_t flags, sftp::Attrs attrs);
  boost::asio::awaitable<SftpResult<std::string>> opendir(std::string path);
  // The next batch of names; nothing once the folder is read to its end.
  boost::asio::awaitable<SftpResult<std::optional<std::vector<sftp::NameEntry>>>> readdir(std::string handle);
  boost::asio::awaitable<SftpResult<void>> close(std::string handle);
  boost::asio::awaitable<SftpResult<void>> fsetstat(std::string handle, sftp::Attrs attrs);

  // Reads the open file to its end with a window of reads in flight and at
  // most a window of pieces in the sink; gives the bytes read once the sink
  // has them all. `stop` (else the client's own) ends it at once as
  // cancelled, whatever the server does. The progress counts the data as it comes in, within a
  // reply as well as at its end, and ends at the bytes read.
  // With the file's size known (a listing's or a stat's), the reads stop
  // there but for one past it that sees the end; a file that has grown since
  // is read on to its new end.
  boost::asio::awaitable<std::expected<std::uint64_t, TransferError>> download(
      std::string handle, DownloadSink sink, TransferProgress progress = {}, std::stop_token stop = {},
      std::optional<std::uint64_t> size = std::nullopt);
  // Writes the source into the open file from offset 0 with a window of
  // writes in flight, each sized by paced_write_length from how fast the
  // last ones were acknowledged; gives the bytes written. The progress
  // counts what the server has acknowledged.
  boost::asio::awaitable<std::expected<std::uint64_t, TransferError>> upload(std::string handle, UploadSource source,
                                                                             TransferProgress progress = {},
                                                                             std::stop_token stop = {});

  // What write_and_close's requests each came to.
  struct Finished {
    SftpResult<void> written;
    std::vector<SftpResult<void>> attrs;  // one for each set
    SftpResult<void> closed;
  };
  // Writes `bytes` into the open file from offset 0, sets each of `attrs` on
  // it in turn and closes it, all sent back to back in one go: the server
  // takes the requests on one handle in order.
  boost::asio::awaitable<Finished> write_and_close(std::string handle, std::string bytes,
                                                   std::vector<sftp::Attrs> attrs);

 private:
  explicit SftpClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  SftpBounds bounds_;
  // A bounded client's: the client that owns the stream's tasks.
  std::shared_ptr<SftpClient> owner_;
  runtime::TaskHandle<void> reader_task_;
  runtime::TaskHandle<void> writer_task_;
  runtime::TaskHandle<void> watch_task_;
};

}  // namespace velmora::files
