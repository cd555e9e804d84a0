#pragma once

// One sequential pass over a capture: the per-packet index rows, the address
// table, the conversation table with its TCP analysis, capture-wide totals and
// the application summaries. The result is read-only after the pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/pcap/model.hpp"
#include "velmora/pcap/reader.hpp"

namespace velmora::pcap::analysis {

inline constexpr std::uint32_t k_no_id = std::numeric_limits<std::uint32_t>::max();

struct FlowPassLimits {
  std::uint64_t max_packets = 5000000;
  std::uint64_t max_flows = 500000;
  std::uint64_t max_summarised_packets = 500000;
};

// TCP analysis bits of a row.
enum TcpAnalysisFlags : std::uint8_t {
  k_retransmission = 1,
  k_duplicate_ack = 2,
  k_out_of_order = 4,
  k_zero_window = 8,
  k_reset = 16,
};

struct IndexRow {
  std::int64_t timestamp = 0;
  std::uint64_t record_offset = 0;
  std::uint32_t protocols = 0;  // bit n for ProtocolId n
  std::uint32_t captured_length = 0;
  std::uint32_t original_length = 0;
  std::uint32_t flow_id = k_no_id;
  std::uint32_t src_address = k_no_id;
  std::uint32_t dst_address = k_no_id;
  std::uint32_t payload_length = 0;
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  std::uint16_t vlan_id = 0;
  std::uint16_t tcp_window = 0;  // as on the wire, unscaled; 0 without TCP
  ProtocolId top_protocol = ProtocolId::data;
  std::uint8_t tcp_flags = 0;
  std::uint8_t ip_protocol = 0;
  std::uint8_t analysis = 0;
  std::uint8_t ttl = 0;
  bool malformed = false;

  bool has(ProtocolId id) const { return (protocols >> static_cast<unsigned>(id)) & 1u; }
};

// Large blocks on transparent huge pages: the row list of a big capture is
// written once, and a fault per 4 KiB page would cost more than the pass.
void* allocate_rows(std::size_t bytes);
void free_rows(void* p, std::size_t bytes) noexcept;

template <class T>
struct RowAllocator {
  using value_type = T;
  RowAllocator() = default;
  template <class U>
  RowAllocator(const RowAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_rows(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_rows(p, n * sizeof(T)); }
  friend bool operator==(const RowAllocator&, const RowAllocator&) { return true; }
};

struct FlowKey {
  IpProtocolClass protocol_class = IpProtocolClass::other;
  std::uint8_t protocol_number = 0;
  std::uint16_t port_a = 0, port_b = 0;
  IpAddress address_a, address_b;
  friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

struct FlowSide {
  std::optional<std::int64_t> zero_window_start;
  std::vector<std::pair<std::uint32_t, std::int64_t>> unacked;  // (end sequence, send time)
  std::uint32_t next_seq = 0;
  bool next_seq_valid = false;
  std::uint32_t last_ack = 0;
  // What this side did, for findings that name the direction.
  std::uint32_t retransmissions = 0;
  std::int64_t longest_zero_window_stall = 0;
  bool sent_syn = false;
};

struct Flow {
  std::optional<std::int64_t> handshake_rtt;
  std::array<FlowSide, 2> sides;  // A, then B
  std::vector<std::int64_t> rtt_samples;
  FlowKey key;
  std::array<std::uint64_t, 2> packets{};  // A to B, B to A
  std::array<std::uint64_t, 2> bytes{};
  std::int64_t first = 0, last = 0;
  std::int64_t longest_zero_window_stall = 0;
  std::uint32_t flow_id = 0;
  std::uint32_t retransmissions = 0, duplicate_acks = 0, out_of_order = 0, resets = 0, zero_windows = 0;
  bool syn_seen = false, synack_seen = false, fin_seen = false;

  std::uint64_t total_packets() const { return packets[0] + packets[1]; }
  std::uint64_t total_bytes() const { return bytes[0] + bytes[1]; }
};

// Keyed hashing under a per-process random key.
std::uint64_t hash_flow_key(const FlowKey& k);
std::uint64_t hash_ip_address(const IpAddress& a);

// Open addressing over ids into a list its owner keeps: a slot holds an id and
// the top 32 bits of its key's hash, which also place it, so the table grows
// without the keys and a probe reads a key only when those bits match.
class IdTable {
 public:
  template <class Matches>
  std::uint32_t find(std::uint64_t hash, Matches&& matches) const {
    if (slots_.empty()) return k_no_id;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = tag >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.id == k_no_id) return k_no_id;
      if (s.tag == tag && matches(s.id)) return s.id;
    }
  }
  // `id` must not be in the table.
  void insert(std::uint64_t hash, std::uint32_t id);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t id = k_no_id;
    std::uint32_t tag = 0;
  };
  void place(Slot slot);
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 32;
};

struct KeyedHash {
  std::size_t operator()(std::string_view s) const;
  std::size_t operator()(const IpAddress& a) const;
  using is_transparent = void;
};
struct TextEqual {
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  using is_transparent = void;
};

struct NameCounter {
  std::unordered_map<std::string, std::uint64_t, KeyedHash, TextEqual> counts;
  std::size_t cap = 0;
  std::uint64_t overflow = 0;
};
void count_name(NameCounter& counter, std::string_view text);
std::vector<std::pair<std::string, std::uint64_t>> top_names(const NameCounter& counter, std::size_t n);

// A query waiting for its reply: transaction id and both endpoints.
struct DnsQueryKey {
  IpAddress client, server;
  std::uint16_t client_port = 0, server_port = 0, id = 0;
  friend bool operator==(const DnsQueryKey&, const DnsQueryKey&) = default;
};
struct DnsQueryKeyHash {
  std::size_t operator()(const DnsQueryKey& k) const;
};

struct DnsStats {
  std::uint64_t queries = 0, responses = 0, nxdomain = 0, servfail = 0, refused = 0;
  NameCounter query_names{{}, 4096, 0};
  NameCounter failed_names{{}, 1024, 0};
  std::unordered_map<DnsQueryKey, std::int64_t, DnsQueryKeyHash> pending;
  std::int64_t response_time_sum = 0;
  std::uint64_t response_time_count = 0;
  std::int64_t slowest_response = 0;
  std::uint64_t unanswered = 0;
};
inline constexpr std::size_t k_max_pending_dns = 20000;

struct TlsStats {
  NameCounter server_names{{}, 4096, 0};
  NameCounter record_versions{{}, 16, 0};
  NameCounter alert_descriptions{{}, 64, 0};
  std::uint64_t client_hellos = 0, server_hellos = 0, alert_packets = 0, fatal_alerts = 0;
};

struct HttpStats {
  NameCounter hosts{{}, 4096, 0};
  NameCounter methods{{}, 16, 0};
  std::uint64_t requests = 0, responses = 0;
  std::map<std::uint16_t, std::uint64_t> status_codes;
  std::uint64_t credential_requests = 0;
};

struct IcmpStats {
  NameCounter type_codes{{}, 64, 0};
  std::uint64_t messages = 0, echo_requests = 0, echo_replies = 0, destination_unreachable = 0, time_exceeded = 0,
                fragmentation_needed = 0;
  std::vector<std::uint16_t> next_hop_mtus;
};

// The claims keep their order of first sight, so findings list them stably.
struct ArpClaim {
  IpAddress address;
  std::vector<MacAddress> macs;
};
struct ArpStats {
  std::vector<ArpClaim> claims;
  std::unordered_map<IpAddress, std::size_t, KeyedHash> claim_index;
  std::uint64_t requests = 0, replies = 0, gratuitous = 0;
};
inline constexpr std::size_t k_max_arp_claims = 65536;

struct DhcpStats {
  std::uint64_t discover = 0, offer = 0, request = 0, ack = 0, nak = 0;
};

struct HostTotals {
  std::uint64_t packets_sent = 0, packets_received = 0, bytes_sent = 0, bytes_received = 0;
};

struct CaptureIndex {
  // Distinct for each pass in the process, so that what was worked out from
  // one index is not taken for another's (with the row count, for an index
  // that grows after its pass).
  std::uint64_t generation = 0;
  // Header, from the opened capture.
  std::string name;
  std::string format;
  std::uint64_t size = 0;
  LinkKind link_kind = LinkKind::Ethernet;
  std::uint16_t link_type = 0;
  std::uint32_t snaplen = 0;
  bool big_endian = false;
  bool nanosecond = false;

  std::vector<IndexRow, RowAllocator<IndexRow>> rows;
  std::vector<Flow, RowAllocator<Flow>> flows;
  std::vector<IpAddress> addresses;
  IdTable address_ids;                  // into `addresses`
  std::vector<HostTotals> host_totals;  // by address id
  std::map<ProtocolId, std::pair<std::uint64_t, std::uint64_t>> protocol_totals;  // (packets, bytes)
  std::int64_t first_ts = 0, last_ts = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t malformed_packets = 0, snapped_packets = 0;
  std::uint64_t unattributed_packets = 0, unattributed_bytes = 0;
  bool index_truncated = false, flow_table_truncated = false, summaries_truncated = false;
  std::uint64_t packets_read = 0, read_stop_offset = 0, skipped_blocks = 0;
  bool growing = false, damaged = false;
  std::vector<SectionInfo> sections;  // the reader's interface tables, for re-reading packets
  FlowPassLimits limits;

  DnsStats dns;
  TlsStats tls;
  HttpStats http;
  IcmpStats icmp;
  ArpStats arp;
  DhcpStats dhcp;

  // Pass state: the conversation lookup (into `flows`), the packets that got a
  // detail dissection, and the protocol totals by ProtocolId until the pass
  // ends and moves them into `protocol_totals`.
  IdTable flow_ids;
  std::uint64_t summarised_packets = 0;
  std::array<std::pair<std::uint64_t, std::uint64_t>, 32> protocol_counts{};
};

ReadResult<CaptureIndex> build_flow_table(const OpenedCapture& capture, const FlowPassLimits& limits);

// Analyses one packet into the index; false when the pass must stop.
bool analyze_packet(CaptureIndex& index, const PacketRef& packet);

struct FlowUpdate {
  std::uint32_t flow_id = k_no_id;
  std::uint8_t flags = 0;
};
FlowUpdate update_flow(CaptureIndex& index, const DissectedPacket& summary, std::int64_t timestamp,
                       std::uint32_t original_length);

std::uint32_t intern_address(CaptureIndex& index, const IpAddress& address);

// IPv4 before IPv6, then by value.
int compare_addresses(const IpAddress& a, const IpAddress& b);

std::int64_t capture_span_us(const CaptureIndex& index);
// Whether the index judged the packet at `position` a TCP retransmission,
// which is dissected without its application data.
inline bool row_retransmitted(const CaptureIndex& index, std::uint64_t position) {
  return (index.rows[position].analysis & k_retransmission) != 0;
}

std::int64_t flow_duration_us(const Flow& flow);
std::optional<std::int64_t> rtt_percentile(const Flow& flow, double p);
std::string format_flow_endpoints(const Flow& flow);

struct HostRow {
  IpAddress address;
  std::uint64_t packets_sent = 0, packets_received = 0, bytes_sent = 0, bytes_received = 0;
};
std::vector<HostRow> top_hosts(const CaptureIndex& index, std::size_t n);

enum class ConversationOrder : std::uint8_t { bytes, packets, duration, retransmissions, start };
ConversationOrder conversation_order_from_code(unsigned code);
std::vector<const Flow*> top_conversations(const CaptureIndex& index, ConversationOrder order, std::size_t n);

// A connection attempt: SYN seen, no SYN-ACK. Refused when reset; unanswered
// when the side that was sent the SYN never sent anything back.
bool connection_refused(const Flow& flow);
bool connection_unanswered(const Flow& flow);

}  // namespace velmora::pcap::analysis
