/*
 * Exercises an SFTP client against real server processes working in a temporary directory and
 * against scripted transports that answer request by request. The process-backed tests move seeded
 * random content through open, download or upload, and close, then compare the bytes on both
 * sides. The scripted ones build replies by hand, so limits, slow arrival and bad handshakes can
 * be set exactly. Calls go through run, whose result has two layers: an outer value that may be
 * empty, and inside it the client's success or error. That is why tests check both layers before
 * dereferencing.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::TempDir;

// The length is also the seed, so two calls with the same n give the same bytes and a failure
// repeats with the same data. Each byte is the low eight bits of one 64-bit draw.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(n);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Returns null both when run yields nothing and when the start itself fails; only the second
// records a failure with the error's text here. Callers therefore assert on the pointer before
// using it.
std::shared_ptr<SftpClient> start_client(std::unique_ptr<SftpTransport> transport, SftpSettings settings = {}) {
  auto started = run(SftpClient::start(std::move(transport), settings));
  if (!started) return nullptr;
  EXPECT_TRUE(started->has_value()) << (started->has_value() ? "" : display(started->error()));
  return started->has_value() ? **started : nullptr;
}

// Passes everything through and keeps the most requests that were sent while
// their answers had not yet come back.
class CountingTransport final : public SftpTransport {
 public:
  // Takes ownership of the wrapped transport; a test that wants the counts later must keep a
  // reference to this object before moving it into the client.
  explicit CountingTransport(std::unique_ptr<SftpTransport> inner) : inner_(std::move(inner)) {}

  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    // Counted before the inner send, so a fast reply cannot be subtracted before its request was
    // added. It also has to read the bytes before the pointer is moved away on the next line.
    count(sent_, *bytes, 1);
    co_return co_await inner_->send(std::move(bytes));
  }

  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    auto got = co_await inner_->receive();
    // An error and an end of stream carry no bytes and leave the count as it is.
    if (got && *got) count(received_, **got, -1);
    co_return got;
  }

  asio::awaitable<void> shutdown() override { co_await inner_->shutdown(); }

  // The most outstanding requests since the last call.
  int take_most_outstanding() {
    const std::lock_guard lock(mutex_);
    // The peak restarts from what is still outstanding, not from zero: with 3 requests unanswered
    // the next peak is at least 3, even if nothing more is sent.
    return std::exchange(most_, outstanding_);
  }

 private:
  // The bytes go through a packet reader because the count is of whole packets, not of sends or
  // receives: one chunk may complete several packets or none. Each direction has its own reader,
  // which keeps a partial packet until the rest is fed. The step is +1 for requests and -1 for
  // replies.
  void count(sftp::PacketReader& reader, std::string_view bytes, int step) {
    const std::lock_guard lock(mutex_);
    reader.feed(bytes);
    for (auto next = reader.next(); next && *next; next = reader.next()) {
      outstanding_ += step;
      most_ = std::max(most_, outstanding_);
    }
  }

  std::unique_ptr<SftpTransport> inner_;
  // Guards both readers and both counters, since sending, receiving and the test itself reach
  // them. It is held only inside count and take_most_outstanding, not across a co_await.
  std::mutex mutex_;
  sftp::PacketReader sent_;
  sftp::PacketReader received_;
  int outstanding_ = 0;
  int most_ = 0;
};

class SftpClientTest : public ::testing::Test {
 protected:
  // Must stay ahead of server: members are built in order and the server's initializer reads this
  // path. Destruction runs the other way, so the server goes before its directory does.
  TempDir dir;
  SftpServerProcess server{dir.path().string()};
};

TEST_F(SftpClientTest, StartsWithTheServersLimitsAndExtensions) {
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->extensions().limits);
  EXPECT_TRUE(client->extensions().posix_rename);
  EXPECT_TRUE(client->extensions().fsync);
  // Asserted, not just expected, because the optional is dereferenced below.
  ASSERT_TRUE(client->limits().max_read_length);
  // OpenSSH announces reads of just under its 256 KiB packets.
  EXPECT_EQ(client->read_length(), *client->limits().max_read_length);
  EXPECT_GT(client->read_length(), 32768u);
  EXPECT_LE(client->packet_length(), 262144u);
  EXPECT_FALSE(client->closed());
  auto home = run(client->realpath("."));
  ASSERT_TRUE(home && home->has_value());
  // The local side is made canonical because realpath answers with links resolved, and a temporary
  // directory may be reached through one.
  EXPECT_EQ(fs::path(**home), fs::canonical(dir.path()));
}

// Follows one folder through its life: made, examined, renamed, listed and removed. The last stat
// then provokes an ordinary status error, which must be told apart from a failure of the
// connection.
TEST_F(SftpClientTest, FolderOperationsAndStatusErrors) {
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  const auto base = fs::canonical(dir.path()).string();
  // A leading dash, a space, a two-byte UTF-8 letter and a newline: a name that would break if it
  // were ever passed through a command line or split into lines.
  const std::string odd = base + "/-dash name \xc3\xa9\nline";
  auto made = run(client->mkdir(odd, {}));
  ASSERT_TRUE(made && made->has_value());
  EXPECT_TRUE(fs::is_directory(odd));
  auto attrs = run(client->stat(odd));
  ASSERT_TRUE(attrs && attrs->has_value());
  // 0170000 masks out the file type bits of the mode, and 0040000 is the type of a directory, so
  // the permission bits do not matter here.
  EXPECT_EQ(*(*attrs)->permissions & 0170000, 0040000u);

  auto renamed = run(client->posix_rename(odd, base + "/moved"));
  ASSERT_TRUE(renamed && renamed->has_value());
  EXPECT_TRUE(fs::is_directory(base + "/moved"));

  auto handle = run(client->opendir(base));
  ASSERT_TRUE(handle && handle->has_value());
  std::vector<std::string> names;
  // An empty batch marks the end of the listing. The bound of 100 keeps a listing that never ends
  // from hanging the test.
  for (int i = 0; i < 100; ++i) {
    auto batch = run(client->readdir(**handle));
    ASSERT_TRUE(batch && batch->has_value());
    if (!**batch) break;
    for (auto& e : ***batch) names.push_back(e.filename);
  }
  EXPECT_NE(std::ranges::find(names, "moved"), names.end());
  auto closed = run(client->close(**handle));
  EXPECT_TRUE(closed && closed->has_value());

  auto removed = run(client->rmdir(base + "/moved"));
  ASSERT_TRUE(removed && removed->has_value());
  auto missing = run(client->stat(base + "/moved"));
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(missing->error().kind, SftpError::Kind::status);
  EXPECT_EQ(missing->error().code, sftp::fx_no_such_file);
  EXPECT_TRUE(missing->error().text().starts_with("No such file: ")) << missing->error().text();
  // A status answer is not fatal, unlike the I/O error seen once the server has gone.
  EXPECT_FALSE(missing->error().fatal());
  // A failed request leaves the client usable.
  auto again = run(client->realpath("."));
  EXPECT_TRUE(again && again->has_value());
}

TEST_F(SftpClientTest, DownloadsAndUploadsWithManyRequestsInFlight) {
  auto counting = std::make_unique<CountingTransport>(server.transport());
  // The client takes ownership of the transport on the next line; this reference stays good only
  // as long as the client keeps it alive.
  CountingTransport& counted = *counting;
  auto client = start_client(std::move(counting));
  ASSERT_NE(client, nullptr);
  const auto base = fs::canonical(dir.path());
  // Not a multiple of the read length, so the last read is short.
  const auto content = random_bytes(5 * 1024 * 1024 + 12345);
  velmora::testing::write_file(base / "source.bin", content);

  auto handle = run(client->open((base / "source.bin").string(), sftp::fxf_read, {}));
  ASSERT_TRUE(handle && handle->has_value());
  std::string received(content.size(), '\0');
  std::uint64_t last_progress = 0;
  bool progress_went_back = false;
  // Pieces may be in the sink at once: each writes only its own bytes.
  auto sink = [&](std::uint64_t offset, std::string bytes) -> asio::awaitable<Result<void>> {
    // Checked before the copy, since writing past the preallocated buffer would corrupt memory
    // instead of failing the test.
    if (offset + bytes.size() > received.size()) co_return fail("past the end");
    std::copy(bytes.begin(), bytes.end(), received.begin() + static_cast<std::ptrdiff_t>(offset));
    co_return Result<void>();
  };
  auto progress = [&](std::uint64_t total) {
    // Remembers any step backwards; an equal total is allowed here.
    progress_went_back = progress_went_back || total < last_progress;
    last_progress = total;
  };
  // Discards the peak left by the handshake and the open, so the figure read after the download
  // belongs to the download alone.
  counted.take_most_outstanding();
  auto got = run(client->download(**handle, sink, progress));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_GT(counted.take_most_outstanding(), 1) << "reads wait for one another";
  EXPECT_EQ(**got, content.size());
  EXPECT_TRUE(received == content);
  EXPECT_EQ(last_progress, content.size());
  EXPECT_FALSE(progress_went_back);
  run(client->close(**handle));

  // With excl the open fails if the file is already there, so the content compared later can only
  // come from this upload.
  auto out = run(client->open((base / "copy.bin").string(), sftp::fxf_write | sftp::fxf_creat | sftp::fxf_excl,
                              sftp::Attrs{std::nullopt, std::nullopt, std::nullopt, 0600, std::nullopt, std::nullopt}));
  ASSERT_TRUE(out && out->has_value());
  // Some pieces come short, as from a file system that reads less than it
  // was asked for, with whole ones after them.
  auto source = [&](std::uint64_t offset, std::size_t length) -> asio::awaitable<Result<std::string>> {
    // Cuts a piece to a third when its offset falls in every fourth block of the asked length. For
    // a length of 1000, offset 3000 gives 3 % 4 == 3 and 333 bytes, while offset 4000 gives 4 % 4
    // == 0 and the full 1000. The upload has to notice the gap and still place every byte
    // correctly.
    co_return content.substr(offset, offset / length % 4 == 3 ? length / 3 : length);
  };
  counted.take_most_outstanding();
  auto sent = run(client->upload(**out, source));
  ASSERT_TRUE(sent && sent->has_value());
  EXPECT_GT(counted.take_most_outstanding(), 1) << "writes wait for one another";
  EXPECT_EQ(**sent, content.size());
  run(client->close(**out));
  EXPECT_TRUE(velmora::testing::read_file(base / "copy.bin") == content);
  // Shows that the 0600 sent with the open reached the file: read and write for the owner, nothing
  // for others.
  EXPECT_EQ(fs::status(base / "copy.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// gesftpserver announces no limits: reads start at what every server takes
// and grow while it answers them whole, and the file arrives byte for byte,
// with its size known and without.
TEST(SftpClientGrowth, ReadsGrowAgainstAServerWithoutLimits) {
  TempDir dir;
  SftpServerProcess server{dir.path().string(), {}, "/usr/libexec/gesftpserver"};
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->extensions().limits);
  // Holds only before the first download; the loop below goes on with the same client, so its
  // second pass starts from whatever length the first one reached.
  EXPECT_EQ(client->read_length(), 32768u);
  const auto base = fs::canonical(dir.path());
  // Large enough that reads reach their most after a window of each length.
  const auto content = random_bytes(12 * 1024 * 1024 + 12345);
  velmora::testing::write_file(base / "big.bin", content);
  for (const std::optional<std::uint64_t> size :
       {std::optional<std::uint64_t>(content.size()), std::optional<std::uint64_t>()}) {
    SCOPED_TRACE(size ? "size known" : "size unknown");
    auto handle = run(client->open((base / "big.bin").string(), sftp::fxf_read, {}));
    ASSERT_TRUE(handle && handle->has_value());
    std::string received(content.size(), '\0');
    auto sink = [&](std::uint64_t offset, std::string bytes) -> asio::awaitable<Result<void>> {
      if (offset + bytes.size() > received.size()) co_return fail("past the end");
      std::copy(bytes.begin(), bytes.end(), received.begin() + static_cast<std::ptrdiff_t>(offset));
      co_return Result<void>();
    };
    // The two empty arguments are the progress callback and the stop token; the size comes last
    // and is empty on the second pass, where the end has to be found by reading.
    auto got = run(client->download(**handle, sink, {}, {}, size));
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, content.size());
    EXPECT_TRUE(received == content);
    run(client->close(**handle));
    // More than four times the starting 32768, so a single small increase would not pass. The
    // packet length remains the upper bound, as a reply has to fit in a packet.
    EXPECT_GT(client->read_length(), 131072u);
    EXPECT_LE(client->read_length(), client->packet_length());
  }
}

// Against the same server writes stay at what every server takes, yet the
// source is read in pieces of a quarter megabyte cut into those writes, not
// once per write.
TEST(SftpClientGrowth, UploadsReadTheSourceInPiecesLargerThanTheirWrites) {
  TempDir dir;
  SftpServerProcess server{dir.path().string(), {}, "/usr/libexec/gesftpserver"};
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  // The starting point for the count at the end: at this length the 6303801 bytes take 193 writes.
  EXPECT_EQ(client->write_length(), 32768u);
  const auto base = fs::canonical(dir.path());
  const auto content = random_bytes(6 * 1024 * 1024 + 12345);
  auto out = run(client->open((base / "copy.bin").string(), sftp::fxf_write | sftp::fxf_creat | sftp::fxf_excl,
                              sftp::Attrs{std::nullopt, std::nullopt, std::nullopt, 0600, std::nullopt, std::nullopt}));
  ASSERT_TRUE(out && out->has_value());
  std::atomic<int> reads = 0;
  auto source = [&](std::uint64_t offset, std::size_t length) -> asio::awaitable<Result<std::string>> {
    ++reads;
    // An offset past the end gets an empty string, which tells the upload that the source is
    // finished. Without this check substr would throw for offsets beyond the size.
    if (offset >= content.size()) co_return std::string();
    co_return content.substr(offset, length);
  };
  auto sent = run(client->upload(**out, source));
  ASSERT_TRUE(sent && sent->has_value());
  EXPECT_EQ(**sent, content.size());
  run(client->close(**out));
  EXPECT_TRUE(velmora::testing::read_file(base / "copy.bin") == content);
  // 25 pieces, the empty one at the end and those read ahead past it.
  constexpr std::size_t piece = 256 * 1024;
  // 6303801 / 262144 is 24, so up to 36 reads pass. Reading once per 32 KiB write would need at
  // least 193 and fail clearly.
  EXPECT_LE(reads.load(), static_cast<int>(content.size() / piece + 12)) << reads << " reads of the source";
}

// While the sink still holds the first piece, the next ones are read and
// handed to it, up to a window of pieces: a slow local write holds neither
// the server nor the pieces behind it.
TEST_F(SftpClientTest, ThePiecesBehindOneTheSinkHoldsAreStillRead) {
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  const auto base = fs::canonical(dir.path());
  const auto window = static_cast<int>(client->window());
  // Three pieces more than the window + 1 expected in the sink. With a window of 16 that makes 20
  // pieces and an expected count of 17, so the count cannot stop there merely because the file ran
  // out.
  const auto size = std::uint64_t{client->read_length()} * (window + 4);
  velmora::testing::write_file(base / "big.bin", random_bytes(size));
  auto handle = run(client->open((base / "big.bin").string(), sftp::fxf_read, {}));
  ASSERT_TRUE(handle && handle->has_value());

  auto [release, released] = runtime::oneshot<bool>();
  std::atomic<int> pieces = 0;
  // The receiving end of the oneshot is moved into the lambda, and mutable is needed because
  // waiting on it changes it.
  auto sink = [&, released = std::move(released)](std::uint64_t offset,
                                                  std::string) mutable -> asio::awaitable<Result<void>> {
    ++pieces;
    // Only the piece at offset 0 waits; the others return at once, so what is measured is the
    // effect of a single slow write.
    if (offset == 0) [[maybe_unused]]
      auto go = co_await released.recv();
    co_return Result<void>();
  };
  // Spawned instead of run, because the test has to act while the download is still in progress.
  // The sink goes by reference since it owns the receiver; it must outlive the task.
  auto task = runtime::spawn(test_runtime().executor(), client->download(**handle, std::ref(sink)));
  // Expected, not asserted: on a miss the test must still go on to release the first piece, or the
  // download would stay blocked in the sink.
  EXPECT_TRUE(velmora::testing::eventually([&] { return pieces == window + 1; }))
      << pieces << " pieces in the sink for a window of " << window;
  [[maybe_unused]] auto told = release.send(true);
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(60)));
  auto got = runtime::block_on(task.join());
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, size);
}

// Ends three transfers early on one client: a download stopped from its own progress callback, a
// download whose sink fails, and an upload stopped from its progress callback. The error kind
// tells a requested stop from a local failure.
TEST_F(SftpClientTest, StopsATransferWhenAskedAndWhenTheSinkFails) {
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  const auto base = fs::canonical(dir.path());
  velmora::testing::write_file(base / "big.bin", random_bytes(4 * 1024 * 1024));
  auto handle = run(client->open((base / "big.bin").string(), sftp::fxf_read, {}));
  ASSERT_TRUE(handle && handle->has_value());

  std::stop_source stop;
  auto cancelled = run(client->download(
      **handle, [](std::uint64_t, std::string) -> asio::awaitable<Result<void>> { co_return Result<void>(); },
      [&](std::uint64_t) { stop.request_stop(); }, stop.get_token()));
  ASSERT_TRUE(cancelled && !cancelled->has_value());
  EXPECT_EQ(cancelled->error().kind, TransferError::Kind::cancelled);

  // Uses the same handle as the cancelled download, so a stopped transfer must leave the handle
  // open and usable.
  auto refused = run(client->download(**handle, [](std::uint64_t, std::string) -> asio::awaitable<Result<void>> {
    co_return fail("disk full");
  }));
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error().kind, TransferError::Kind::local);
  // The sink's own message comes back unchanged in the error, so a caller can show why the local
  // side failed.
  EXPECT_EQ(refused->error().local, "disk full");
  // Replies to the abandoned reads do not confuse later requests.
  auto attrs = run(client->stat((base / "big.bin").string()));
  ASSERT_TRUE(attrs && attrs->has_value());
  EXPECT_EQ((*attrs)->size, 4u * 1024 * 1024);

  // An upload stops at the first acknowledgement after the stop, not once
  // the writes in flight have drained.
  auto out = run(client->open((base / "copy.bin").string(), sftp::fxf_write | sftp::fxf_creat | sftp::fxf_excl,
                              sftp::Attrs{std::nullopt, std::nullopt, std::nullopt, 0600, std::nullopt, std::nullopt}));
  ASSERT_TRUE(out && out->has_value());
  const auto content = random_bytes(4 * 1024 * 1024);
  std::stop_source stop_upload;
  int told = 0;
  auto stopped = run(client->upload(
      **out,
      [&](std::uint64_t offset, std::size_t length) -> asio::awaitable<Result<std::string>> {
        co_return offset < content.size() ? content.substr(offset, length) : std::string();
      },
      [&](std::uint64_t) {
        ++told;
        stop_upload.request_stop();
      },
      stop_upload.get_token()));
  ASSERT_TRUE(stopped && !stopped->has_value());
  EXPECT_EQ(stopped->error().kind, TransferError::Kind::cancelled);
  // Several writes may be unanswered when the stop arrives; a second progress call would mean the
  // upload went on taking their answers.
  EXPECT_EQ(told, 1) << "acknowledgements taken after the stop";
  run(client->close(**out));
}

TEST_F(SftpClientTest, AServerThatGoesAwayClosesTheClient) {
  auto client = start_client(server.transport());
  ASSERT_NE(client, nullptr);
  // Taken before the kill, so the watch has to see the change from open to closed and not just
  // start out closed.
  auto watch = client->closed_watch();
  server.kill();
  // Polled, because the client learns of the loss from its transport some time after the process
  // has died.
  EXPECT_TRUE(velmora::testing::eventually([&] { return client->closed(); }));
  EXPECT_TRUE(*watch.borrow());
  auto after = run(client->realpath("."));
  ASSERT_TRUE(after && !after->has_value());
  // Fatal, because no later request can succeed on this client.
  EXPECT_TRUE(after->error().fatal());
  EXPECT_TRUE(after->error().text().starts_with("I/O: ")) << after->error().text();
}

// A VERSION reply announcing `extensions`, and the limits reply `limits`.
std::string scripted_version(const std::vector<std::pair<std::string, std::string>>& extensions) {
  std::string out;
  sftp::PacketBuilder b(out, sftp::fxp_version);
  // Protocol version 3, followed by name and value pairs up to the end of the packet.
  b.u32(3);
  for (const auto& [name, value] : extensions) b.str(name).str(value);
  b.finish();
  return out;
}

// Reads the request id, which a reply must repeat so the client can match the two. The body begins
// with the type byte, and the id follows in bytes 1 to 4, highest first: 00 00 01 02 gives 258.
// The unsigned cast keeps bytes from 0x80 up from being sign-extended over the higher ones. A
// shorter body gives whatever bytes there are.
std::uint32_t scripted_id(const std::string& body) {
  std::uint32_t id = 0;
  for (int i = 1; i <= 4 && i < static_cast<int>(body.size()); ++i)
    id = (id << 8) | static_cast<unsigned char>(body[i]);
  return id;
}

// Runs the handshake against servers that differ in what they announce and checks the lengths the
// client settles on. A zero in the limits means none was stated, so the client falls back to
// 262144 for packets and 32768 for reads and writes.
TEST(SftpClientStart, LimitsAndVersionReplies) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> extensions;
    std::array<std::uint64_t, 4> limits;  // packet, read, write, handles
    std::uint32_t packet_length;
    bool has_handle_limit;
    // Last and defaulted, so rows that expect the usual length can leave it out.
    std::uint32_t read_write_length = 32768;
  };
  const Case cases[] = {
      {"no extensions", {}, {0, 0, 0, 0}, 262144, false},
      {"limits 32 KiB packets", {{"limits@openssh.com", "1"}}, {32768, 0, 0, 2}, 32768, true},
      {"limits all zero", {{"limits@openssh.com", "1"}}, {0, 0, 0, 0}, 262144, false},
      {"limits version 2 is not asked", {{"limits@openssh.com", "2"}}, {32768, 0, 0, 2}, 262144, false},
      {"limits 16 KiB reads and writes", {{"limits@openssh.com", "1"}}, {0, 16384, 16384, 0}, 262144, false, 16384},
      // Lengths this short would take a request per byte: they are raised.
      {"limits one-byte reads and writes", {{"limits@openssh.com", "1"}}, {0, 1, 1, 0}, 262144, false, k_sftp_least_length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the client because the transport's lambda refers to it; the client is
    // destroyed first at the end of each round.
    std::atomic<int> limits_asked{0};
    auto transport = std::make_unique<ScriptedTransport>([&](const std::string& body) -> std::string {
      if (body[0] == sftp::fxp_init) return scripted_version(c.extensions);
      // The cast is needed because this type is 200: in a signed char it reads as -56 and would
      // never compare equal.
      if (static_cast<unsigned char>(body[0]) == sftp::fxp_extended) {
        ++limits_asked;
        std::string out;
        sftp::PacketBuilder(out, sftp::fxp_extended_reply)
            .u32(scripted_id(body))
            .u64(c.limits[0])
            .u64(c.limits[1])
            .u64(c.limits[2])
            .u64(c.limits[3])
            .finish();
        return out;
      }
      // Every opendir succeeds with the same handle "h". The script never refuses one, so a
      // refusal seen by the test must come from the client's own count.
      if (body[0] == sftp::fxp_opendir) {
        std::string out;
        sftp::PacketBuilder(out, sftp::fxp_handle).u32(scripted_id(body)).str("h").finish();
        return out;
      }
      std::string out;
      sftp::PacketBuilder(out, sftp::fxp_status).u32(scripted_id(body)).u32(0).str("").str("").finish();
      return out;
    });
    auto client = start_client(std::move(transport));
    ASSERT_NE(client, nullptr);
    // The request is expected exactly once, and only for version "1" of the extension. The empty
    // check comes first because element 0 does not exist in the first row.
    EXPECT_EQ(limits_asked.load(), c.extensions.empty() || c.extensions[0].second != "1" ? 0 : 1);
    EXPECT_EQ(client->packet_length(), c.packet_length);
    EXPECT_EQ(client->read_length(), c.read_write_length);
    EXPECT_EQ(client->write_length(), c.read_write_length);
    // A path of 40000 bytes cannot fit in a 32768-byte packet. The script would answer mkdir with
    // success, so the error shows that the client refused before sending.
    if (c.packet_length == 32768) {
      auto too_long = run(client->mkdir(std::string(40000, 'x'), {}));
      ASSERT_TRUE(too_long && !too_long->has_value());
      EXPECT_EQ(too_long->error().text(), "Limit exceeded: packet exceeds server limit");
    }
    if (c.has_handle_limit) {
      auto first = run(client->opendir("/a"));
      auto second = run(client->opendir("/b"));
      auto third = run(client->opendir("/c"));
      ASSERT_TRUE(first && first->has_value() && second && second->has_value() && third);
      ASSERT_FALSE(third->has_value());
      EXPECT_EQ(third->error().text(), "Limit exceeded: Handle limit reached");
      // Frees one of the two places, after which the fourth opendir must succeed; this shows that
      // the limit counts open handles, not opens made so far.
      run(client->close("h"));
      auto fourth = run(client->opendir("/d"));
      EXPECT_TRUE(fourth && fourth->has_value());
    }
  }
}

// Over a slow link a read's reply takes a while to come in whole: the
// progress moves as its bytes arrive, and ends at the file's size.
TEST(SftpClientProgress, ADownloadCountsDataAsItArrives) {
  // 102407 bytes: at 32768 per read, three full replies and a last one of 4103.
  const auto content = random_bytes(100 * 1024 + 7);
  const auto u32_at = [](const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  auto transport = std::make_unique<ScriptedTransport>(
      [&](const std::string& body) -> std::string {
        std::string out;
        const auto type = static_cast<unsigned char>(body[0]);
        if (type == sftp::fxp_init) return scripted_version({});
        if (type == sftp::fxp_open) {
          sftp::PacketBuilder(out, sftp::fxp_handle).u32(scripted_id(body)).str("h").finish();
        } else if (type == sftp::fxp_read) {
          // type, id, the handle "h" as a string, then offset and length
          const std::uint64_t offset = (std::uint64_t{u32_at(body, 10)} << 32) | u32_at(body, 14);
          // The type takes byte 0, the id 1 to 4, the handle's length 5 to 8 and "h" byte 9. The
          // 64-bit offset therefore starts at 10, high half first, and the length at 18. A handle
          // of another size would shift these positions.
          const auto length = u32_at(body, 18);
          // Answers end of file at or past the size, which also keeps substr from throwing. Just
          // before the end substr shortens the reply: offset 98304 gives 4103 bytes.
          if (offset >= content.size()) {
            sftp::PacketBuilder(out, sftp::fxp_status).u32(scripted_id(body)).u32(sftp::fx_eof).str("").str("").finish();
          } else {
            sftp::PacketBuilder(out, sftp::fxp_data).u32(scripted_id(body)).str(content.substr(offset, length)).finish();
          }
        } else {
          sftp::PacketBuilder(out, sftp::fxp_status).u32(scripted_id(body)).u32(0).str("").str("").finish();
        }
        return out;
      },
      4096);
  auto client = start_client(std::move(transport));
  ASSERT_NE(client, nullptr);
  auto handle = run(client->open("/f", sftp::fxf_read, {}));
  ASSERT_TRUE(handle && handle->has_value());
  std::vector<std::uint64_t> told;
  std::mutex told_mutex;
  auto progress = [&](std::uint64_t bytes) {
    // The final checks take the same lock, since progress may be called from another thread than
    // the one that reads the list.
    std::lock_guard lock(told_mutex);
    told.push_back(bytes);
  };
  auto sink = [](std::uint64_t, std::string) -> asio::awaitable<Result<void>> { co_return Result<void>(); };
  auto got = run(client->download(**handle, sink, progress, {}, content.size()));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, content.size());
  std::lock_guard lock(told_mutex);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), content.size());
  // Sorted with no equal neighbours means strictly rising, so a call that repeats a total fails
  // too.
  EXPECT_TRUE(std::ranges::is_sorted(told) && std::ranges::adjacent_find(told) == told.end()) << "never backwards";
  // Whole replies alone would tell at most once per 32 KiB read.
  EXPECT_GT(told.size(), 8u);
}

// A write is sized to what the link acknowledges in one spacing, in steps
// of the least: a slow link keeps acknowledging often, a fast one writes
// the most the server takes.
TEST(SftpClientPace, WritesAreSizedToTheLink) {
  using namespace std::chrono_literals;
  // The expected lengths fit a spacing of 25 ms and steps of 8192. 8192 bytes in 8 ms make 25600
  // per spacing, rounded down to three steps, 24576. 8192 in 80 ms make 2560, raised to one step.
  // The server's most wins over both rules, so 4096 and 20000 come back as they are. An elapsed
  // time of zero gives the most, with no rate to compute.
  struct Case {
    const char* what;
    std::uint32_t most;
    std::uint64_t bytes;
    std::chrono::nanoseconds elapsed;
    std::uint32_t expected;
  } const cases[] = {
      {"100 KB/s keeps the least", 261120, 8192, 80ms, 8192},
      {"1 MB/s", 261120, 8192, 8ms, 24576},
      {"exactly four steps", 261120, 32768, 25ms, 32768},
      {"10 MB/s reaches the most", 261120, 1 << 20, 100ms, 261120},
      {"acknowledged at once", 261120, 8192, 0ns, 261120},
      {"a server that takes less than the least", 4096, 8192, 80ms, 4096},
      {"the most is not a step", 20000, 1 << 20, 25ms, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(paced_write_length(c.most, c.bytes, c.elapsed), c.expected);
  }
}

TEST(SftpClientStart, FailsOnAnythingButVersion) {
  auto transport = std::make_unique<ScriptedTransport>([](const std::string&) {
    std::string out;
    // The status message carries a terminal escape and a newline. The exact comparison below shows
    // that none of it reaches the displayed error.
    sftp::PacketBuilder(out, sftp::fxp_status).u32(0).u32(4).str("\x1b[2Jno\nway").str("").finish();
    return out;
  });
  auto started = run(SftpClient::start(std::move(transport)));
  ASSERT_TRUE(started && !started->has_value());
  EXPECT_EQ(display(started->error()), "could not start an SFTP session on this connection: Unexpected packet");

  auto ended = run(SftpClient::start(std::make_unique<ScriptedTransport>([](const std::string&) {
    // The length 4 is given explicitly because the string begins with zero bytes, where a plain C
    // string would end. Those four bytes say that one byte follows, the type 0x63, which is the 99
    // in the expected text.
    return std::string("\0\0\0\x01", 4) + std::string("\x63");  // a packet of an unknown type
  })));
  ASSERT_TRUE(ended && !ended->has_value());
  EXPECT_EQ(display(ended->error()),
            "could not start an SFTP session on this connection: the server sent a packet of unknown type 99");
}

}  // namespace
}  // namespace velmora::files
