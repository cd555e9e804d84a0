/*
 * Writes small captures to a temporary folder, opens them, and reads them back in one pass or
 * packet by packet. Opening settles the format, link type and snap length; the pass then yields
 * the packets, an error text and the pcapng sections, and those sections are handed to the
 * re-read, which needs their byte order and interfaces. Damaged files check where each fault
 * surfaces, on opening or while reading. Gzip input is first inflated into a temporary file, which
 * has to vanish with the capture and when opening fails.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "velmora/pcap/reader.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap {
namespace {

using namespace velmora::pcap::testing;
using velmora::testing::TempDir;

// The outcome of one whole pass. Entry i of `packets` and entry i of `data` belong to the same
// record, and packets read before an error are kept.
struct Read {
  std::vector<PacketRef> packets;  // bytes copied into `data`
  std::vector<Bytes> data;
  std::string error;  // empty after a clean End
  std::vector<SectionInfo> sections;
};

std::filesystem::path write(const TempDir& dir, const std::string& name, const Bytes& b) {
  velmora::testing::write_file(dir / name, std::string(b.begin(), b.end()));
  return dir / name;
}

// Gives an empty string when the file opens, so one comparison covers both success and the exact
// refusal text.
std::string open_error(const std::filesystem::path& p) {
  auto c = open_capture(p);
  return c ? "" : c.error().message();
}

Read read_all(const OpenedCapture& cap) {
  Read r;
  auto reader = open_packet_reader(cap.path, cap.format);
  if (!reader) {
    r.error = reader.error().message();
    return r;
  }
  // The bound keeps a reader that never reports End from hanging the test. Outcomes other than End
  // and Packet just go round again.
  for (int guard = 0; guard < 10000; ++guard) {
    auto o = reader->next_record();
    if (!o) {
      r.error = o.error().message();
      break;
    }
    if (*o == ReadOutcome::End) break;
    if (*o == ReadOutcome::Packet) {
      r.packets.push_back(reader->current());
      r.data.emplace_back(reader->current().bytes.begin(), reader->current().bytes.end());
    }
  }
  r.sections = reader->sections();
  return r;
}

Read read_file(const std::filesystem::path& p) {
  auto cap = open_capture(p);
  // A failed open lands in the same error field as a failed read, so callers that must tell them
  // apart check open_error first.
  if (!cap) return Read{{}, {}, cap.error().message(), {}};
  return read_all(*cap);
}

const Bytes k_frame_a = eth_ipv4_udp(1000, 53, bytes_of("abcdefghijkl"));
const Bytes k_frame_b = eth_ipv4_tcp(1234, 80, bytes_of("GET / HTTP/1.1\r\n\r\n"));

TEST(Reader, PcapByteOrdersAndPrecisionsGiveTheSamePackets) {
  TempDir dir;
  for (bool be : {false, true}) {
    for (bool nano : {false, true}) {
      SCOPED_TRACE(std::to_string(be) + std::to_string(nano));
      PcapWriter w(1, be, nano);
      // Both precisions must give equal microseconds: 999999999 ns is cut to 999999 µs, where
      // rounding up would move the packet into the next second, and 1000 ns is 1 µs.
      w.add(k_frame_a, 1700000000, nano ? 999999999 : 999999).add(k_frame_b, 5, nano ? 1000 : 1, 1500);
      auto path = write(dir, "c.pcap", w.bytes());
      auto cap = open_capture(path);
      ASSERT_TRUE(cap) << cap.error().message();
      EXPECT_EQ(cap->format, "pcap");
      EXPECT_EQ(cap->link_kind, LinkKind::Ethernet);
      EXPECT_EQ(cap->snaplen, 65535u);
      auto r = read_all(*cap);
      EXPECT_EQ(r.error, "");
      ASSERT_EQ(r.packets.size(), 2u);
      EXPECT_EQ(r.packets[0].timestamp, 1700000000ull * 1000000 + 999999);
      EXPECT_EQ(r.packets[1].timestamp, 5000001u);
      EXPECT_EQ(r.data[0], k_frame_a);
      EXPECT_EQ(r.data[1], k_frame_b);
      EXPECT_EQ(r.packets[1].original_length, 1500u);
      EXPECT_EQ(r.packets[0].offset, 24u);
      // Offsets point at the record header, not at the packet bytes: 24 bytes of file header, then
      // 16 bytes of record header plus the data of the first packet.
      EXPECT_EQ(r.packets[1].offset, 24u + 16 + k_frame_a.size());
      EXPECT_EQ(r.packets[1].number, 2u);
    }
  }
}

TEST(Reader, RefusalsAndDamage) {
  TempDir dir;
  Bytes pcap3 = PcapWriter().add(k_frame_a).add(k_frame_a).add(k_frame_b).bytes();
  // Start of the third record: the file header and two complete records come before it. Both cut
  // cases must report this offset, not the place where the bytes run out.
  std::size_t third = 24 + 2 * (16 + k_frame_a.size());
  Bytes over = PcapWriter().bytes();  // little-endian: included length 16777217 below
  over.insert(over.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01});
  // Builds a section followed by a block whose stated length is `len`, whatever its real size. The
  // real block is 24 bytes: type, length and 16 zero bytes.
  auto ng_block = [](std::uint32_t len) {
    Bytes b = PcapngWriter().section().bytes();
    b.insert(b.end(), {6, 0, 0, 0});
    b.insert(b.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                       static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)});
    b.resize(b.size() + 16);
    return b;
  };
  Bytes header = PcapWriter().bytes();
  // 40 is an acceptable length, but the file ends sooner, so this one must count as truncation and
  // not as a bad length.
  Bytes block40 = ng_block(40);
  // The body has 20 fixed bytes that claim 40 captured bytes, followed by 4 bytes of data. The
  // block itself is well formed, so the claim has to be checked against the block's size.
  Bytes epb_long = PcapngWriter()
                       .section()
                       .interface(1)
                       .block(6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0, 1, 2, 3, 4})
                       .bytes();
  // An empty open_error means the file must open, even if its first record is damaged; read_error
  // is then what the pass reports after `packets` good packets. Of the bad block lengths, 8 is too
  // small to hold a block's own framing, 14 is not a multiple of 4, and 33554436 is a multiple of
  // 4 and so can be refused for its size alone.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string open_error;
    std::size_t packets;
    std::string read_error;
  } cases[] = {
      {"empty", {}, "capture file is empty", 0, ""},
      {"one byte", {0xD4}, "not a pcap or pcapng file (unrecognized magic)", 0, ""},
      {"other magic", bytes_of("hello world"), "not a pcap or pcapng file (unrecognized magic)", 0, ""},
      {"short pcap header", Bytes(header.begin(), header.begin() + 10),
       "capture header is malformed: truncated pcap header", 0, ""},
      {"short section header",
       {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0},
       "capture header is malformed: truncated section header",
       0,
       ""},
      {"bad byte order",
       {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0, 1, 2, 3, 4},
       "capture header is malformed: bad byte-order magic",
       0,
       ""},
      {"header only", PcapWriter().bytes(), "", 0, ""},
      {"cut third record", Bytes(pcap3.begin(), pcap3.begin() + static_cast<std::ptrdiff_t>(third + 20)), "", 2,
       "capture truncated at byte " + std::to_string(third)},
      {"cut record header", Bytes(pcap3.begin(), pcap3.begin() + static_cast<std::ptrdiff_t>(third + 5)), "", 2,
       "capture truncated at byte " + std::to_string(third)},
      {"over ceiling", over, "", 0, "capture header is malformed: packet length over ceiling"},
      {"block length 8", ng_block(8), "", 0, "capture header is malformed: bad pcapng block length"},
      {"block length 14", ng_block(14), "", 0, "capture header is malformed: bad pcapng block length"},
      {"block length over", ng_block(33554436), "", 0, "capture header is malformed: bad pcapng block length"},
      {"packet longer than block", epb_long, "", 0, "capture header is malformed: packet longer than its block"},
      {"short epb", PcapngWriter().section().block(6, Bytes(16)).bytes(), "", 0,
       "capture header is malformed: short enhanced packet block"},
      {"short legacy", PcapngWriter().section().block(2, Bytes(16)).bytes(), "", 0,
       "capture header is malformed: short legacy packet block"},
      {"short simple", PcapngWriter().section().block(3, Bytes()).bytes(), "", 0,
       "capture header is malformed: short simple packet block"},
      {"cut block", Bytes(block40.begin(), block40.end() - 4), "", 0, "capture truncated at byte 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write(dir, "x.cap", c.bytes);
    EXPECT_EQ(open_error(path), c.open_error);
    // A file that was refused on opening has nothing to read, so the packet count and read error
    // of such a case are not compared.
    if (!c.open_error.empty()) continue;
    auto r = read_file(path);
    EXPECT_EQ(r.packets.size(), c.packets);
    EXPECT_EQ(r.error, c.read_error);
  }
}

TEST(Reader, PcapngInterfacesResolutionsAndSimpleBlocks) {
  TempDir dir;
  PcapngWriter w;
  // The third argument is if_tsresol: 9 means units of 10^-9 s, and 0x94 has the top bit set,
  // which makes it a power of two, 2^-20 s. The first interface leaves it out and gets
  // microseconds.
  w.section().interface(1, 1500).interface(101, 200, 9).interface(1, 0, 0x94).interface(1, 0, 20);
  w.enhanced(0, 1234567, k_frame_a);
  w.enhanced(1, 2000000000123ull, ipv4("10.0.0.1", "10.0.0.2", 17, udp(1, 2, {})));
  // In units of 2^-20 s this is 3 whole seconds plus a half, so 3500000 µs is expected.
  w.enhanced(2, (std::uint64_t{3} << 20) + (1u << 19), k_frame_a);
  w.enhanced(3, 42, k_frame_a);
  // Interfaces 0 to 3 exist. The packet is still delivered, with link type 0 and its timestamp
  // taken as microseconds.
  w.enhanced(7, 99, k_frame_a);  // no such interface
  w.legacy(0, 5, k_frame_b);
  w.block(5, Bytes(8));  // statistics: skipped
  // A simple block carries neither a timestamp nor an interface number, so its time reads as 0.
  // Its body is a 4-byte original length and 60 bytes of data, which is why 60 bytes are captured
  // although the original length says 100.
  w.simple(Bytes(60, 0xAB), 100);  // a 64-byte body
  auto cap = open_capture(write(dir, "i.pcapng", w.bytes()));
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->format, "pcapng");
  // The capture reports the snap length of the first interface, not the 200 of the second.
  EXPECT_EQ(cap->snaplen, 1500u);
  auto r = read_all(*cap);
  EXPECT_EQ(r.error, "");
  // Five enhanced blocks, one legacy and one simple make seven; the statistics block adds no
  // packet and does not end the pass.
  ASSERT_EQ(r.packets.size(), 7u);
  EXPECT_EQ(r.packets[0].timestamp, 1234567u);
  EXPECT_EQ(r.packets[1].timestamp, 2000000000u);
  EXPECT_EQ(r.packets[1].link_kind, LinkKind::Raw);
  EXPECT_EQ(r.packets[2].timestamp, 3500000u);
  EXPECT_EQ(r.packets[3].timestamp, 42u);  // if_tsresol 20 falls back to microseconds
  EXPECT_EQ(r.packets[4].timestamp, 99u);
  EXPECT_EQ(r.packets[4].link_type, 0u);
  EXPECT_EQ(r.data[5], k_frame_b);
  EXPECT_EQ(r.packets[6].captured_length, 60u);
  EXPECT_EQ(r.packets[6].original_length, 100u);
  EXPECT_EQ(r.packets[6].timestamp, 0u);
}

TEST(Reader, PacketBeforeAnyInterfaceOpensAsEthernet) {
  TempDir dir;
  // With no interface described before the first packet, opening cannot learn a link type. It
  // falls back to Ethernet and leaves the raw link type and snap length at 0.
  auto cap = open_capture(write(dir, "n.pcapng", PcapngWriter().section().enhanced(0, 1, k_frame_a).bytes()));
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->link_kind, LinkKind::Ethernet);
  EXPECT_EQ(cap->link_type, 0u);
  EXPECT_EQ(cap->snaplen, 0u);
}

// Each section has its own byte order and its own interfaces, in the pass and in re-reads.
TEST(Reader, PcapngSectionsAreReadOneByOne) {
  TempDir dir;
  Bytes raw = ipv4("10.0.0.1", "10.0.0.2", 17, udp(1, 2, bytes_of("xy")));
  PcapngWriter w;
  // A resolution of 3 means milliseconds, so 5000 becomes 5000000 µs.
  w.section(false).interface(1, 0, 3).enhanced(0, 5000, k_frame_a);
  // Interface numbers start again in each section: here 0 is raw IP and 1 is Ethernet, although 0
  // was Ethernet in the section before.
  w.section(true).interface(101).interface(1).enhanced(0, 7, raw).enhanced(1, 8, k_frame_b);
  // Interface 0 exists in both earlier sections, so the expected link type of 0 shows that nothing
  // is carried over.
  w.section(false).enhanced(0, 9, k_frame_a);  // no interface in this section
  auto cap = open_capture(write(dir, "s.pcapng", w.bytes()));
  ASSERT_TRUE(cap);
  auto r = read_all(*cap);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.packets.size(), 4u);
  EXPECT_EQ(r.packets[0].timestamp, 5000000u);
  EXPECT_EQ(r.packets[1].link_kind, LinkKind::Raw);
  EXPECT_EQ(r.data[1], raw);
  EXPECT_EQ(r.packets[2].link_kind, LinkKind::Ethernet);
  EXPECT_EQ(r.data[2], k_frame_b);
  EXPECT_EQ(r.packets[3].link_type, 0u);
  ASSERT_EQ(r.sections.size(), 3u);
  EXPECT_TRUE(r.sections[1].big_endian);
  EXPECT_EQ(r.sections[1].interfaces.size(), 2u);

  // An offset alone says neither which byte order nor which interfaces apply, so the sections
  // collected in the pass go along with the file.
  auto file = open_capture_file(*cap, r.sections);
  ASSERT_TRUE(file);
  for (std::size_t i = 0; i < r.packets.size(); ++i) {
    SCOPED_TRACE(i);
    auto again = file->read_packet_at(r.packets[i].number, r.packets[i].offset);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->bytes, r.data[i]);
    EXPECT_EQ(again->timestamp, r.packets[i].timestamp);
    EXPECT_EQ(again->link_kind, r.packets[i].link_kind);
    EXPECT_EQ(again->link_type, r.packets[i].link_type);
  }
}

TEST(Reader, ReReads) {
  TempDir dir;
  Bytes raw = ipv4("10.0.0.1", "10.0.0.2", 17, udp(1, 2, {}));
  auto pcap = open_capture(write(dir, "raw.pcap", PcapWriter(101).add(raw, 1, 2).bytes()));
  ASSERT_TRUE(pcap);
  auto r = read_all(*pcap);
  // Classic pcap has one header for the whole file, so an empty section list is enough here.
  auto file = open_capture_file(*pcap, {});
  ASSERT_TRUE(file);
  auto p = file->read_packet_at(1, 24);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->link_kind, LinkKind::Raw);
  EXPECT_EQ(p->link_type, 101u);
  EXPECT_EQ(p->bytes, raw);
  EXPECT_EQ(p->timestamp, 1000002u);
  // The offset lies past the end of the file. The number in the message is the one the caller
  // passed in.
  EXPECT_EQ(file->read_packet_at(9, 4000).error().message(), "packet 9 is not in this capture");

  PcapngWriter w;
  w.section().interface(1);
  // Taken before the statistics block is appended, so this size is the offset at which that block
  // will start.
  std::uint64_t stats_at = w.bytes().size();
  w.block(5, Bytes(8)).enhanced(0, 1, k_frame_a);
  auto ng = open_capture(write(dir, "s.pcapng", w.bytes()));
  ASSERT_TRUE(ng);
  auto rr = read_all(*ng);
  auto ngf = open_capture_file(*ng, rr.sections);
  ASSERT_TRUE(ngf);
  // A whole block that holds no packet gets a different message from an offset at the end of the
  // file, which the next check covers.
  EXPECT_EQ(ngf->read_packet_at(3, stats_at).error().message(),
            "packet 3 cannot be re-read individually from this file");
  EXPECT_EQ(ngf->read_packet_at(4, w.bytes().size()).error().message(), "packet 4 is not in this capture");
  EXPECT_EQ(ngf->read_packet_at(1, rr.packets[0].offset)->bytes, k_frame_a);
}

TEST(Reader, GzipCapturesAreDecompressedIntoAPrivateFile) {
  TempDir dir;
  TempDir tmp;
  // Points temporary files at a folder of the test's own, so that it can check where the inflated
  // copy goes and that nothing stays behind.
  velmora::testing::EnvGuard env{{"TMPDIR", tmp.path().string()}};
  Bytes pcap = PcapWriter().add(k_frame_a).add(k_frame_b).bytes();
  // The split falls 6 bytes into the first record header. A gzip file may hold several members,
  // and stopping after the first would lose both packets.
  Bytes half1(pcap.begin(), pcap.begin() + 30), half2(pcap.begin() + 30, pcap.end());
  Bytes ng = PcapngWriter().section().interface(1).enhanced(0, 1, k_frame_a).bytes();
  struct Case {
    std::string name;
    Bytes file;
    std::size_t packets;
    std::string format;
  } cases[] = {{"site-a.pcap.gz", cat({gzip(half1), gzip(half2)}), 2, "pcap"}, {"b.pcapng.gz", gzip(ng), 1, "pcapng"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cap = open_capture(write(dir, c.name, c.file));
    ASSERT_TRUE(cap) << cap.error().message();
    EXPECT_TRUE(cap->decompressed);
    EXPECT_EQ(cap->name, c.name);
    EXPECT_EQ(cap->format, c.format);
    EXPECT_EQ(cap->path.parent_path(), tmp.path());
    EXPECT_TRUE(cap->path.filename().string().starts_with("velmora-pcap-"));
    EXPECT_TRUE(cap->path.filename().string().ends_with(".pcap"));
    struct stat st{};
    ASSERT_EQ(::stat(cap->path.c_str(), &st), 0);
    // The inflated capture must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(*cap).packets.size(), c.packets);
    // The path is copied first because the assignment below destroys the capture, and with it the
    // temporary file whose absence is then checked.
    auto temp_path = cap->path;
    cap = std::unexpected(CaptureReadError{});
    EXPECT_FALSE(std::filesystem::exists(temp_path));
  }
  // The gzip stream is valid but inflates to nothing, which is reported as an unknown format and
  // not as an empty file.
  EXPECT_EQ(open_error(write(dir, "empty.gz", gzip({}))), "not a pcap or pcapng file (unrecognized magic)");
  auto corrupt = write(dir, "bad.gz", Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(open_error(corrupt).starts_with("could not decompress " + corrupt.string() + ": ")) << open_error(corrupt);

  auto exact = write(dir, "exact.gz", gzip(pcap));
  // The last argument limits the inflated size and is inclusive: exactly pcap.size() bytes pass,
  // and a limit one byte lower is refused.
  EXPECT_TRUE(open_capture_with_limits(exact, 1 << 20, pcap.size()));
  auto over = open_capture_with_limits(exact, 1 << 20, pcap.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "capture file is " + std::to_string(pcap.size()) + " bytes, over the " +
                                        std::to_string(pcap.size() - 1) + "-byte ceiling");
  EXPECT_TRUE(velmora::testing::file_names(tmp.path()).empty());
}

// Lowers the file size this process may write; a write past it fails with
// "File too large" instead of ending the process.
class FileSizeLimit {
 public:
  // SIGXFSZ ends the process by default, so it is ignored before the limit drops; a write over the
  // limit then returns an error.
  explicit FileSizeLimit(rlim_t bytes) : signal_before_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit lowered = before_;
    // The hard limit stays as it was, because an unprivileged process could not raise it again in
    // the destructor.
    lowered.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_before_);
  }
  // A copy would restore the limit and the signal handler a second time, possibly while the first
  // object is still in use.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Tells whether the limit took hold. Without it the bomb test could pass without proving
  // anything about writes.
  bool set() const { return set_; }

 private:
  rlimit before_{};
  void (*signal_before_)(int);
  bool set_ = false;
};

// A bomb of 256 MiB against a 1 MiB ceiling is refused before a byte past
// the ceiling is written: with files limited to the ceiling, writing a chunk
// past it would fail with "File too large" instead, and nothing is left in
// the folder.
TEST(Reader, AGzipBombStopsAtTheCeilingAsItIsReached) {
  TempDir dir;
  TempDir inflated;
  const Bytes zeros(std::size_t{4} << 20, 0);
  // The stream starts with a real capture, so the format is recognised and the size is the sole
  // reason to refuse it. The 64 members of 4 MiB each add the 256 MiB.
  Bytes bomb = gzip(PcapWriter().add(k_frame_a).bytes());
  const Bytes member = gzip(zeros);
  for (int i = 0; i < 64; ++i) bomb.insert(bomb.end(), member.begin(), member.end());
  const auto path = write(dir, "bomb.pcap.gz", bomb);
  // The compressed file has to stay below 1 MiB, so that the refusal comes from the inflated size
  // and not from the size on disk.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);

  constexpr std::uint64_t ceiling = std::uint64_t{1} << 20;
  FileSizeLimit limit(ceiling);
  ASSERT_TRUE(limit.set());
  auto opened = open_capture_with_limits(path, k_file_size_ceiling, ceiling, inflated.path());
  ASSERT_FALSE(opened);
  // The reported size is the ceiling plus one byte, not the full inflated size, because inflating
  // stops as soon as the ceiling is passed.
  EXPECT_EQ(opened.error().message(), "capture file is 1048577 bytes, over the 1048576-byte ceiling");
  EXPECT_TRUE(velmora::testing::file_names(inflated.path()).empty());
}

TEST(Reader, FileCeilingAndDisplayName) {
  TempDir dir;
  Bytes pcap = PcapWriter().add(k_frame_a).bytes();
  auto path = write(dir, "odd\tname.pcap", pcap);
  // The inflated ceiling of 1 byte has no effect on a plain capture; the first limit applies, and
  // it is inclusive.
  auto cap = open_capture_with_limits(path, pcap.size(), 1);
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->name, "odd.name.pcap");
  EXPECT_EQ(open_capture_with_limits(path, pcap.size() - 1, 1).error().message(),
            "capture file is " + std::to_string(pcap.size()) + " bytes, over the " + std::to_string(pcap.size() - 1) +
                "-byte ceiling");
  // The comparison stops after 14 characters because the rest is the system's own wording for a
  // missing file.
  EXPECT_EQ(open_error(dir / "missing.pcap").substr(0, 14), "i/o error: No ");
}

}  // namespace
}  // namespace velmora::pcap
