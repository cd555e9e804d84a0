// The capture records as JSON, and the pages, rows and lists built from an
// analysed capture.

#include <gtest/gtest.h>

#include "velmora/json/writer.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/records.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::records {
namespace {

using namespace velmora::pcap::testing;

// An encoding failure is recorded as a test failure and gives an empty string, so the caller's
// comparison still runs.
template <class T>
std::string json_of(const T& v) {
  auto text = json::encode_compact(v);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Members are destroyed in reverse order, so the folder comes first in order to outlive the
// capture and index made from a file inside it.
struct Opened {
  velmora::testing::TempDir dir;
  OpenedCapture capture;
  analysis::CaptureIndex index;
};

// 600 UDP packets at one instant, then an ARP frame and a frame too short for Ethernet addresses.
std::unique_ptr<Opened> open_sample() {
  auto o = std::make_unique<Opened>();
  PcapWriter w;
  for (int i = 0; i < 600; ++i)
    w.add(ethernet(mac("02:00:00:00:00:02"), mac("02:00:00:00:00:01"), 0x0800,
                   ipv4("10.0.0.1", "10.0.0.2", 17, udp(4000, 4001, bytes_of("x")))),
          100, 0);
  // The fixed start of an ARP request, Ethernet and IPv4 with address lengths 6 and 4. The sender
  // and target addresses appended below bring it to 28 bytes.
  Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1};
  arp = cat({arp, mac("02:00:00:00:00:07"), ipv4_addr("10.0.0.7"), mac("00:00:00:00:00:00"), ipv4_addr("10.0.0.1")});
  // Stamped 99.999 s, earlier than the UDP packets written before it, so the capture's first
  // timestamp must be the smallest one and not that of the first record.
  w.add(ethernet(mac("ff:ff:ff:ff:ff:ff"), mac("02:00:00:00:00:07"), 0x0806, arp), 99, 999000);
  w.add(Bytes{1, 2, 3}, 101, 0);
  auto path = o->dir / "sample.pcap";
  velmora::testing::write_file(path, std::string(w.bytes().begin(), w.bytes().end()));
  auto opened = open_capture(path);
  EXPECT_TRUE(opened.has_value());
  o->capture = *opened;
  auto index = analysis::build_flow_table(o->capture, {});
  EXPECT_TRUE(index.has_value());
  o->index = std::move(*index);
  return o;
}

TEST(CaptureRecords, SummaryAndFlowRows) {
  auto o = open_sample();
  auto summary = capture_summary(o->index, "cap-1", false, 2);
  // Each UDP frame is 14 + 20 + 8 + 1 = 43 bytes, so 600 make 25800; ARP adds 42 and the short
  // frame 3, giving 25845. The duration is 101000000 - 99999000 = 1001000 µs.
  EXPECT_EQ(json_of(summary),
            "{\"capture_id\":\"cap-1\",\"name\":\"sample.pcap\",\"packets\":602,\"bytes\":25845,\"duration_us\":1001000,"
            "\"first_ts\":99999000,\"last_ts\":101000000,\"link_type\":\"EN10MB\",\"snaplen\":65535,\"live\":false,"
            "\"index_truncated\":false,\"flows\":1,\"findings\":2}");
  ASSERT_EQ(o->index.flows.size(), 1u);
  // The ARP and short frames belong to no flow, so the row holds the UDP packets alone. They share
  // one instant, hence a duration of 0, and with no round trip measured the median is null.
  EXPECT_EQ(json_of(flow_row(o->index.flows[0])),
            "{\"flow_id\":0,\"endpoints\":\"10.0.0.1:4000 \u2194 10.0.0.2:4001\",\"protocol\":\"udp\",\"packets\":600,"
            "\"bytes\":25800,\"duration_us\":0,\"retransmit_pct\":0.0,\"resets\":0,\"rtt_p50_us\":null}");
  analysis::Flow tcp;
  tcp.key.protocol_class = IpProtocolClass::tcp;
  tcp.packets = {3, 1};
  tcp.retransmissions = 1;
  tcp.handshake_rtt = 700;
  // One retransmission among 3 + 1 packets, both directions taken together, is 25 percent.
  EXPECT_EQ(flow_row(tcp).retransmit_pct, 25.0);
  // Without samples the handshake time stands in for the median; once samples exist they take
  // over.
  EXPECT_EQ(flow_row(tcp).rtt_p50_us, 700);
  tcp.rtt_samples = {10, 30, 20, 40};
  // Sorted, the samples are 10, 20, 30, 40. With an even count the upper of the two middle values
  // is taken, not their mean of 25.
  EXPECT_EQ(flow_row(tcp).rtt_p50_us, 30);

  const std::pair<std::uint16_t, std::string_view> links[] = {
      {0, "NULL"},        {1, "EN10MB"}, {101, "RAW"},  {105, "IEEE802_11"}, {108, "LOOP"},
      {113, "LINUX_SLL"}, {228, "IPV4"}, {229, "IPV6"}, {276, "LINUX_SLL2"}, {127, "UNKNOWN"}};
  for (const auto& [n, name] : links) EXPECT_EQ(link_type_name(n), name) << n;
}

TEST(CaptureRecords, PacketPages) {
  auto o = open_sample();
  struct Case {
    std::string filter;
    std::uint32_t offset, limit;
    std::uint64_t total;
    std::size_t rows;
    std::uint64_t first_number;
  };
  // A page holds at most 500 rows, whatever limit is asked for. The total counts all matches
  // regardless of offset and limit, so it stays 1 for an offset past the end and 600 for a limit
  // of 0. With 600 matches, offset 590 leaves 10 rows even though 20 were requested.
  const Case cases[] = {
      {"", 0, 1000, 602, 500, 1},
      {"  udp  ", 590, 20, 600, 10, 591},
      {"arp", 0, 10, 1, 1, 601},
      {"arp", 1, 10, 1, 0, 0},
      {"udp", 0, 0, 600, 0, 0},
      {"eth.src == 02:00:00:00:00:07", 0, 5, 1, 1, 601},
      {"frame.number > 600", 0, 5, 2, 2, 601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + " @" + std::to_string(c.offset));
    auto page = packet_rows(o->index, o->capture, c.filter, c.offset, c.limit);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->total_matched, c.total);
    EXPECT_EQ(page->offset, c.offset);
    ASSERT_EQ(page->rows.size(), c.rows);
    // Empty pages have no first row to look at; their first_number of 0 is a filler.
    if (c.rows) {
      EXPECT_EQ(page->rows[0].number, c.first_number);
    }
  }
  auto bad = packet_rows(o->index, o->capture, "tcp.port ==", 0, 10);
  ASSERT_FALSE(bad.has_value());
  // The error kind lets a caller tell a mistyped filter from a capture that could not be read.
  EXPECT_EQ(bad.error().kind, CaptureReadError::Kind::Filter);

  // Offsets count from 0 and packet numbers from 1, so this page begins at packet 600 and holds
  // the last UDP packet, the ARP frame and the short frame.
  auto tail = packet_rows(o->index, o->capture, "", 599, 10);
  ASSERT_TRUE(tail.has_value());
  ASSERT_EQ(tail->rows.size(), 3u);
  // The info text is taken from the row itself, so this check fixes the names and order of the
  // keys without depending on that wording.
  EXPECT_EQ(json_of(tail->rows[0]),
            "{\"number\":600,\"ts_us\":100000000,\"time\":\"1970-01-01 00:01:40.000\",\"src\":\"10.0.0.1\","
            "\"dst\":\"10.0.0.2\",\"protocol\":\"udp\",\"length\":43,\"info\":\"" +
                tail->rows[0].info + "\",\"analysis\":0}");
  // Without IP the MAC addresses stand in; without Ethernet addresses, nothing.
  EXPECT_EQ(tail->rows[1].src, "02:00:00:00:00:07");
  EXPECT_EQ(tail->rows[1].dst, "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(tail->rows[1].protocol, "arp");
  EXPECT_EQ(tail->rows[1].time, "1970-01-01 00:01:39.999");
  EXPECT_EQ(tail->rows[2].src, "");
  EXPECT_EQ(tail->rows[2].dst, "");
}

TEST(CaptureRecords, ListsAndSmallResults) {
  auto o = open_sample();
  auto tree = protocol_tree(o->index);
  ASSERT_GE(tree.size(), 4u);
  // Ethernet counts all 602 packets and all bytes, including the frame too short to hold its
  // addresses.
  EXPECT_EQ(json_of(tree[0]), "[\"eth\",602,25845]");
  for (std::size_t i = 1; i < tree.size(); ++i) EXPECT_GE(tree[i - 1].bytes, tree[i].bytes);

  auto fields = filter_fields();
  // The exact count is deliberate in effect: adding or removing a filterable field means changing
  // this number too.
  ASSERT_EQ(fields.size(), 90u);
  EXPECT_EQ(json_of(fields[0]), "[\"frame.number\",\"Packet number in the capture\"]");

  // No value means the filter is accepted, and a blank filter counts as accepted; otherwise the
  // result is the message itself.
  EXPECT_EQ(validate_filter("   "), std::nullopt);
  EXPECT_EQ(validate_filter(" tcp.port == 80 "), std::nullopt);
  EXPECT_EQ(validate_filter("  tcp.port =="), "the filter ends where a value was expected (at character 10)");

  analysis::Finding f{"detail", std::nullopt, "capture-corrupt", analysis::Severity::med};
  EXPECT_EQ(json_of(finding_record(f)),
            "{\"severity\":\"med\",\"rule\":\"capture-corrupt\",\"detail\":\"detail\",\"filter\":null}");

  DissectedPacket d;
  d.layers.push_back(
      {"Ethernet II", {make_field({"eth.src", "Source MAC address"}, MacAddress{{0, 1, 2, 3, 4, 5}})}, ProtocolId::eth});
  EXPECT_EQ(json_of(protocol_layers(d)),
            "[{\"protocol\":\"eth\",\"label\":\"Ethernet II\",\"fields\":[{\"name\":\"eth.src\",\"label\":\"Source MAC "
            "address\",\"value\":\"00:01:02:03:04:05\"}]}]");

  EXPECT_EQ(json_of(live_capture_running("live-1", 0, 0)),
            "{\"capture_id\":\"live-1\",\"state\":\"running\",\"file_bytes\":0,\"elapsed_secs\":0,\"packets\":null,"
            "\"error\":null,\"reason\":null}");
  // The stopped form takes no elapsed time and reports 0 for it, so that 0 does not mean the
  // capture was short.
  EXPECT_EQ(json_of(live_capture_stopped("live-1", 4096)),
            "{\"capture_id\":\"live-1\",\"state\":\"stopped\",\"file_bytes\":4096,\"elapsed_secs\":0,\"packets\":null,"
            "\"error\":null,\"reason\":null}");
}

TEST(CaptureRecords, ConversationOrderByName) {
  analysis::CaptureIndex index;
  // The flows are set up so that the orders differ: bytes rise 100, 200, 300, packets fall 10, 9,
  // 8, start times fall 50, 49, 48, and flow 1 alone has retransmissions.
  for (std::uint32_t i = 0; i < 3; ++i) {
    analysis::Flow f;
    f.flow_id = i;
    f.bytes = {100u * (i + 1), 0};
    f.packets = {10u - i, 0};
    f.first = 50 - i;
    f.retransmissions = i == 1 ? 5 : 0;
    index.flows.push_back(f);
  }
  auto ids = [&](std::string_view by, std::uint32_t limit) {
    std::vector<std::uint32_t> out;
    for (const auto& r : conversation_rows(index, by, limit)) out.push_back(r.flow_id);
    return out;
  };
  EXPECT_EQ(ids("bytes", 10), (std::vector<std::uint32_t>{2, 1, 0}));
  // An unknown order name is not an error; it sorts by bytes, largest first, and the limit is
  // applied after sorting.
  EXPECT_EQ(ids("nonsense", 2), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(ids("packets", 10), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(ids("retransmits", 1), (std::vector<std::uint32_t>{1}));
  // Start times sort upwards, earliest first, unlike the byte and packet counts, so flow 2 with 48
  // leads.
  EXPECT_EQ(ids("start", 10), (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(ids("duration", 10), (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace velmora::pcap::records
