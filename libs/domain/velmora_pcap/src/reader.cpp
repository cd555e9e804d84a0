/*
 * Turns pcap and pcapng captures, plain or gzip-compressed, into packet records, either in one
 * forward pass or singly by file offset. open_capture recognises the format from the leading
 * bytes, inflating gzip input into a temporary file first, and fills an OpenedCapture that
 * describes the file to parse. open_packet_reader then walks that file through a BlockSource,
 * gathering sections and interfaces as it goes. open_capture_file takes those sections back for
 * random access, because a pcapng packet block states neither its byte order nor its clock
 * resolution. Failures travel as CaptureReadError values inside ReadResult.
 */
#include "velmora/pcap/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap {
namespace {

// The __extension__ marker keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 u128;

using Err = CaptureReadError;
using K = CaptureReadError::Kind;

// The helpers fill Err in the order kind, text, path, value, ceiling. Which of the later fields
// mean anything depends on the kind, as message() shows.
std::unexpected<Err> fail(K kind) { return std::unexpected(Err{kind, {}, {}, 0, 0}); }
// Takes errno as an argument so that the caller captures it right after the failing call, before
// another library call can overwrite it.
std::unexpected<Err> fail_io(int err) { return std::unexpected(Err{K::Io, std::strerror(err), {}, 0, 0}); }
std::unexpected<Err> fail_malformed(std::string_view reason) {
  return std::unexpected(Err{K::Malformed, std::string(reason), {}, 0, 0});
}
std::unexpected<Err> fail_at(K kind, std::uint64_t value) { return std::unexpected(Err{kind, {}, {}, value, 0}); }

// Assembles the value byte by byte, so the input needs no alignment and the host's own byte order
// does not matter. The bytes 01 02 03 04 give 0x01020304 when be is set and 0x04030201 otherwise.
// Each shifted byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24
// would reach the sign bit of an int. The caller guarantees four readable bytes.
std::uint32_t rd32(const std::uint8_t* p, bool be) {
  return be ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
            : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}
std::uint16_t rd16(const std::uint8_t* p, bool be) {
  return static_cast<std::uint16_t>(be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}

// Sole owner of a file descriptor. Moving leaves -1 behind, so a descriptor is closed once however
// often it changes hands.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor and then keep nothing.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives up ownership without closing; the caller must close the returned descriptor.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // A negative value means that nothing is owned.
  int fd_ = -1;
};

// Only a regular file: a FIFO or a device would block the read or never end.
// The open does not wait for a FIFO's writer, and the check is made on what
// was opened, so a file swapped in after a check of the name cannot pass.
ReadResult<Fd> open_read(const std::filesystem::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail_io(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail_io(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Err{K::Io, "not a regular file", {}, 0, 0});
  // O_NONBLOCK was needed only for the open itself; clearing it returns the descriptor to ordinary
  // blocking reads.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_io(errno);
  return fd;
}

// Reads until `n` bytes or end of file, at the file position or at `at`;
// EINTR is retried.
ReadResult<std::size_t> read_fully(int fd, std::uint8_t* out, std::size_t n, std::optional<std::uint64_t> at) {
  std::size_t got = 0;
  while (got < n) {
    // pread takes its offset from `at` plus what has arrived and leaves the file position alone,
    // whereas read advances the position itself.
    ssize_t r = at ? ::pread(fd, out + got, n - got, static_cast<off_t>(*at + got)) : ::read(fd, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail_io(errno);
    }
    // End of file is not an error here. The caller gets a short count and must compare it with
    // what it asked for.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

ReadResult<std::size_t> read_up_to(int fd, std::uint8_t* out, std::size_t n) { return read_fully(fd, out, n, {}); }
ReadResult<std::size_t> pread_up_to(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
  return read_fully(fd, out, n, at);
}

// Reads the file in large blocks and hands out spans into its buffer, so a
// record that fits the buffer is never copied.
class BlockSource {
 public:
  explicit BlockSource(Fd fd) : fd_(std::move(fd)), buf_(1u << 20) {}

  // Up to `n` bytes at the current position; fewer only at end of file.
  ReadResult<std::span<const std::uint8_t>> peek(std::size_t n) {
    if (end_ - begin_ < n && !eof_) {
      // The request does not fit behind begin_, so the unread bytes slide to the front, and the
      // buffer grows only if it is still too small. With a 1048576-byte buffer, begin_ at 1048000
      // and a request of 2000, only 576 bytes of room remain; after the slide the whole buffer is
      // available.
      if (buf_.size() - begin_ < n) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buf_.size() < n) buf_.resize(n);
      }
      while (end_ - begin_ < n) {
        // Asks for all the free space rather than just the missing bytes, so that many small
        // records share one system call.
        ssize_t r = ::read(fd_.get(), buf_.data() + end_, buf_.size() - end_);
        if (r < 0) {
          if (errno == EINTR) continue;
          return fail_io(errno);
        }
        if (r == 0) {
          // Remembered so that later peeks near the end return what is left without reading again.
          eof_ = true;
          break;
        }
        end_ += static_cast<std::size_t>(r);
      }
    }
    return std::span<const std::uint8_t>(buf_.data() + begin_, std::min(n, end_ - begin_));
  }
  // `n` must not exceed what the last peek returned, or begin_ would pass end_ and the unsigned
  // differences in peek would wrap.
  void consume(std::size_t n) { begin_ += n; }

 private:
  Fd fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
};

// Converts a pcapng resolution byte to ticks per second. With the top bit set the low seven bits
// are a power of two, otherwise the byte is a power of ten: 0x8A gives 1024, 6 gives 1000000 and 9
// gives 1000000000. Exponents whose result does not fit 64 bits, from 64 for base two and from 20
// for base ten, fall back to microseconds.
std::uint64_t resolution_from(std::uint8_t v) {
  if (v & 0x80) {
    unsigned e = v & 0x7F;
    return e < 64 ? std::uint64_t{1} << e : 1000000;
  }
  if (v > 19) return 1000000;
  std::uint64_t r = 1;
  for (unsigned i = 0; i < v; ++i) r *= 10;
  return r;
}

// Reads the fixed eight bytes, then walks the options for the time resolution. A body that is too
// short gives a default InterfaceInfo instead of an error, so the interface still takes its place
// in the list and later interface numbers stay aligned.
InterfaceInfo parse_interface_description(std::span<const std::uint8_t> body, bool be) {
  InterfaceInfo info;
  if (body.size() < 8) return info;
  info.link_type = rd16(body.data(), be);
  info.link_kind = link_kind_from_type(info.link_type);
  info.snaplen = rd32(body.data() + 4, be);
  std::size_t pos = 8;
  while (body.size() - pos >= 4) {
    std::uint16_t code = rd16(body.data() + pos, be);
    std::uint16_t len = rd16(body.data() + pos + 2, be);
    if (code == 0) break;
    // Option values are padded to four bytes but `len` counts only the value: a length of 1
    // occupies 4 bytes, a length of 5 occupies 8.
    std::size_t padded = (std::size_t{len} + 3) & ~std::size_t{3};
    // Options are optional detail, so one that overruns the block ends the walk and keeps what was
    // found before it.
    if (len > body.size() - pos - 4) break;
    if (code == 9 && len == 1) info.ticks_per_second = resolution_from(body[pos + 4]);
    // The advance is capped at the bytes that remain, because the last option's padding may be
    // absent. This keeps pos within the body, which the unsigned subtraction in the loop condition
    // relies on.
    pos += 4 + std::min(padded, body.size() - pos - 4);
  }
  return info;
}

// Converts whole seconds and the remainder separately, in 128 bits, so no intermediate product
// overflows. At r = 1000000000, 1500000123 ticks become 1 * 1000000 + 500000123 * 1000000 /
// 1000000000 = 1500000. A result too large for 64 bits, possible when r is below 1000000, is
// pinned to the maximum.
std::uint64_t ticks_to_micros(std::uint64_t ticks, std::uint64_t r) {
  // Microsecond ticks need no conversion, and a zero rate must not reach the division below.
  if (r == 1000000 || r == 0) return ticks;
  u128 v = u128{ticks / r} * 1000000u + (u128{ticks % r} * 1000000u) / r;
  return v > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(v);
}

struct PacketFields {
  std::uint32_t interface = 0;
  std::uint64_t ticks = 0;
  std::uint32_t captured = 0;
  std::uint32_t original = 0;
  std::size_t data_at = 0;
};

// The fixed part of an enhanced (type 6) or obsolete (type 2) packet block.
std::optional<PacketFields> packet_block_fields(std::span<const std::uint8_t> body, bool be, bool legacy) {
  if (body.size() < 20) return std::nullopt;
  PacketFields f;
  const std::uint8_t* p = body.data();
  // The obsolete block has a 16-bit interface number where the enhanced one has 32 bits; the
  // fields read below sit at the same offsets in both.
  f.interface = legacy ? rd16(p, be) : rd32(p, be);
  // The timestamp is stored as two 32-bit words, high word first in either byte order, so it
  // cannot be read as one 64-bit integer.
  f.ticks = std::uint64_t{rd32(p + 4, be)} << 32 | rd32(p + 8, be);
  f.captured = rd32(p + 12, be);
  f.original = rd32(p + 16, be);
  f.data_at = 20;
  return f;
}

std::string display_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // filename() is empty for a path that ends in a separator.
  if (name.empty()) name = "capture";
  return sanitize_display_short(lossy_utf8(name));
}

}  // namespace

// Maps the link type number stored in the capture to the internal kind. Numbers not listed become
// Unknown rather than an error, so the capture can still be opened.
LinkKind link_kind_from_type(std::uint16_t t) {
  switch (t) {
    case 0: return LinkKind::Null;
    case 1: return LinkKind::Ethernet;
    case 101: return LinkKind::Raw;
    case 105: return LinkKind::Ieee80211;
    case 108: return LinkKind::Loop;
    case 113: return LinkKind::LinuxSll;
    case 228: return LinkKind::Ipv4;
    case 229: return LinkKind::Ipv6;
    case 276: return LinkKind::LinuxSll2;
    default: return LinkKind::Unknown;
  }
}

std::string_view link_display_name(LinkKind k) {
  // Indexed by the enumerator's numeric value, so the order must follow LinkKind and a new kind
  // needs its entry at the matching place.
  constexpr std::string_view names[] = {"NULL",      "EN10MB", "RAW",  "IEEE802_11", "LOOP",
                                        "LINUX_SLL", "IPV4",   "IPV6", "LINUX_SLL2", "UNKNOWN"};
  return names[static_cast<unsigned>(k)];
}

// `value` changes meaning with the kind: a byte offset for Truncated, a size for TooLarge and a
// packet number for PacketNotFound and NotReReadable.
std::string CaptureReadError::message() const {
  switch (kind) {
    case K::Io: return "i/o error: " + text;
    case K::UnrecognizedMagic: return "not a pcap or pcapng file (unrecognized magic)";
    case K::Malformed: return "capture header is malformed: " + text;
    case K::Truncated: return "capture truncated at byte " + std::to_string(value);
    case K::Empty: return "capture file is empty";
    case K::TooLarge:
      return "capture file is " + std::to_string(value) + " bytes, over the " + std::to_string(ceiling) +
             "-byte ceiling";
    case K::Decompress: return "could not decompress " + path + ": " + text;
    case K::NotOpen: return "no capture is open with id " + text;
    case K::PacketNotFound: return "packet " + std::to_string(value) + " is not in this capture";
    case K::NotReReadable: return "packet " + std::to_string(value) + " cannot be re-read individually from this file";
    case K::Filter: return "filter error: " + text;
  }
  return {};
}

TemporaryFile::~TemporaryFile() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a file that is already gone or
  // cannot be removed is ignored.
  std::filesystem::remove(path_, ec);
}

// ---------------------------------------------------------------- sequential

struct PacketReader::Impl {
  explicit Impl(Fd fd) : src(std::move(fd)) {}
  BlockSource src;
  bool pcapng = false;
  bool big_endian = false;
  bool nanosecond = false;
  // link_kind and link_type hold the file-wide values of a pcap header; pcapng packets take theirs
  // from their interface.
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
  // File offset of the next unread record.
  std::uint64_t position = 0;
  std::uint64_t count = 0;
  // Its bytes point into the block source's buffer and are overwritten by later reads, so a caller
  // that needs them beyond the next record must copy them.
  PacketRef current;
  std::vector<SectionInfo> sections;
  // Stays empty; interfaces() returns a reference to it while no section exists.
  std::vector<InterfaceInfo> no_interfaces;

  ReadResult<ReadOutcome> next_pcap();
  ReadResult<ReadOutcome> next_pcapng();
  SectionInfo& section() {
    // Blocks that come before any section header get an implied section. It starts at the current
    // block, since `position` has not advanced yet, so a later lookup by offset still finds it.
    if (sections.empty()) sections.push_back(SectionInfo{position, big_endian, {}});
    return sections.back();
  }
};

// Peeks the 16-byte record header to learn the length, then peeks header and data together so that
// the packet is one contiguous span. No bytes left means a normal end; a partial header or partial
// data is reported as truncation at the record's start.
ReadResult<ReadOutcome> PacketReader::Impl::next_pcap() {
  auto head = src.peek(16);
  if (!head) return std::unexpected(head.error());
  if (head->empty()) return ReadOutcome::End;
  if (head->size() < 16) return fail_at(K::Truncated, position);
  const std::uint8_t* h = head->data();
  // The header fields are copied out now because the next peek may move the buffer and leave `h`
  // dangling.
  std::uint32_t secs = rd32(h, big_endian), frac = rd32(h + 4, big_endian);
  std::uint32_t incl = rd32(h + 8, big_endian), orig = rd32(h + 12, big_endian);
  // Checked before the second peek, which would otherwise grow the buffer to whatever length the
  // file claims.
  if (incl > k_packet_ceiling) return fail_malformed("packet length over ceiling");
  auto rec = src.peek(16 + std::size_t{incl});
  if (!rec) return std::unexpected(rec.error());
  if (rec->size() < 16 + std::size_t{incl}) return fail_at(K::Truncated, position);
  current.bytes = rec->subspan(16, incl);
  current.offset = position;
  position += 16 + std::uint64_t{incl};
  src.consume(16 + std::size_t{incl});
  current.number = ++count;
  current.captured_length = incl;
  // Keeps the original length from falling below the captured one when the header contradicts
  // itself.
  current.original_length = std::max(orig, incl);
  // Timestamps are in microseconds whatever the file's precision: 2 seconds and 5400000
  // nanoseconds give 2005400.
  current.timestamp = std::uint64_t{secs} * 1000000u + (nanosecond ? frac / 1000u : frac);
  current.link_kind = link_kind;
  current.link_type = link_type;
  return ReadOutcome::Packet;
}

// Handles one block per call. Section headers, interface descriptions and unknown block types
// update state or are stepped over and return Skipped, so a caller has to loop until it sees
// Packet, End or an error.
ReadResult<ReadOutcome> PacketReader::Impl::next_pcapng() {
  // Twelve bytes cover type, length and a section header's byte-order magic. Other blocks need
  // only the first eight at this point.
  auto head = src.peek(12);
  if (!head) return std::unexpected(head.error());
  if (head->empty()) return ReadOutcome::End;
  if (head->size() < 8) return fail_at(K::Truncated, position);
  const std::uint8_t* h = head->data();
  bool be = sections.empty() ? big_endian : sections.back().big_endian;
  std::uint32_t type = rd32(h, be);
  // The section header type reads the same in both byte orders, so it can be recognised before the
  // new section's order is known.
  bool section_header = type == 0x0A0D0D0A;
  if (section_header) {
    // Each section declares its own byte order.
    if (head->size() < 12) return fail_at(K::Truncated, position);
    if (std::memcmp(h + 8, "\x4D\x3C\x2B\x1A", 4) == 0) {
      be = false;
    } else if (std::memcmp(h + 8, "\x1A\x2B\x3C\x4D", 4) == 0) {
      be = true;
    } else {
      return fail_malformed("bad byte-order magic");
    }
  }
  // Read only after `be` is settled, since a section header's length is in the byte order that the
  // header itself declares.
  std::uint32_t len = rd32(h + 4, be);
  // Twelve bytes is the smallest block: type, length and the trailing copy of the length. The
  // upper bound limits how far the next peek may grow the buffer.
  if (len < 12 || len > k_max_block_length || len % 4 != 0) return fail_malformed("bad pcapng block length");
  auto block = src.peek(len);
  if (!block) return std::unexpected(block.error());
  if (block->size() < len) return fail_at(K::Truncated, position);
  // Drops the 8 leading bytes and the 4-byte trailer, so a 32-byte block has a 20-byte body.
  auto body = block->subspan(8, len - 12);
  std::uint64_t offset = position;

  // Accepts the block and steps over it. The body span remains readable afterwards, as consuming
  // does not move the buffer.
  auto finish = [&](ReadOutcome o) {
    position += len;
    src.consume(len);
    return o;
  };
  if (section_header) {
    sections.push_back(SectionInfo{offset, be, {}});
    return finish(ReadOutcome::Skipped);
  }
  switch (type) {
    case 1: section().interfaces.push_back(parse_interface_description(body, be)); return finish(ReadOutcome::Skipped);
    case 2:
    case 6: {
      auto f = packet_block_fields(body, be, type == 2);
      if (!f) return fail_malformed(type == 2 ? "short legacy packet block" : "short enhanced packet block");
      // The 20 fixed bytes are known to be present, so the subtraction cannot wrap.
      if (f->captured > k_packet_ceiling || f->captured > body.size() - f->data_at)
        return fail_malformed("packet longer than its block");
      const auto& ifs = section().interfaces;
      if (f->interface < ifs.size()) {
        const auto& i = ifs[f->interface];
        current.timestamp = ticks_to_micros(f->ticks, i.ticks_per_second);
        current.link_kind = i.link_kind;
        current.link_type = i.link_type;
      } else {
        // The interface number matches no description, so the resolution is unknown. The ticks are
        // taken as microseconds and the link as Ethernet, which keeps the packet in the capture.
        current.timestamp = f->ticks;
        current.link_kind = LinkKind::Ethernet;
        current.link_type = 0;
      }
      current.bytes = body.subspan(f->data_at, f->captured);
      current.captured_length = f->captured;
      current.original_length = std::max(f->original, f->captured);
      break;
    }
    case 3: {
      if (body.size() < 4) return fail_malformed("short simple packet block");
      std::uint32_t orig = rd32(body.data(), be);
      // A simple packet block stores no captured length, so it is derived from the body. With a
      // 64-byte body and an original length of 58, 60 bytes follow the length field and the last 2
      // are padding, so 58 are taken.
      std::uint32_t cap = static_cast<std::uint32_t>(std::min<std::uint64_t>(body.size() - 4, orig));
      cap = std::min(cap, k_packet_ceiling);
      const auto& ifs = section().interfaces;
      // This block type names no interface; it belongs to the section's first one.
      current.link_kind = ifs.empty() ? LinkKind::Ethernet : ifs.front().link_kind;
      current.link_type = ifs.empty() ? 0 : ifs.front().link_type;
      // Simple packet blocks carry no timestamp.
      current.timestamp = 0;
      current.bytes = body.subspan(4, cap);
      current.captured_length = cap;
      current.original_length = orig;
      break;
    }
    default: return finish(ReadOutcome::Skipped);
  }
  current.offset = offset;
  current.number = ++count;
  return finish(ReadOutcome::Packet);
}

PacketReader::PacketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PacketReader::~PacketReader() = default;
PacketReader::PacketReader(PacketReader&&) noexcept = default;
PacketReader& PacketReader::operator=(PacketReader&&) noexcept = default;

ReadResult<ReadOutcome> PacketReader::next_record() {
  return impl_->pcapng ? impl_->next_pcapng() : impl_->next_pcap();
}
const PacketRef& PacketReader::current() const { return impl_->current; }
std::uint64_t PacketReader::position() const { return impl_->position; }
std::uint64_t PacketReader::packet_count() const { return impl_->count; }
// Only the latest section's interfaces; the reference may go stale when the next record starts a
// new section.
const std::vector<InterfaceInfo>& PacketReader::interfaces() const {
  return impl_->sections.empty() ? impl_->no_interfaces : impl_->sections.back().interfaces;
}
const std::vector<SectionInfo>& PacketReader::sections() const { return impl_->sections; }

// Positions the reader at the first record. For pcap that means consuming the 24-byte file header.
// For pcapng nothing is consumed, because the section header is itself a block that next_record
// must see.
ReadResult<PacketReader> open_packet_reader(const std::filesystem::path& path, std::string_view format) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto impl = std::make_unique<PacketReader::Impl>(std::move(*fd));
  impl->pcapng = format == "pcapng";
  if (!impl->pcapng) {
    auto h = impl->src.peek(24);
    if (!h || h->size() < 24) return fail_malformed("truncated pcap header");
    const std::uint8_t* p = h->data();
    // The magic is not validated here, only its variant told apart. A leading A1 means big-endian;
    // the nanosecond magic has 4D as its first byte in little-endian files and as its last in
    // big-endian ones.
    impl->big_endian = p[0] == 0xA1;
    impl->nanosecond = (p[0] == 0x4D) || (p[3] == 0x4D);
    // The link type is the low half of a 32-bit field at offset 20, which is bytes 20 and 21 in
    // little-endian files and 22 and 23 in big-endian ones.
    impl->link_type = rd16(p + 20 + (impl->big_endian ? 2 : 0), impl->big_endian);
    impl->link_kind = link_kind_from_type(impl->link_type);
    impl->src.consume(24);
    impl->position = 24;
  }
  return PacketReader(std::move(impl));
}

// ------------------------------------------------------------------ opening

namespace {

// Decompresses every gzip member of `source` into a new private file
// (mode 0600, created exclusively under an unpredictable name).
ReadResult<std::shared_ptr<TemporaryFile>> decompress(const std::filesystem::path& source, std::uint64_t ceiling,
                                                      const std::filesystem::path& inflate_dir) {
  auto decompress_error = [&](std::string msg) {
    return std::unexpected(Err{K::Decompress, std::move(msg), source.string(), 0, 0});
  };
  auto in = open_read(source);
  if (!in) return std::unexpected(in.error());
  auto dir = inflate_dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
  }
  std::string name = (dir / "velmora-pcap-XXXXXX.pcap").string();
  // mkostemps replaces the X characters in `name` itself, so the string holds the real file name
  // afterwards. The 5 is the length of the ".pcap" suffix that must stay untouched.
  int out_fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
  if (out_fd < 0) return decompress_error(std::strerror(errno));
  // Created before anything else can fail, so that every later error return deletes the partial
  // file. `out` is declared after it and is therefore closed before the file is removed.
  auto owner = std::make_shared<TemporaryFile>(name);
  Fd out(out_fd);

  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return decompress_error("cannot start the gzip decoder");
  // Frees the decoder's memory on each of the returns below.
  struct Ender {
    z_stream& z;
    ~Ender() { inflateEnd(&z); }
  } ender{z};
  std::vector<std::uint8_t> inbuf(8192), outbuf(8192);
  std::uint64_t total = 0;
  bool stream_end = false;
  for (;;) {
    if (z.avail_in == 0) {
      auto n = read_up_to(in->get(), inbuf.data(), inbuf.size());
      if (!n) return decompress_error(n.error().text);
      if (*n == 0) break;
      z.next_in = inbuf.data();
      z.avail_in = static_cast<uInt>(*n);
    }
    while (z.avail_in > 0) {
      // The reset waits until more input is actually present, so after the last member stream_end
      // stays true and marks a complete file.
      if (stream_end) {
        // Another member follows: decode it as part of the same stream.
        if (inflateReset(&z) != Z_OK) return decompress_error("cannot restart the gzip decoder");
        stream_end = false;
      }
      z.next_out = outbuf.data();
      z.avail_out = static_cast<uInt>(outbuf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the buffers given, so it is not
      // treated as corruption.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return decompress_error(z.msg ? z.msg : "corrupt gzip data");
      std::size_t produced = outbuf.size() - z.avail_out;
      // Checked before the write, so the temporary file does not grow beyond the ceiling. The full
      // inflated size is unknown at this point, so the error reports ceiling + 1: with a ceiling
      // of 10000, 8192 bytes written and 8192 more produced, it says 10001.
      if (total + produced > ceiling) {
        return std::unexpected(Err{K::TooLarge, {}, {}, ceiling + 1, ceiling});
      }
      // write may accept only part of the buffer, so the loop continues from where it stopped.
      for (std::size_t done = 0; done < produced;) {
        ssize_t w = ::write(out.get(), outbuf.data() + done, produced - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return decompress_error(std::strerror(errno));
        }
        done += static_cast<std::size_t>(w);
      }
      total += produced;
      if (rc == Z_STREAM_END) stream_end = true;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
  }
  if (!stream_end && total == 0 && z.total_in == 0) return decompress_error("empty gzip stream");
  // Input ran out inside a member, so what was written is incomplete and is discarded along with
  // `owner`.
  if (!stream_end) return decompress_error("unexpected end of gzip data");
  // Closed by hand because close can report a delayed write error that the destructor would drop.
  // release() comes first so that the descriptor is not closed a second time.
  if (::close(out.release()) != 0) return decompress_error(std::strerror(errno));
  return owner;
}

}  // namespace

ReadResult<OpenedCapture> open_capture(const std::filesystem::path& path, const std::filesystem::path& inflate_dir) {
  return open_capture_with_limits(path, k_file_size_ceiling, k_decompressed_ceiling, inflate_dir);
}

// Looks at the file in stages: the first two bytes for gzip, the size, then the magic and the rest
// of the header. Only header data is kept in the result; packets are left to the reader functions.
ReadResult<OpenedCapture> open_capture_with_limits(const std::filesystem::path& path, std::uint64_t file_ceiling,
                                                   std::uint64_t decompressed_ceiling,
                                                   const std::filesystem::path& inflate_dir) {
  OpenedCapture cap;
  cap.name = display_name_of(path);
  cap.path = path;
  {
    auto fd = open_read(path);
    if (!fd) return std::unexpected(fd.error());
    std::uint8_t two[2];
    auto n = read_up_to(fd->get(), two, 2);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail(K::Empty);
    // These two bytes open a gzip file. A one-byte file falls through and is rejected later as
    // unrecognised.
    if (*n == 2 && two[0] == 0x1F && two[1] == 0x8B) {
      auto tmp = decompress(path, decompressed_ceiling, inflate_dir);
      if (!tmp) return std::unexpected(tmp.error());
      // The capture shares ownership of the inflated file, which is deleted when the last owner
      // goes away.
      cap.temporary = *tmp;
      cap.path = cap.temporary->path();
      cap.decompressed = true;
    }
  }
  struct stat st{};
  if (::stat(cap.path.c_str(), &st) != 0) return fail_io(errno);
  // For gzip input this is the size of the inflated file, as cap.path was switched above.
  cap.size = static_cast<std::uint64_t>(st.st_size);
  if (cap.size > file_ceiling) return std::unexpected(Err{K::TooLarge, {}, {}, cap.size, file_ceiling});

  auto fd = open_read(cap.path);
  if (!fd) return std::unexpected(fd.error());
  std::uint8_t h[24];
  // Reads advance the file position, so each later header read continues at h + 4 where this one
  // stopped.
  auto n = read_up_to(fd->get(), h, 4);
  if (!n) return std::unexpected(n.error());
  if (*n < 4) return fail(K::UnrecognizedMagic);
  auto magic = [&](const char* m) { return std::memcmp(h, m, 4) == 0; };
  if (magic("\x0A\x0D\x0D\x0A")) {
    auto m = read_up_to(fd->get(), h + 4, 8);
    if (!m) return std::unexpected(m.error());
    if (*m < 8) return fail_malformed("truncated section header");
    if (std::memcmp(h + 8, "\x4D\x3C\x2B\x1A", 4) == 0) {
      cap.big_endian = false;
    } else if (std::memcmp(h + 8, "\x1A\x2B\x3C\x4D", 4) == 0) {
      cap.big_endian = true;
    } else {
      return fail_malformed("bad byte-order magic");
    }
    cap.format = "pcapng";
    cap.link_kind = LinkKind::Ethernet;
    cap.link_type = 0;
    // A pcapng header has no link type or snap length, so they are taken from the first interface
    // of the first section, found by reading blocks up to the first packet. If there is none, the
    // Ethernet defaults set above remain.
    auto reader = open_packet_reader(cap.path, "pcapng");
    if (reader) {
      // Scan to the first packet; damage here surfaces in the later pass.
      for (;;) {
        auto o = reader->next_record();
        if (!o || *o != ReadOutcome::Skipped) break;
      }
      if (!reader->sections().empty() && !reader->sections().front().interfaces.empty()) {
        const auto& i = reader->sections().front().interfaces.front();
        cap.link_kind = i.link_kind;
        cap.link_type = i.link_type;
        cap.snaplen = i.snaplen;
      }
    }
    return cap;
  }
  // Little-endian with microseconds changes neither flag. The other branches set the byte order,
  // the precision or both.
  if (magic("\xD4\xC3\xB2\xA1")) {
  } else if (magic("\xA1\xB2\xC3\xD4")) {
    cap.big_endian = true;
  } else if (magic("\x4D\x3C\xB2\xA1")) {
    cap.nanosecond = true;
  } else if (magic("\xA1\xB2\x3C\x4D")) {
    cap.big_endian = cap.nanosecond = true;
  } else {
    return fail(K::UnrecognizedMagic);
  }
  auto m = read_up_to(fd->get(), h + 4, 20);
  if (!m) return std::unexpected(m.error());
  if (*m < 20) return fail_malformed("truncated pcap header");
  cap.format = "pcap";
  cap.snaplen = rd32(h + 16, cap.big_endian);
  // Only the low 16 bits are the link type, the same half that open_packet_reader reads.
  cap.link_type = static_cast<std::uint16_t>(rd32(h + 20, cap.big_endian) & 0xFFFF);
  cap.link_kind = link_kind_from_type(cap.link_type);
  return cap;
}

// ------------------------------------------------------------------ re-reads

PacketRef RawPacket::ref() const {
  return PacketRef{bytes, number, timestamp, offset, captured_length, original_length, link_kind, link_type};
}

// PacketFile owns its descriptor; the move operations leave -1 in the source so that it is closed
// once.
PacketFile::~PacketFile() {
  if (fd_ >= 0) ::close(fd_);
}
PacketFile::PacketFile(PacketFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      pcapng_(o.pcapng_),
      big_endian_(o.big_endian_),
      nanosecond_(o.nanosecond_),
      link_kind_(o.link_kind_),
      link_type_(o.link_type_),
      sections_(std::move(o.sections_)) {}
PacketFile& PacketFile::operator=(PacketFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    pcapng_ = o.pcapng_;
    big_endian_ = o.big_endian_;
    nanosecond_ = o.nanosecond_;
    link_kind_ = o.link_kind_;
    link_type_ = o.link_type_;
    sections_ = std::move(o.sections_);
  }
  return *this;
}

// `sections` should be the list gathered by a full pass over the same capture. For pcapng it
// supplies the byte order and interfaces; for pcap it is not consulted.
ReadResult<PacketFile> open_capture_file(const OpenedCapture& capture, std::vector<SectionInfo> sections) {
  auto fd = open_read(capture.path);
  if (!fd) return std::unexpected(fd.error());
  PacketFile f;
  f.fd_ = fd->release();
  f.pcapng_ = capture.format == "pcapng";
  f.big_endian_ = capture.big_endian;
  f.nanosecond_ = capture.nanosecond;
  f.link_kind_ = capture.link_kind;
  f.link_type_ = capture.link_type;
  f.sections_ = std::move(sections);
  return f;
}

// The offset alone locates the record. The number is not checked against the file; it only labels
// the result and any error.
ReadResult<RawPacket> PacketFile::read_packet_at(std::uint64_t number, std::uint64_t offset) const {
  return read_packet_with(number, offset, nullptr);
}

ReadResult<RawPacket> PacketFile::read_packet_at(std::uint64_t number, std::uint64_t offset, ReadAhead& ahead) const {
  return read_packet_with(number, offset, &ahead);
}

ReadResult<std::uint64_t> PacketFile::file_size(ReadAhead* ahead) const {
  // The cached size and bytes carry no mark of the file they came from, so a ReadAhead must be
  // used with one PacketFile only.
  if (ahead && ahead->file_size_) return *ahead->file_size_;
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return fail_io(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (ahead) ahead->file_size_ = size;
  return size;
}

// Serves small reads from the window in `ahead`, refilling it at `at` on a miss, which suits
// records read in ascending order. Requests larger than the window bypass it. The count may fall
// short of `n` at end of file.
ReadResult<std::size_t> PacketFile::read_bytes(std::uint8_t* out, std::size_t n, std::uint64_t at,
                                               ReadAhead* ahead) const {
  if (!ahead || n > ahead->bytes_.size()) return pread_up_to(fd_, out, n, at);
  // The whole range must be inside the window. With 4096 bytes held from offset 1000, a read of
  // 100 at 5000 would need 4000 + 100 = 4100 bytes, so the window is refilled from 5000.
  const bool held = at >= ahead->start_ && at - ahead->start_ + n <= ahead->held_;
  if (!held) {
    auto got = pread_up_to(fd_, ahead->bytes_.data(), ahead->bytes_.size(), at);
    if (!got) return std::unexpected(got.error());
    ahead->start_ = at;
    ahead->held_ = *got;
  }
  const std::size_t from = static_cast<std::size_t>(at - ahead->start_);
  const std::size_t count = std::min(n, ahead->held_ - from);
  std::memcpy(out, ahead->bytes_.data() + from, count);
  return count;
}

// Decodes one record as next_pcap and next_pcapng do, so both routes should agree on timestamps,
// lengths and link types; a change to one needs the same change in the other. A record that does
// not parse at this offset is reported as PacketNotFound.
ReadResult<RawPacket> PacketFile::read_packet_with(std::uint64_t number, std::uint64_t offset, ReadAhead* ahead) const {
  RawPacket out;
  out.number = number;
  out.offset = offset;
  auto not_found = [&] { return fail_at(K::PacketNotFound, number); };
  // Lengths are checked against the file before anything is allocated for them.
  auto size = file_size(ahead);
  if (!size) return std::unexpected(size.error());
  const auto file_size = *size;
  // Written as a subtraction after the first test so that a huge offset or length cannot overflow
  // a sum.
  auto fits = [&](std::uint64_t at, std::uint64_t n) { return at <= file_size && n <= file_size - at; };
  std::uint8_t h[16];
  if (!pcapng_) {
    auto n = read_bytes(h, 16, offset, ahead);
    if (!n) return std::unexpected(n.error());
    if (*n < 16) return not_found();
    std::uint32_t secs = rd32(h, big_endian_), frac = rd32(h + 4, big_endian_);
    std::uint32_t incl = rd32(h + 8, big_endian_), orig = rd32(h + 12, big_endian_);
    if (incl > k_packet_ceiling || !fits(offset + 16, incl)) return not_found();
    out.bytes.resize(incl);
    auto d = read_bytes(out.bytes.data(), incl, offset + 16, ahead);
    if (!d) return std::unexpected(d.error());
    if (*d < incl) return not_found();
    out.timestamp = std::uint64_t{secs} * 1000000u + (nanosecond_ ? frac / 1000u : frac);
    out.link_kind = link_kind_;
    out.link_type = link_type_;
    out.captured_length = incl;
    out.original_length = std::max(orig, incl);
    return out;
  }
  const SectionInfo* section = nullptr;
  for (const auto& s : sections_) {
    // Sections are in file order, so the last one starting at or before the record is its own.
    // With sections at 0 and 5000, a record at 7000 belongs to the second.
    if (s.offset <= offset) section = &s;
  }
  bool be = section ? section->big_endian : big_endian_;
  static const std::vector<InterfaceInfo> none;
  const auto& ifs = section ? section->interfaces : none;
  auto n = read_bytes(h, 8, offset, ahead);
  if (!n) return std::unexpected(n.error());
  if (*n < 8) return not_found();
  std::uint32_t type = rd32(h, be), len = rd32(h + 4, be);
  // The trailer is not needed, so only the body of len - 12 bytes after the 8-byte block head has
  // to fit.
  if (len < 12 || len > k_max_block_length || len % 4 != 0 || !fits(offset + 8, len - 12)) return not_found();
  std::vector<std::uint8_t> body(len - 12);
  auto b = read_bytes(body.data(), body.size(), offset + 8, ahead);
  if (!b) return std::unexpected(b.error());
  if (*b < body.size()) return not_found();
  std::size_t data_at = 0;
  std::uint32_t captured = 0;
  if (type == 6 || type == 2) {
    if (len < 32) return not_found();
    auto f = packet_block_fields(body, be, type == 2);
    if (!f) return not_found();
    if (f->interface < ifs.size()) {
      out.timestamp = ticks_to_micros(f->ticks, ifs[f->interface].ticks_per_second);
      out.link_kind = ifs[f->interface].link_kind;
      out.link_type = ifs[f->interface].link_type;
    } else {
      out.timestamp = f->ticks;
      out.link_kind = LinkKind::Ethernet;
      out.link_type = 0;
    }
    captured = f->captured;
    data_at = 20;
    out.original_length = std::max(f->original, captured);
  } else if (type == 3) {
    if (len < 16) return not_found();
    std::uint32_t orig = rd32(body.data(), be);
    // len - 16 is the body without its length field; taking the smaller value leaves the padding
    // out.
    captured = std::min(len - 16, orig);
    data_at = 4;
    out.timestamp = 0;
    out.link_kind = ifs.empty() ? LinkKind::Ethernet : ifs.front().link_kind;
    out.link_type = ifs.empty() ? 0 : ifs.front().link_type;
    out.original_length = std::max(orig, captured);
  } else {
    // The block is well formed but is not one of the packet types handled here, hence an error
    // distinct from PacketNotFound.
    return fail_at(K::NotReReadable, number);
  }
  // The minimum block lengths tested above ensure that the body is at least data_at bytes long, so
  // the subtraction cannot wrap.
  if (captured > k_packet_ceiling || captured > body.size() - data_at) return not_found();
  out.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(data_at),
                   body.begin() + static_cast<std::ptrdiff_t>(data_at + captured));
  out.captured_length = captured;
  return out;
}

}  // namespace velmora::pcap
