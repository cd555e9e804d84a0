// The flow pass: conversations, TCP analysis, totals and application
// summaries, unit by unit and against tshark on captures written here.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "corpus.hpp"
#include "tshark_filters.hpp"
#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/filter/select.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::analysis {
namespace {

using namespace velmora::pcap::testing;

// These are the bit values of the TCP header's flags byte, so they can be ORed together and passed
// unchanged to both seg() and tcp4_frame().
constexpr std::uint8_t FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16;

// Turns dotted text into the address type the flow code uses. It goes through ipv4_addr(), the
// helper that arp_frame() also uses, so summaries and written frames read an address text the same
// way.
IpAddress v4(std::string_view text) {
  auto b = ipv4_addr(text);
  return IpAddress::v4_from(b.data());
}
IpAddress v6(std::string_view text) {
  auto b = ipv6_addr(text);
  return IpAddress::v6_from(b.data());
}

// A TCP summary as the summary-mode dissection gives it.
DissectedPacket seg(std::string_view src, std::uint16_t sp, std::string_view dst, std::uint16_t dp, std::uint32_t seq,
                    std::uint32_t ack, std::uint8_t flags, std::uint32_t len, std::uint16_t window = 8192) {
  // Only the summary fields are filled in and no frame exists behind them. The tests on this path
  // therefore exercise update_flow() without the reader or the dissector.
  DissectedPacket p;
  p.src_ip = v4(src);
  p.dst_ip = v4(dst);
  p.src_port = sp;
  p.dst_port = dp;
  p.ip_protocol = IpProtocolClass::tcp;
  p.ip_protocol_number = 6;
  // The mask has one bit per ProtocolId, at the position of the enum's value. A packet made here
  // claims IPv4 and TCP and no application protocol.
  p.protocols |= (1u << static_cast<unsigned>(ProtocolId::ipv4)) | (1u << static_cast<unsigned>(ProtocolId::tcp));
  p.tcp_seq = seq;
  p.tcp_ack = ack;
  p.tcp_flags = flags;
  // The length is a bare number with no bytes to back it. Sequence tracking works from it: a
  // segment at 1 with length 100 makes 101 the next expected number.
  p.payload_len = len;
  p.tcp_window = window;
  return p;
}

// One packet to feed in, its time in microseconds, and the exact flags expected back. The
// comparison is for equality, so an extra flag fails a step just as a lacking one does.
struct Step {
  DissectedPacket packet;
  std::int64_t ts;
  std::uint8_t want;  // analysis flags
};

// Client 10.0.0.1:5000 (endpoint A), server 10.0.0.2:80 (endpoint B).
DissectedPacket c2s(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, std::uint32_t len,
                    std::uint16_t win = 8192) {
  return seg("10.0.0.1", 5000, "10.0.0.2", 80, seq, ack, flags, len, win);
}
// The mirror of c2s(). Both must keep the same two endpoints, or the packets of one case would
// fall into two conversations and no state would carry over between them.
DissectedPacket s2c(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, std::uint32_t len,
                    std::uint16_t win = 8192) {
  return seg("10.0.0.2", 80, "10.0.0.1", 5000, seq, ack, flags, len, win);
}

// Feeds the steps in order into one index, because the flags of a step depend on the state left by
// the steps before it. A mismatch is reported with its step number and the run goes on, and the
// finished index is returned for further checks.
CaptureIndex run(const std::vector<Step>& steps, FlowPassLimits limits = {}) {
  CaptureIndex index;
  // The limits have to be in place before the first packet, since update_flow() reads them from
  // the index while it adds conversations.
  index.limits = limits;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The packet size is a fixed 100 whatever the payload length says, so byte totals of an index
    // made here carry no meaning.
    auto u = update_flow(index, steps[i].packet, steps[i].ts, 100);
    EXPECT_EQ(u.flags, steps[i].want) << "step " << i;
  }
  return index;
}

TEST(FlowAnalysis, SegmentFlags) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // This is 4294966000. A segment of 1000 bytes from there ends at 4294967000, which is 296 below
  // the wrap. The next 1000 bytes cross zero and end at 704, where the third segment of the wrap
  // case starts. None of the three may be flagged.
  const std::uint32_t near_wrap = 4294967296u - 296u - 1000u;
  // The cases hinge on the next expected number of the sending side. In the gap case 101 is
  // expected and 201 arrives, so it is flagged and 301 becomes the next one. In the keep-alive
  // case 100 is one below the expected 101 and passes with one byte or none, while 150 is well
  // below the later 201 and counts as a retransmission.
  const Case cases[] = {
      {"a segment sent twice is one retransmission",
       {{c2s(1, 0, ACK | PSH, 100), 0, 0}, {c2s(1, 0, ACK | PSH, 100), 10, k_retransmission}}},
      {"a segment beyond the next expected one is out of order and moves it",
       {{c2s(1, 0, ACK, 100), 0, 0}, {c2s(201, 0, ACK, 100), 1, k_out_of_order}, {c2s(301, 0, ACK, 50), 2, 0}}},
      {"sequence numbers wrap",
       {{c2s(near_wrap, 0, ACK, 1000), 0, 0},
        {c2s(4294967296u - 296u, 0, ACK, 1000), 1, 0},
        {c2s(704, 0, ACK, 10), 2, 0}}},
      {"duplicate acks only after the other side sent payload",
       {{s2c(1, 50, ACK, 0), 0, 0},
        {s2c(1, 50, ACK, 0), 1, 0},
        {c2s(50, 1, ACK, 100), 2, 0},
        {s2c(1, 150, ACK, 0), 3, 0},
        {s2c(1, 150, ACK, 0), 4, k_duplicate_ack},
        {s2c(1, 150, ACK, 0), 5, k_duplicate_ack}}},
      {"a zero window, not in a SYN or FIN",
       {{c2s(1, 0, SYN, 0, 0), 0, 0}, {s2c(1, 2, ACK | FIN, 0, 0), 1, 0}, {s2c(1, 2, ACK, 0, 0), 2, k_zero_window}}},
      {"a reset carries its own flag and may also be a retransmission",
       {{c2s(1, 0, ACK, 10), 0, 0}, {c2s(1, 0, ACK | RST, 10), 1, k_reset | k_retransmission}}},
      {"a zero window combines with out of order",
       {{s2c(1, 0, ACK, 10), 0, 0}, {s2c(100, 0, ACK, 10, 0), 1, k_zero_window | k_out_of_order}}},
      // A keep-alive re-sends the last byte before the next expected one.
      {"a keep-alive is no retransmission",
       {{c2s(1, 0, ACK, 100), 0, 0},
        {c2s(100, 0, ACK, 1), 1, 0},
        {c2s(100, 0, ACK, 0), 2, 0},
        {c2s(101, 0, ACK, 100), 3, 0},
        {c2s(150, 0, ACK, 2), 4, k_retransmission}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new index, so no sequence state leaks from one to the next. The
    // returned index is dropped because the flags are checked inside run().
    run(c.steps);
  }
}

// Follows one connection through a resent SYN and two spells of zero window. It shows that the
// handshake time and the round-trip samples start from different SYNs, and how the length of a
// stall is measured.
TEST(FlowAnalysis, HandshakeZeroWindowAndRtt) {
  // SYN at t, its retransmission at t + 1 s, SYN-ACK at t + 1.2 s.
  auto index = run({{c2s(100, 0, SYN, 0), 0, 0},
                    {c2s(100, 0, SYN, 0), 1000000, 0},
                    {s2c(500, 101, SYN | ACK, 0), 1200000, 0},
                    {s2c(501, 101, ACK, 0, 0), 2000000, k_zero_window},
                    {s2c(501, 101, ACK, 0, 0), 3500000, k_zero_window},
                    {s2c(501, 101, ACK, 0, 1024), 3600000, 0},
                    {s2c(501, 101, ACK, 0, 0), 3700000, k_zero_window}});
  ASSERT_EQ(index.flows.size(), 1u);
  const auto& f = index.flows[0];
  // Counted from the first SYN at 0 to the SYN-ACK at 1200000, so the wait before the resend is
  // part of it.
  EXPECT_EQ(f.handshake_rtt, 1200000);
  // The sample is taken from the latest SYN instead: 1200000 - 1000000 = 200000. The two figures
  // differ whenever a SYN is resent.
  EXPECT_EQ(f.rtt_samples, std::vector<std::int64_t>{200000});
  EXPECT_EQ(f.zero_windows, 3u);
  // A stall runs from the first to the last zero-window packet of a spell: 3500000 - 2000000. The
  // packet that reopens the window at 3600000 is not included, and the lone zero window at 3700000
  // opens a new spell of length 0.
  EXPECT_EQ(f.longest_zero_window_stall, 1500000);
  // The stall belongs to the side that announced the zero window, here the server as endpoint B,
  // and the flow's own figure is the larger of the two sides.
  EXPECT_EQ(f.sides[1].longest_zero_window_stall, 1500000);
  EXPECT_EQ(f.sides[0].longest_zero_window_stall, 0);
  EXPECT_TRUE(f.syn_seen && f.synack_seen);
  EXPECT_EQ(f.packets[0], 2u);
  EXPECT_EQ(f.packets[1], 5u);
  EXPECT_EQ(f.first, 0);
  EXPECT_EQ(f.last, 3700000);
}

// Checks that both directions of a conversation share one entry, that the order of endpoints
// follows the addresses and not the first sender, and that packets beyond the flow ceiling are
// still accounted for.
TEST(FlowAnalysis, KeysEndpointsAndCeiling) {
  CaptureIndex index;
  index.limits.max_flows = 2;
  // From 10.0.0.2:80 to 10.0.0.1:5000 travels B to A.
  update_flow(index, s2c(1, 1, ACK, 0), 5, 60);
  // An ICMP packet has no ports, so its conversation is keyed by addresses and protocol alone. It
  // uses the same two hosts as the TCP flow and still gets an entry of its own, which fills the
  // second and last place.
  DissectedPacket echo;
  echo.src_ip = v4("10.0.0.2");
  echo.dst_ip = v4("10.0.0.1");
  echo.ip_protocol = IpProtocolClass::icmp;
  echo.ip_protocol_number = 1;
  update_flow(index, echo, 3, 70);
  // The table is full: a new conversation is not attributed, an old one still counts.
  auto lost = update_flow(index, seg("10.0.0.3", 1, "10.0.0.4", 2, 1, 1, ACK, 0), 4, 80);
  EXPECT_EQ(lost.flow_id, k_no_id);
  // This is the reverse direction of the first packet. It finds the existing entry, so the full
  // table does not stop it.
  update_flow(index, c2s(1, 1, ACK, 0), 9, 90);
  ASSERT_EQ(index.flows.size(), 2u);
  EXPECT_EQ(format_flow_endpoints(index.flows[0]), "10.0.0.1:5000 \u2194 10.0.0.2:80");
  EXPECT_EQ(format_flow_endpoints(index.flows[1]), "10.0.0.1 \u2194 10.0.0.2");
  // Index 0 counts A to B and index 1 counts B to A. The first packet seen came from B with 60
  // bytes, so it stands second although it arrived first.
  EXPECT_EQ(index.flows[0].packets, (std::array<std::uint64_t, 2>{1, 1}));
  EXPECT_EQ(index.flows[0].bytes, (std::array<std::uint64_t, 2>{90, 60}));
  // The ICMP packet at time 3 does not pull this down to 3, because times are kept per
  // conversation.
  EXPECT_EQ(index.flows[0].first, 5);
  EXPECT_EQ(index.flows[0].last, 9);
  // The refused conversation is not lost from the totals: its one packet of 80 bytes is counted
  // here.
  EXPECT_EQ(index.unattributed_packets, 1u);
  EXPECT_EQ(index.unattributed_bytes, 80u);

  // IPv4 sorts before IPv6 whatever the values.
  CaptureIndex mixed;
  // seg() accepts IPv4 text only, so the addresses are replaced afterwards. The ports stay with
  // their ends: 443 goes with ::1 and 1 goes with 255.255.255.255.
  auto p = seg("10.0.0.1", 443, "10.0.0.1", 1, 1, 1, ACK, 0);
  p.src_ip = v6("::1");
  p.dst_ip = v4("255.255.255.255");
  update_flow(mixed, p, 0, 1);
  EXPECT_EQ(format_flow_endpoints(mixed.flows[0]), "255.255.255.255:1 \u2194 ::1:443");
  // The sender ::1 sorts second and is therefore endpoint B, so its packet counts in the B to A
  // slot.
  EXPECT_EQ(mixed.flows[0].packets[1], 1u);
}

// Checks that refused and unanswered are judged from whoever sent the SYN, which may be either
// endpoint. A reset in reply means refused, silence means unanswered, and any other reply in these
// cases means neither.
TEST(FlowAnalysis, ConnectionAttemptsInBothDirections) {
  struct Case {
    std::string name;
    std::vector<DissectedPacket> packets;
    bool refused, unanswered;
  };
  const Case cases[] = {
      {"SYN from the lower endpoint, no reply", {c2s(1, 0, SYN, 0), c2s(1, 0, SYN, 0)}, false, true},
      {"SYN from the higher endpoint, no reply", {seg("10.0.0.9", 50000, "10.0.0.3", 22, 1, 0, SYN, 0)}, false, true},
      {"SYN answered by a reset", {c2s(1, 0, SYN, 0), s2c(0, 2, RST | ACK, 0)}, true, false},
      {"SYN answered by data but no SYN-ACK", {c2s(1, 0, SYN, 0), s2c(0, 2, ACK, 10)}, false, false},
      {"a handshake", {c2s(1, 0, SYN, 0), s2c(0, 2, SYN | ACK, 0)}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureIndex index;
    // The packets share the time 0, so the verdict can rest on flags and direction but not on how
    // long a reply took.
    for (const auto& p : c.packets) update_flow(index, p, 0, 60);
    ASSERT_EQ(index.flows.size(), 1u);
    EXPECT_EQ(connection_refused(index.flows[0]), c.refused);
    EXPECT_EQ(connection_unanswered(index.flows[0]), c.unanswered);
  }
}

// Covers the functions that read a finished index. The values contain ties on purpose, because
// reports need the same order on each run.
TEST(FlowAnalysis, HelpersOrderAndRank) {
  Flow f;
  // The samples are unsorted to show that the caller need not sort them. In order they are 10, 20,
  // 30, 40, and the 0.5 percentile picks 30, the upper of the two middle samples, with no
  // averaging to 25.
  f.rtt_samples = {10, 30, 20, 40};
  EXPECT_EQ(rtt_percentile(f, 0.5), 30);
  EXPECT_EQ(rtt_percentile(f, 0.0), 10);
  EXPECT_EQ(rtt_percentile(f, 1.0), 40);
  // Without samples there is no percentile, and the empty result keeps that apart from a round
  // trip of 0.
  EXPECT_EQ(rtt_percentile(Flow{}, 0.5), std::nullopt);

  // The counter holds at most 3 different names. The names b, a and ab take the places, the
  // repeats of b and ab still count, and c and d find no room and raise the overflow to 2.
  NameCounter names{{}, 3, 0};
  for (auto n : {"b", "a", "ab", "b", "ab", "c", "d"}) count_name(names, n);
  EXPECT_EQ(names.overflow, 2u);
  // Both names have a count of 2, so the tie is settled by the text, with ab before b. The name a,
  // with a count of 1, is cut by the limit of 2.
  EXPECT_EQ(top_names(names, 2), (std::vector<std::pair<std::string, std::uint64_t>>{{"ab", 2}, {"b", 2}}));

  CaptureIndex index;
  // Puts a flow straight into the index without update_flow(), so totals and times can be chosen
  // freely. The id has to equal the position in the vector, as it does in an index built from
  // packets.
  auto add_flow = [&](std::uint64_t bytes, std::uint64_t packets, std::int64_t first, std::int64_t last,
                      std::uint32_t retx) {
    Flow g;
    g.flow_id = static_cast<std::uint32_t>(index.flows.size());
    g.bytes = {bytes, 0};
    g.packets = {packets, 0};
    g.first = first;
    g.last = last;
    g.retransmissions = retx;
    index.flows.push_back(g);
  };
  add_flow(100, 5, 30, 40, 1);
  add_flow(300, 1, 10, 90, 0);
  add_flow(100, 9, 20, 20, 3);
  auto ids = [&](ConversationOrder o, std::size_t n) {
    std::vector<std::uint32_t> out;
    for (const auto* g : top_conversations(index, o, n)) out.push_back(g->flow_id);
    return out;
  };
  // Flow 1 leads with 300 bytes. Flows 0 and 2 tie at 100, and the lower id goes first.
  EXPECT_EQ(ids(ConversationOrder::bytes, 10), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(ids(ConversationOrder::packets, 2), (std::vector<std::uint32_t>{2, 0}));
  // The durations are 10, 80 and 0 for flows 0, 1 and 2, longest first.
  EXPECT_EQ(ids(ConversationOrder::duration, 10), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(ids(ConversationOrder::retransmissions, 10), (std::vector<std::uint32_t>{2, 0, 1}));
  // Start is the one order that goes upwards: 10, 20, 30 gives flows 1, 2, 0.
  EXPECT_EQ(ids(ConversationOrder::start, 10), (std::vector<std::uint32_t>{1, 2, 0}));
  // Code 7 yields the order by bytes, so the caller gets a usable order and needs no error path.
  EXPECT_EQ(conversation_order_from_code(7), ConversationOrder::bytes);

  index.addresses = {v6("::1"), v4("10.0.0.2"), v4("10.0.0.1")};
  // The totals run parallel to the addresses: entry n of one belongs to entry n of the other, so
  // both need the same size.
  index.host_totals.resize(3);
  index.host_totals[0] = {1, 0, 50, 0};
  index.host_totals[1] = {0, 1, 0, 50};
  index.host_totals[2] = {2, 0, 70, 0};
  auto hosts = top_hosts(index, 3);
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(format_ip(hosts[0].address), "10.0.0.1");
  EXPECT_EQ(format_ip(hosts[1].address), "10.0.0.2");
  EXPECT_EQ(format_ip(hosts[2].address), "::1");
}

// Frames for the capture-level tests.
using corpus::dns_reply;
using corpus::ipv4_frame;
using corpus::tcp4_frame;
using corpus::udp4_frame;
Bytes arp_frame(std::uint16_t op, std::string_view sender_mac, std::string_view sender_ip, std::string_view target_ip) {
  // The fixed part says Ethernet hardware (1), protocol 0x0800, address lengths 6 and 4, then a
  // two-byte operation whose high byte is always 0 here. With the four addresses the body is 28
  // bytes and the frame 42, a size the totals and offsets in RowsTotalsAndCeilings rely on.
  Bytes body = {0, 1, 8, 0, 6, 4, 0, static_cast<std::uint8_t>(op)};
  body = cat({body, mac(sender_mac), ipv4_addr(sender_ip), mac("00:00:00:00:00:00"), ipv4_addr(target_ip)});
  return ethernet(mac("ff:ff:ff:ff:ff:ff"), mac(sender_mac), 0x0806, body);
}

// Writes the capture into the caller's temporary directory and returns its path. The caller must
// keep the directory object alive for as long as it uses the path.
std::string write_capture(const velmora::testing::TempDir& dir, std::string_view name, const PcapWriter& w) {
  auto path = (dir / std::string(name)).string();
  // The string is built from an iterator range, so zero bytes in the capture do not end it early.
  velmora::testing::write_file(path, std::string(w.bytes().begin(), w.bytes().end()));
  return path;
}

// Runs the whole path from file to index. A cut or damaged capture still gives an index, with the
// trouble noted in its fields, so the tests for those can use this too. The checks are EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value.
CaptureIndex index_of(const std::string& path, FlowPassLimits limits = {}) {
  auto opened = open_capture(path);
  EXPECT_TRUE(opened.has_value());
  auto index = build_flow_table(*opened, limits);
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

TEST(FlowPass, RowsTotalsAndCeilings) {
  velmora::testing::TempDir dir;
  PcapWriter w;
  // The records carry the times 10, 12 and 11 seconds. The last one is not the latest, so first_ts
  // and last_ts have to be a minimum and a maximum and not the ends of the file.
  w.add(arp_frame(1, "02:00:00:00:00:07", "10.0.0.7", "10.0.0.1"), 10, 0);
  w.add(tcp4_frame("10.0.0.2", 80, "10.0.0.1", 5000, 7, 9, ACK | PSH, bytes_of("hello"), 512), 12, 5);
  // The last argument claims an original length of 200 bytes, more than the frame stored. That
  // makes it a snapped packet, and the totals count the 200 and not the stored size.
  w.add(udp4_frame("10.0.0.1", 4000, "10.0.0.1", 4000, bytes_of("x")), 11, 0, 200);
  auto path = write_capture(dir, "rows.pcap", w);

  auto index = index_of(path);
  ASSERT_EQ(index.rows.size(), 3u);
  const auto& arp = index.rows[0];
  // ARP has no IP header, so its row has neither a conversation nor addresses, although the ARP
  // body names two of them.
  EXPECT_EQ(arp.flow_id, k_no_id);
  EXPECT_EQ(arp.src_address, k_no_id);
  EXPECT_EQ(arp.dst_address, k_no_id);
  // The offset points at the record's header, and the first one follows the 24-byte pcap file
  // header.
  EXPECT_EQ(arp.record_offset, 24u);
  const auto& t = index.rows[1];
  EXPECT_EQ(t.timestamp, 12000005);
  EXPECT_EQ(t.src_port, 80);
  EXPECT_EQ(t.dst_port, 5000);
  EXPECT_EQ(t.tcp_window, 512);
  EXPECT_EQ(t.payload_length, 5u);
  EXPECT_EQ(t.tcp_flags, ACK | PSH);
  EXPECT_EQ(t.ip_protocol, 6);
  EXPECT_EQ(t.ttl, 64);
  EXPECT_EQ(t.top_protocol, ProtocolId::tcp);
  EXPECT_EQ(index.addresses.size(), 2u);
  EXPECT_EQ(index.first_ts, 10000000);
  EXPECT_EQ(index.last_ts, 12000005);
  EXPECT_EQ(index.snapped_packets, 1u);
  // The sizes are 42 for ARP, 14 + 20 + 20 + 5 = 59 for the TCP frame, and the claimed 200 for the
  // UDP one.
  EXPECT_EQ((index.protocol_totals[ProtocolId::eth]), (std::pair<std::uint64_t, std::uint64_t>{3, 42 + 59 + 200}));
  EXPECT_EQ(index.protocol_totals.count(ProtocolId::data), 0u);
  EXPECT_EQ((index.protocol_totals[ProtocolId::arp]), (std::pair<std::uint64_t, std::uint64_t>{1, 42}));
  // A packet from an address to itself counts on both sides of one entry.
  auto self = index.host_totals[index.rows[2].src_address];
  EXPECT_EQ(self.packets_sent, 1u);
  EXPECT_EQ(self.packets_received, 2u);
  EXPECT_EQ(index.arp.requests, 1u);
  EXPECT_FALSE(index.index_truncated);

  // The packet ceiling: the extra packet is read but gets no row.
  auto capped = index_of(path, {2, 10, 10});
  EXPECT_EQ(capped.rows.size(), 2u);
  EXPECT_EQ(capped.packets_read, 3u);
  EXPECT_TRUE(capped.index_truncated);
  // Three packets under a ceiling of three are complete. Truncation is reported when a packet is
  // left over, not when the ceiling is reached.
  auto exact = index_of(path, {3, 10, 10});
  EXPECT_FALSE(exact.index_truncated);
  // The detail ceiling leaves the ARP summary out.
  auto unsummarised = index_of(path, {10, 10, 0});
  EXPECT_TRUE(unsummarised.summaries_truncated);
  EXPECT_EQ(unsummarised.arp.requests, 0u);

  // A capture with a file header and no records is valid. The times stay 0, which gives a span of
  // 0.
  PcapWriter empty;
  auto none = index_of(write_capture(dir, "empty.pcap", empty));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.first_ts, 0);
  EXPECT_EQ(none.last_ts, 0);
  EXPECT_EQ(capture_span_us(none), 0);

  // A record cut short at the end is a growing capture; a bad record length is damage.
  auto cut_bytes = w.bytes();
  // Takes 3 bytes off the body of the last record. The two whole records before it must keep their
  // rows.
  cut_bytes.resize(cut_bytes.size() - 3);
  velmora::testing::write_file(dir / "cut.pcap", std::string(cut_bytes.begin(), cut_bytes.end()));
  auto cut = index_of((dir / "cut.pcap").string());
  EXPECT_TRUE(cut.growing);
  EXPECT_FALSE(cut.damaged);
  EXPECT_EQ(cut.rows.size(), 2u);
  auto bad_bytes = w.bytes();
  // The start of the third record: the file header, then two record headers of 16 bytes with
  // bodies of 42 and 59, which gives 157. A change to the frames written above has to be carried
  // over here.
  std::size_t third = 24 + 16 + 42 + 16 + 59;
  // Bytes 8 to 11 of a record header hold the captured length. Read as little-endian they now say
  // 0x7fffffff, far more than the file holds.
  bad_bytes[third + 8] = 0xff, bad_bytes[third + 9] = 0xff, bad_bytes[third + 10] = 0xff, bad_bytes[third + 11] = 0x7f;
  velmora::testing::write_file(dir / "bad.pcap", std::string(bad_bytes.begin(), bad_bytes.end()));
  auto bad = index_of((dir / "bad.pcap").string());
  EXPECT_TRUE(bad.damaged);
  // Reading stops at the header of the bad record, so the offset marks where the readable part of
  // the file ends.
  EXPECT_EQ(bad.read_stop_offset, third);
}

TEST(FlowPass, ApplicationSummaries) {
  velmora::testing::TempDir dir;
  PcapWriter w;
  // Two clients use the same transaction id; each reply matches its own query.
  w.add(udp4_frame("10.0.0.1", 3000, "10.0.0.53", 53, corpus::dns_query(7, "a.example", 1)), 1, 0);
  // Client 2 asks at 1.1 s and is answered at 1.15 s, before client 1, which asked first. Matching
  // by transaction id alone would pair the replies with the wrong queries and give other times.
  w.add(udp4_frame("10.0.0.2", 3000, "10.0.0.53", 53, corpus::dns_query(7, "a.example", 1)), 1, 100000);
  w.add(udp4_frame("10.0.0.53", 53, "10.0.0.2", 3000, dns_reply(7, "a.example", 3)), 1, 150000);
  w.add(udp4_frame("10.0.0.53", 53, "10.0.0.1", 3000, dns_reply(7, "a.example", 0)), 1, 400000);
  // A reply without its query, a query without its reply, mDNS that is no DNS.
  w.add(udp4_frame("10.0.0.53", 53, "10.0.0.3", 3001, dns_reply(9, "b.example", 2)), 2, 0);
  w.add(udp4_frame("10.0.0.3", 3002, "10.0.0.53", 53, corpus::dns_query(10, "c.example", 1)), 2, 0);
  w.add(udp4_frame("10.0.0.3", 5353, "224.0.0.251", 5353, corpus::dns_query(0, "printer.local", 1)), 2, 0);
  // ICMP fragmentation needed twice with one MTU; ARP claims.
  Bytes frag = {3, 4, 0, 0, 0, 0, 0x05, 0x78};
  // An ICMP header of 8 bytes is followed by 28 bytes standing for the quoted IPv4 header and the
  // first 8 bytes after it. The MTU sits in the last two header bytes: 0x0578 is 1400.
  frag.resize(8 + 28);
  w.add(ipv4_frame("10.0.0.254", "10.0.0.1", 1, frag), 3, 0);
  w.add(ipv4_frame("10.0.0.254", "10.0.0.1", 1, frag), 3, 0);
  w.add(arp_frame(2, "02:00:00:00:00:0a", "10.0.0.9", "10.0.0.9"), 4, 0);
  w.add(arp_frame(2, "02:00:00:00:00:0b", "10.0.0.9", "10.0.0.9"), 4, 0);
  // The Cookie header is what makes this request count among those carrying credentials.
  w.add(tcp4_frame("10.0.0.1", 5001, "10.0.0.80", 80, 1, 1, ACK | PSH,
                   bytes_of("GET / HTTP/1.1\r\nHost: web.example\r\nCookie: a=b\r\n\r\n")),
        5, 0);
  w.add(tcp4_frame("10.0.0.80", 80, "10.0.0.1", 5001, 1, 1, ACK | PSH, bytes_of("HTTP/1.1 503 Busy\r\n\r\n")), 5, 0);
  w.add(tcp4_frame("10.0.0.1", 5002, "10.0.0.43", 443, 1, 1, ACK | PSH, corpus::tls_client_hello("tls.example")), 6, 0);
  auto index = index_of(write_capture(dir, "apps.pcap", w));

  const auto& dns = index.dns;
  // The two for a.example and the one for c.example. The mDNS query on port 5353 would make it
  // four.
  EXPECT_EQ(dns.queries, 3u);
  // The reply for b.example counts as a response and as a failure even though its query was not
  // captured. It gives no response time, which is why there are three responses and two times.
  EXPECT_EQ(dns.responses, 3u);
  EXPECT_EQ(dns.nxdomain, 1u);
  EXPECT_EQ(dns.servfail, 1u);
  EXPECT_EQ(dns.response_time_count, 2u);
  // Client 1 waited from 1.0 to 1.4 s and client 2 from 1.1 to 1.15 s.
  EXPECT_EQ(dns.response_time_sum, 400000 + 50000);
  EXPECT_EQ(dns.slowest_response, 400000);
  // The query for c.example is still open when the capture ends. The pass then moves it from the
  // pending table to this count, so the table is empty afterwards.
  EXPECT_EQ(dns.unanswered, 1u);
  EXPECT_TRUE(dns.pending.empty());
  // The name a.example has one failure, from the reply with code 3, since the reply with code 0 is
  // a success. The tie with b.example is settled by the name.
  EXPECT_EQ(top_names(dns.failed_names, 3),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"a.example", 1}, {"b.example", 1}}));
  EXPECT_EQ(index.icmp.fragmentation_needed, 2u);
  // Two packets report the same MTU, and the list keeps it once.
  EXPECT_EQ(index.icmp.next_hop_mtus, std::vector<std::uint16_t>{1400});
  ASSERT_EQ(index.arp.claims.size(), 1u);
  EXPECT_EQ(index.arp.claims[0].macs.size(), 2u);
  EXPECT_EQ(index.arp.gratuitous, 2u);
  EXPECT_EQ(index.http.requests, 1u);
  EXPECT_EQ(index.http.credential_requests, 1u);
  EXPECT_EQ(index.http.status_codes, (std::map<std::uint16_t, std::uint64_t>{{503, 1}}));
  EXPECT_EQ(index.tls.client_hellos, 1u);
  EXPECT_EQ(top_names(index.tls.server_names, 4),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"tls.example", 1}}));
}

// ---- tshark as the oracle ----

std::string tshark(const std::vector<std::string>& args) {
  // With -n tshark prints addresses and ports as numbers, which the comparisons need. The
  // arguments go in as a list, so a separator such as | reaches tshark as it is.
  std::vector<std::string> argv{"tshark", "-n"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = velmora::testing::run_program(argv, {}, std::chrono::seconds(120));
  // On failure the error text of tshark goes into the test's message, since the output alone would
  // not explain it.
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  return r.out;
}

// A conversation with each analysis case; tshark names the same packets.
PcapWriter tcp_cases() {
  PcapWriter w;
  auto c = [&](std::uint32_t ms, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, std::size_t len,
               std::uint16_t win = 8192) {
    // Milliseconds are split into seconds and microseconds: 5020 becomes 5 and 20 * 1000 = 20000.
    w.add(tcp4_frame("10.0.0.1", 40000, "10.0.0.2", 80, seq, ack, flags, Bytes(len, 'c'), win), ms / 1000,
          ms % 1000 * 1000);
  };
  auto s = [&](std::uint32_t ms, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, std::size_t len,
               std::uint16_t win = 8192) {
    w.add(tcp4_frame("10.0.0.2", 80, "10.0.0.1", 40000, seq, ack, flags, Bytes(len, 's'), win), ms / 1000,
          ms % 1000 * 1000);
  };
  c(0, 1000, 0, SYN, 0);
  s(10, 5000, 1001, SYN | ACK, 0);
  c(20, 1001, 5001, ACK, 0);
  c(30, 1001, 5001, ACK | PSH, 100);
  // Plain data and its acknowledgement: 1001 + 100 = 1101. Nothing up to the segment at 50 ms may
  // be flagged by either side.
  s(40, 5001, 1101, ACK, 0);
  c(50, 1101, 5001, ACK | PSH, 100);
  c(300, 1101, 5001, ACK | PSH, 100);  // retransmission
  s(310, 5001, 1201, ACK, 0);
  // The next expected number is 1201, so bytes 1201 to 1300 are absent at this point. This packet
  // is out of order and moves the expected number to 1401.
  c(320, 1301, 5001, ACK | PSH, 100);  // a segment is missing before it
  s(330, 5001, 1201, ACK, 0);          // duplicate acks
  s(331, 5001, 1201, ACK, 0);
  // It starts below the expected 1401, so it counts as a retransmission although these bytes
  // appear for the first time. Together with the packet at 300 ms this makes the two that
  // TcpAnalysisFlags expects.
  c(340, 1201, 5001, ACK | PSH, 100);  // the missing segment, resent
  s(350, 5001, 1401, ACK, 0, 0);       // zero window
  s(900, 5001, 1401, ACK | PSH, 50);   // the window opens with data
  c(910, 1401, 5051, ACK, 0);
  // Sequence 1400 is one below the expected 1401, the mark of a keep-alive.
  c(5000, 1400, 5051, ACK, 1);  // keep-alive
  c(5020, 1401, 5051, RST | ACK, 0);
  // Refused, and a SYN from the higher endpoint that nobody answers.
  w.add(tcp4_frame("10.0.0.1", 40001, "10.0.0.2", 81, 7000, 0, SYN), 6, 0);
  // The reset comes 1 ms after the SYN and acknowledges 7001, one past it, because a SYN uses up
  // one sequence number.
  w.add(tcp4_frame("10.0.0.2", 81, "10.0.0.1", 40001, 0, 7001, RST | ACK), 6, 1000);
  w.add(tcp4_frame("10.0.0.9", 50000, "10.0.0.3", 22, 9000, 0, SYN), 7, 0);
  return w;
}

// Thousands of conversations between hosts that repeat, in both directions,
// over IPv4 and IPv6, with and without ports, so the lookup tables grow many
// times: each packet lands in the conversation of its endpoint pair, numbered
// in order of first sight, and the addresses and totals follow the packets.
TEST(FlowPass, ManyConversationsKeepTheirPackets) {
  // What was written for each packet, kept as text and plain numbers, so the expected tables can
  // be built without the address and key types under test.
  struct Sent {
    std::string src, dst;
    std::uint16_t sport = 0, dport = 0;
    std::uint8_t proto = 0;
    std::uint32_t length = 0;
    bool v6 = false;
  };
  // The seed is fixed and the numbers are reduced with % and not with a standard distribution,
  // whose results may differ between libraries. The same capture is therefore written on each run.
  std::mt19937 rng(7);
  auto host = [&](bool v6) {
    auto n = rng() % 300;
    // IPv4 gives 300 hosts and IPv6 81. The two IPv6 digits run from 1 to 9, so the text has no
    // leading zero and is already in the short form format_ip() prints: n = 100 gives
    // 2001:db8::23.
    return v6 ? "2001:db8::" + std::to_string(n % 9 + 1) + std::to_string(n / 9 % 9 + 1)
              : "10.0." + std::to_string(n / 100) + "." + std::to_string(n % 100);
  };
  velmora::testing::TempDir dir;
  PcapWriter w;
  std::vector<Sent> sent;
  for (int i = 0; i < 6000; ++i) {
    Sent p;
    const bool v6 = p.v6 = rng() % 4 == 0;
    p.src = host(v6);
    // About one packet in fifty goes from a host to itself, where the ports alone tell the two
    // ends apart, or nothing does.
    p.dst = rng() % 50 == 0 ? p.src : host(v6);
    const std::uint8_t protos[] = {6, 17, 47};
    p.proto = protos[rng() % 3];
    // Protocol 47 is the one without ports here. Its ports stay 0, which the expected key uses as
    // well.
    if (p.proto != 47) {
      // The port ranges are small and overlap, so endpoint pairs repeat and also turn up with
      // their ends swapped.
      p.sport = static_cast<std::uint16_t>(rng() % 6 + 1000);
      p.dport = static_cast<std::uint16_t>(rng() % 3 + 1000);
    }
    const Bytes payload(rng() % 20, 0x41);
    const Bytes l4 = p.proto == 6    ? tcp(p.sport, p.dport, 1, 1, ACK, 100, payload)
                     : p.proto == 17 ? udp(p.sport, p.dport, payload)
                                     : payload;
    const Bytes frame = v6 ? ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x86DD,
                                      ipv6(p.src, p.dst, p.proto, l4))
                           : ipv4_frame(p.src, p.dst, p.proto, l4);
    p.length = static_cast<std::uint32_t>(frame.size());
    w.add(frame, 1, static_cast<std::uint32_t>(i));
    sent.push_back(std::move(p));
  }
  auto index = index_of(write_capture(dir, "many.pcap", w));
  // The rows are matched with the sent packets by position below, so the sizes must agree before
  // the loop.
  ASSERT_EQ(index.rows.size(), sent.size());

  // The same numbering kept by ordered maps over the texts.
  using Endpoint = std::pair<std::string, std::uint16_t>;
  // The smaller endpoint goes first, so both directions give the same key. The order is that of
  // the texts, which need not be the order of the addresses, so it serves to find a conversation
  // and not to say which end is A.
  std::map<std::tuple<Endpoint, Endpoint, std::uint8_t>, std::uint32_t> conversation_of;
  std::map<std::string, std::uint32_t> address_of;
  std::vector<std::array<std::uint64_t, 4>> flow_counts;  // packets and bytes each way, from the first sender's side
  std::vector<Endpoint> first_sender;
  std::vector<HostTotals> hosts;
  auto address = [&](const std::string& text) {
    // The size is read before the new entry goes in, so a new address gets the number of addresses
    // known before it. One already present keeps its number.
    auto [it, fresh] = address_of.emplace(text, static_cast<std::uint32_t>(address_of.size()));
    // The totals grow together with the numbering, so a number is always a valid index into them.
    if (fresh) hosts.emplace_back();
    return it->second;
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = sent[i];
    const Endpoint from{p.src, p.sport}, to{p.dst, p.dport};
    auto [it, fresh] = conversation_of.emplace(std::tuple{std::min(from, to), std::max(from, to), p.proto},
                                               static_cast<std::uint32_t>(flow_counts.size()));
    if (fresh) {
      flow_counts.push_back({});
      first_sender.push_back(from);
    }
    // An endpoint that talks to itself with equal ports always matches the first sender, so such
    // packets are expected in the first slot.
    const std::size_t back = from == first_sender[it->second] ? 0 : 1;
    flow_counts[it->second][back] += 1;
    flow_counts[it->second][2 + back] += p.length;
    // The source is numbered before the destination, because declarators are evaluated from left
    // to right. The index must number them in that order too.
    const auto src = address(p.src), dst = address(p.dst);
    hosts[src].packets_sent += 1;
    hosts[src].bytes_sent += p.length;
    hosts[dst].packets_received += 1;
    hosts[dst].bytes_received += p.length;

    const auto& row = index.rows[i];
    // A wrong id would upset the packets after it as well, so the test stops at the first one.
    ASSERT_EQ(row.flow_id, it->second);
    EXPECT_EQ(row.src_address, src);
    EXPECT_EQ(row.dst_address, dst);
  }
  ASSERT_EQ(index.flows.size(), flow_counts.size());
  // Guards the test itself: with few conversations the lookup tables would hardly grow.
  EXPECT_GT(index.flows.size(), 1000u);
  for (std::uint32_t id = 0; id < index.flows.size(); ++id) {
    SCOPED_TRACE(id);
    const auto& f = index.flows[id];
    EXPECT_EQ(f.flow_id, id);
    // The key's first side is the lower address, so it may be either sender.
    const Endpoint a{format_ip(f.key.address_a), f.key.port_a};
    // The counts are kept from the first sender's side and the flow's from endpoint A's, so this
    // finds which slot is which. It compares address texts and relies on the generated hosts being
    // in the form format_ip() prints.
    const std::size_t first = a == first_sender[id] ? 0 : 1;
    EXPECT_EQ(f.packets[first], flow_counts[id][0]);
    EXPECT_EQ(f.packets[1 - first], flow_counts[id][1]);
    EXPECT_EQ(f.bytes[first], flow_counts[id][2]);
    EXPECT_EQ(f.bytes[1 - first], flow_counts[id][3]);
  }
  ASSERT_EQ(index.addresses.size(), address_of.size());
  ASSERT_EQ(index.host_totals.size(), hosts.size());
  for (const auto& [text, id] : address_of) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_ip(index.addresses[id]), text);
    EXPECT_EQ(index.host_totals[id].packets_sent, hosts[id].packets_sent);
    EXPECT_EQ(index.host_totals[id].packets_received, hosts[id].packets_received);
    EXPECT_EQ(index.host_totals[id].bytes_sent, hosts[id].bytes_sent);
    EXPECT_EQ(index.host_totals[id].bytes_received, hosts[id].bytes_received);
  }
  const auto v6 = static_cast<std::uint64_t>(std::count_if(sent.begin(), sent.end(),
                                                           [](const Sent& p) { return p.v6; }));
  EXPECT_EQ(index.protocol_totals[ProtocolId::ipv6].first, v6);
  // A packet is either IPv6 or IPv4 here, so the rest of the 6000 must all be in the IPv4 total.
  EXPECT_EQ(index.protocol_totals[ProtocolId::ipv4].first, sent.size() - v6);
}


TEST(FlowTshark, TcpAnalysisFlags) {
  velmora::testing::TempDir dir;
  auto path = write_capture(dir, "tcp.pcap", tcp_cases());
  auto index = index_of(path);

  // Our out-of-order segment is the one tshark says follows a gap.
  auto out = tshark({"-r", path, "-T", "fields", "-E", "separator=|", "-e", "tcp.analysis.retransmission", "-e",
                     "tcp.analysis.duplicate_ack", "-e", "tcp.analysis.lost_segment", "-e", "tcp.analysis.zero_window",
                     "-e", "tcp.flags.reset", "-e", "tcp.analysis.keep_alive"});
  std::istringstream lines(out);
  std::vector<std::uint8_t> want;
  std::size_t keep_alives = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cols;
    std::istringstream in(line);
    for (std::string col; std::getline(in, col, '|');) cols.push_back(col);
    // getline yields no column after a trailing separator, so a line ending in an empty field
    // comes out short. The padding makes the six accesses below valid.
    cols.resize(6);
    std::uint8_t flags = 0;
    if (!cols[0].empty()) flags |= k_retransmission;
    if (!cols[1].empty()) flags |= k_duplicate_ack;
    if (!cols[2].empty()) flags |= k_out_of_order;
    if (!cols[3].empty()) flags |= k_zero_window;
    // A flag field may be printed as 1 or as True, so both are accepted.
    if (cols[4] == "1" || cols[4] == "True") flags |= k_reset;
    // Keep-alives set no flag in our analysis. They are counted apart to confirm that tshark takes
    // the packet at 5 s for one.
    if (!cols[5].empty()) ++keep_alives;
    want.push_back(flags);
  }
  ASSERT_EQ(want.size(), index.rows.size());
  EXPECT_EQ(keep_alives, 1u);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(index.rows[i].analysis, want[i]) << "packet " << i + 1;

  ASSERT_EQ(index.flows.size(), 3u);
  const auto& f = index.flows[0];
  // The packets at 300 ms and 340 ms. The keep-alive at 5 s is not among them.
  EXPECT_EQ(f.retransmissions, 2u);
  EXPECT_EQ(f.duplicate_acks, 2u);
  EXPECT_EQ(f.out_of_order, 1u);
  EXPECT_EQ(f.zero_windows, 1u);
  EXPECT_EQ(f.resets, 1u);
  // The SYN is at 0 ms and the SYN-ACK at 10 ms.
  EXPECT_EQ(f.handshake_rtt, 10000);
  EXPECT_TRUE(connection_refused(index.flows[1]));
  EXPECT_TRUE(connection_unanswered(index.flows[2]));

  // Filters on the row fields pick what tshark picks.
  const std::pair<std::string, std::string> filters[] = {
      {"tcp.analysis.retransmission", ""},
      {"tcp.analysis.duplicate_ack", ""},
      {"tcp.analysis.zero_window", ""},
      {"tcp.window == 0", "tcp.window_size_value == 0"},
      {"tcp.window >= 8192 and tcp.len > 0", "tcp.window_size_value >= 8192 and tcp.len > 0"},
      {"tcp.flags.reset and ip.src == 10.0.0.2", "tcp.flags.reset == 1 and ip.src == 10.0.0.2"},
      {"tcp.flags.syn == 1 and tcp.flags.ack == 0", ""},
  };
  std::vector<std::string> tshark_filters;
  // An empty second text means that both programs take the same filter. The others are spelt
  // differently for tshark.
  for (const auto& [ours, theirs] : filters) tshark_filters.push_back(theirs.empty() ? ours : theirs);
  const auto selected = testing::tshark_filter_numbers(path, tshark_filters);
  for (std::size_t n = 0; n < std::size(filters); ++n) {
    const auto& [ours, theirs] = filters[n];
    auto compiled = filter::compile_filter(ours);
    ASSERT_TRUE(std::holds_alternative<filter::DisplayFilter>(compiled)) << ours;
    const auto& df = std::get<filter::DisplayFilter>(compiled);
    // These filters must be answerable from the row fields alone, without going back to the packet
    // bytes.
    EXPECT_FALSE(df.needs_dissection) << ours;
    std::vector<int> got;
    for (std::size_t i = 0; i < index.rows.size(); ++i)
      if (filter::eval_filter(df, index, i)) got.push_back(static_cast<int>(i + 1));
    const auto& expected = selected[n];
    EXPECT_EQ(got, expected) << ours;
  }
}

// A mixed capture: TCP, UDP, ICMP, ARP, IPv6 and a VLAN.
PcapWriter mixed_capture() {
  PcapWriter w;
  std::uint32_t t = 0;
  // Gives each packet a second of its own, so their order in time is the order in which they are
  // written.
  auto at = [&] { return t++; };
  // Three rounds of 10 bytes and their acknowledgement: the sequence numbers are 1, 11 and 21, the
  // acks 11, 21 and 31.
  for (int i = 0; i < 3; ++i) {
    w.add(tcp4_frame("10.0.0.1", 40000, "10.0.0.2", 80, 1 + 10u * i, 1, ACK | PSH, Bytes(10, 'a')), at());
    w.add(tcp4_frame("10.0.0.2", 80, "10.0.0.1", 40000, 1, 11 + 10u * i, ACK), at());
  }
  w.add(tcp4_frame("10.0.0.1", 40002, "10.0.0.2", 80, 31, 1, ACK | PSH,
                   bytes_of("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n")),
        at());
  w.add(tcp4_frame("10.0.0.5", 51000, "10.0.0.1", 443, 1, 1, ACK | PSH, corpus::tls_client_hello("b.example")), at());
  w.add(udp4_frame("10.0.0.1", 3000, "10.0.0.53", 53, corpus::dns_query(1, "a.example", 1)), at());
  w.add(udp4_frame("10.0.0.53", 53, "10.0.0.1", 3000, dns_reply(1, "a.example", 0)), at());
  w.add(ipv4_frame("10.0.0.1", "10.0.0.2", 1, Bytes{8, 0, 0, 0, 0, 1, 0, 1}), at());
  w.add(arp_frame(1, "02:00:00:00:00:07", "10.0.0.7", "10.0.0.1"), at());
  w.add(ethernet(mac("02:00:00:00:00:03"), mac("02:00:00:00:00:04"), 0x86dd,
                 ipv6("2001:db8::1", "2001:db8::2", 6, tcp(1000, 22, 1, 1, ACK, 100, Bytes(20, 'x')))),
        at());
  // The VLAN tag wraps a whole IPv4 packet, so the protocols inside have to be counted although
  // they lie one layer deeper.
  w.add(ethernet(mac("02:00:00:00:00:05"), mac("02:00:00:00:00:06"), 0x8100,
                 cat({vlan_tag(42, 0x0800), ipv4("10.0.0.9", "10.0.0.1", 17, udp(123, 124, bytes_of("x")))})),
        at());
  return w;
}

TEST(FlowTshark, ConversationsAndProtocolHierarchy) {
  velmora::testing::TempDir dir;
  auto path = write_capture(dir, "mixed.pcap", mixed_capture());
  auto index = index_of(path);
  auto out = tshark({"-r", path, "-q", "-z", "conv,tcp", "-z", "io,phs"});

  // tshark: "A:pa <-> B:pb  frames bytes(B to A) | frames bytes(A to B) | frames bytes ..."
  std::map<std::string, std::array<std::uint64_t, 3>> theirs;  // endpoints -> (from first, from second, total bytes)
  std::map<std::string, std::uint64_t> phs;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // A conversation line has its unit as a word after each byte count, so the frame counts stand
    // at 3, 6 and 9 and the total bytes at 10. Other lines are told apart by their second word.
    if (words.size() >= 11 && words[1] == "<->") {
      auto frames_to_first = std::stoull(words[3]);
      auto frames_from_first = std::stoull(words[6]);
      auto total_bytes = std::stoull(words[10]);
      theirs[words[0] + " " + words[2]] = {frames_from_first, frames_to_first, total_bytes};
    } else if (words.size() == 3 && words[1].starts_with("frames:")) {
      // Skips the 7 characters of "frames:". The counts are added up because the hierarchy lists a
      // protocol once under each parent: TCP appears under both IPv4 and IPv6.
      phs[words[0]] += std::stoull(words[1].substr(7));
    }
  }
  std::map<std::string, std::array<std::uint64_t, 3>> ours;
  for (const auto& f : index.flows) {
    if (f.key.protocol_class != IpProtocolClass::tcp) continue;
    auto a = format_ip(f.key.address_a) + ":" + std::to_string(f.key.port_a);
    auto b = format_ip(f.key.address_b) + ":" + std::to_string(f.key.port_b);
    // tshark puts the endpoint of the first packet first.
    bool a_first = theirs.count(a + " " + b) != 0;
    // The key takes the order tshark used, and the two packet counts are swapped to go with it. A
    // conversation tshark does not list gets a key of its own here, and the comparison of the maps
    // then fails.
    ours[a_first ? a + " " + b : b + " " + a] = {f.packets[a_first ? 0 : 1], f.packets[a_first ? 1 : 0],
                                                 f.total_bytes()};
  }
  EXPECT_EQ(ours, theirs) << out;

  const std::pair<std::string, ProtocolId> names[] = {
      {"eth", ProtocolId::eth},   {"ip", ProtocolId::ipv4}, {"ipv6", ProtocolId::ipv6}, {"tcp", ProtocolId::tcp},
      {"udp", ProtocolId::udp},   {"arp", ProtocolId::arp}, {"icmp", ProtocolId::icmp}, {"dns", ProtocolId::dns},
      {"http", ProtocolId::http}, {"tls", ProtocolId::tls}, {"vlan", ProtocolId::vlan}, {"ntp", ProtocolId::ntp}};
  for (const auto& [their_name, id] : names) {
    auto it = index.protocol_totals.find(id);
    // A protocol that neither side saw passes as 0 on both: the lookup in phs gives 0 for a name
    // tshark did not print.
    EXPECT_EQ(it == index.protocol_totals.end() ? 0 : it->second.first, phs[their_name]) << their_name;
  }
}

}  // namespace
}  // namespace velmora::pcap::analysis
