#pragma once

// Capture files: pcap (both byte orders, micro- and nanosecond), pcapng and
// gzip-compressed forms of both. A sequential reader for the one pass over a
// file and a random-access reader for re-reading one packet.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pcap {

enum class LinkKind : std::uint8_t { Null, Ethernet, Raw, Ieee80211, Loop, LinuxSll, Ipv4, Ipv6, LinuxSll2, Unknown };
LinkKind link_kind_from_type(std::uint16_t link_type);
std::string_view link_display_name(LinkKind kind);

struct CaptureReadError {
  enum class Kind : std::uint8_t {
    Io,
    UnrecognizedMagic,
    Malformed,
    Truncated,
    Empty,
    TooLarge,
    Decompress,
    NotOpen,
    PacketNotFound,
    NotReReadable,
    Filter,
  };
  Kind kind = Kind::Io;
  std::string
      text;  // Io: the error's text; Malformed: the reason; Decompress: the message; NotOpen: the id; Filter: the filter error
  std::string path;  // Decompress
  std::uint64_t value = 0;  // Truncated: offset; TooLarge: size; PacketNotFound, NotReReadable: number
  std::uint64_t ceiling = 0;  // TooLarge
  std::string message() const;
};

template <class T>
using ReadResult = std::expected<T, CaptureReadError>;

struct InterfaceInfo {
  std::uint64_t ticks_per_second = 1000000;
  std::uint32_t snaplen = 0;
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
};

// One pcapng section: where its header block starts, its byte order and its
// interfaces. Re-reads take the section that holds the record.
struct SectionInfo {
  std::uint64_t offset = 0;
  bool big_endian = false;
  std::vector<InterfaceInfo> interfaces;
};

// Deletes the file when the last owner goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path p) : path_(std::move(p)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct OpenedCapture {
  std::filesystem::path path;  // the file read: the given one, or the decompressed temporary file
  std::string name;
  std::string format;  // "pcap" or "pcapng"
  std::uint64_t size = 0;
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
  std::uint32_t snaplen = 0;
  bool big_endian = false;
  bool nanosecond = false;
  bool decompressed = false;
  std::shared_ptr<TemporaryFile> temporary;
};

inline constexpr std::uint64_t k_file_size_ceiling = 8589934592ull;
inline constexpr std::uint64_t k_decompressed_ceiling = 4294967296ull;
inline constexpr std::uint32_t k_max_block_length = 33554432u;
inline constexpr std::uint32_t k_packet_ceiling = 16777216u;

// A gzip capture is decompressed into `inflate_dir`, the system's temporary
// folder when it is empty.
ReadResult<OpenedCapture> open_capture(const std::filesystem::path& path, const std::filesystem::path& inflate_dir = {});
ReadResult<OpenedCapture> open_capture_with_limits(const std::filesystem::path& path, std::uint64_t file_ceiling,
                                                   std::uint64_t decompressed_ceiling,
                                                   const std::filesystem::path& inflate_dir = {});

// A borrowed view of one packet; `bytes` is exactly the captured length.
struct PacketRef {
  std::span<const std::uint8_t> bytes;
  std::uint64_t number = 0;
  std::uint64_t timestamp = 0;  // microseconds since 1970
  std::uint64_t offset = 0;
  std::uint32_t captured_length = 0;
  std::uint32_t original_length = 0;
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
};

enum class ReadOutcome : std::uint8_t { Packet, Skipped, End };

class PacketReader {
 public:
  ~PacketReader();
  PacketReader(PacketReader&&) noexcept;
  PacketReader& operator=(PacketReader&&) noexcept;

  // Advances by one record or block. After Packet, current() and its bytes
  // stay valid until the next call.
  ReadResult<ReadOutcome> next_record();
  const PacketRef& current() const;
  std::uint64_t position() const;
  std::uint64_t packet_count() const;
  // The interfaces of the section being read (empty for pcap).
  const std::vector<InterfaceInfo>& interfaces() const;
  // Every pcapng section met so far, each with its own interfaces.
  const std::vector<SectionInfo>& sections() const;

  struct Impl;

 private:
  friend ReadResult<PacketReader> open_packet_reader(const std::filesystem::path&, std::string_view);
  explicit PacketReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

ReadResult<PacketReader> open_packet_reader(const std::filesystem::path& path, std::string_view format);

struct RawPacket {
  std::vector<std::uint8_t> bytes;
  std::uint64_t number = 0;
  std::uint64_t timestamp = 0;
  std::uint64_t offset = 0;
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
  std::uint32_t captured_length = 0;
  std::uint32_t original_length = 0;
  PacketRef ref() const;
};

// A block of a capture file read at once, so that re-reading many packets in
// file order takes one read for all the records in a block. The file's size
// is taken once, when the first record is read through it.
class ReadAhead {
 public:
  explicit ReadAhead(std::size_t block = 256 * 1024) : bytes_(block) {}

 private:
  friend class PacketFile;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  std::optional<std::uint64_t> file_size_;
};

class PacketFile {
 public:
  ~PacketFile();
  PacketFile(PacketFile&&) noexcept;
  PacketFile& operator=(PacketFile&&) noexcept;

  ReadResult<RawPacket> read_packet_at(std::uint64_t number, std::uint64_t offset) const;
  ReadResult<RawPacket> read_packet_at(std::uint64_t number, std::uint64_t offset, ReadAhead& ahead) const;

 private:
  ReadResult<RawPacket> read_packet_with(std::uint64_t number, std::uint64_t offset, ReadAhead* ahead) const;
  // Up to `n` bytes at `at`, through `ahead` when given; fewer only at the end of the file.
  ReadResult<std::size_t> read_bytes(std::uint8_t* out, std::size_t n, std::uint64_t at, ReadAhead* ahead) const;
  ReadResult<std::uint64_t> file_size(ReadAhead* ahead) const;
  friend ReadResult<PacketFile> open_capture_file(const OpenedCapture&, std::vector<SectionInfo>);
  PacketFile() = default;
  int fd_ = -1;
  bool pcapng_ = false;
  bool big_endian_ = false;
  bool nanosecond_ = false;
  LinkKind link_kind_ = LinkKind::Ethernet;
  std::uint16_t link_type_ = 0;
  std::vector<SectionInfo> sections_;
};

// `sections` is the reader's sections() at the end of its pass (empty for pcap).
ReadResult<PacketFile> open_capture_file(const OpenedCapture& capture, std::vector<SectionInfo> sections);

}  // namespace velmora::pcap
