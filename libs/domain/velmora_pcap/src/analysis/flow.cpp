/*
 * Builds a CaptureIndex in one sequential pass over a capture and answers queries on it.
 * build_flow_table hands each record to analyze_packet, which dissects it, assigns it to a
 * conversation through update_flow (where TCP analysis happens), adds to the totals and appends a
 * row. Conversations and addresses live in vectors and are referred to by position, with hash
 * tables leading from a key to that position, so entries must not be moved or removed. Some totals
 * are completed only after the last record, so the queries at the end expect a finished index.
 */
#include "velmora/pcap/analysis/flow.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include <sys/mman.h>

#include "velmora/pcap/dissect.hpp"

namespace velmora::pcap::analysis {
namespace {

std::uint64_t process_key() {
  // Drawn once per process; the static initialiser runs a single time even with several threads.
  // Hashes built on it differ between runs, so they must not be stored or compared across
  // processes.
  static const std::uint64_t key = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return key;
}

// Every step can be undone, so different inputs give different results. The shifts and
// multiplications spread each input bit widely, which matters because IdTable uses only the upper
// half of a hash.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t h) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The length goes in first because the tail below is padded with zeros. Without it, a text
  // ending in a zero byte would hash like the same text one byte shorter.
  h = mix(h ^ process_key() ^ n);
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    // The text may start at any address, so the word is copied rather than read through a cast
    // pointer.
    std::memcpy(&w, p, 8);
    h = mix(h ^ w);
  }
  std::uint64_t tail = 0;
  // Between 0 and 7 bytes remain here. The rest of the word stays zero.
  std::memcpy(&tail, p, n);
  return mix(h ^ tail);
}

__extension__ using Wide = unsigned __int128;

// Multiplies two keyed words and folds the product: one multiplication takes
// in 128 bits of key.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  // One operand must be widened before multiplying, otherwise the upper 64 bits of the product
  // would be lost.
  Wide p = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Different constants are mixed into different operands, so the same word in two positions does
// not yield the same operand.
constexpr std::uint64_t k_odd_a = 0xa0761d6478bd642full, k_odd_b = 0xe7037ed1a0b428dbull,
                        k_odd_c = 0x8ebc6af09c88c6e3ull;

// The address's two words; the unused bytes of an IPv4 address are zero.
std::array<std::uint64_t, 2> address_words(const IpAddress& a) {
  std::array<std::uint64_t, 2> w;
  std::memcpy(w.data(), a.bytes.data(), 16);
  return w;
}

std::size_t hash_address(const IpAddress& a, std::uint64_t seed) {
  auto w = address_words(a);
  // The choice of constant by family separates an IPv4 address from an IPv6 address with identical
  // bytes.
  std::uint64_t h = fold(w[0] ^ process_key() ^ k_odd_a, w[1] ^ seed ^ (a.v6 ? k_odd_b : k_odd_c));
  return mix(h);
}

// x is after y in sequence space.
bool seq_after(std::uint32_t x, std::uint32_t y) { return static_cast<std::int32_t>(x - y) > 0; }

enum : std::uint8_t { k_fin = 1, k_syn = 2, k_rst = 4, k_ack = 16 };

// Updates the conversation for one packet sent by side dir and returns the flags for its row. The
// steps run in order: handshake, window, payload, acknowledgement. Each one reads state that a
// later one changes, so they cannot be swapped freely.
std::uint8_t analyse_tcp(Flow& flow, int dir, const DissectedPacket& s, std::int64_t ts) {
  FlowSide& me = flow.sides[dir];
  FlowSide& peer = flow.sides[1 - dir];
  const std::uint8_t tf = s.tcp_flags;
  std::uint8_t flags = 0;

  if ((tf & k_syn) && !(tf & k_ack)) {
    flow.syn_seen = true;
    me.sent_syn = true;
    // A SYN uses up one sequence number, so the matching acknowledgement is seq + 1.
    me.unacked.emplace_back(s.tcp_seq + 1, ts);
  } else if ((tf & k_syn) && (tf & k_ack) && !flow.synack_seen) {
    flow.synack_seen = true;
    // The front entry is normally the other side's first SYN, so a repeated SYN does not shorten
    // the result. This has to happen before the acknowledgement step below, which removes that
    // entry. The lower bound of 0 covers timestamps that run backwards.
    if (!peer.unacked.empty()) flow.handshake_rtt = std::max<std::int64_t>(0, ts - peer.unacked.front().second);
  }

  if (tf & k_rst) {
    ++flow.resets;
    if (tf & k_fin) flow.fin_seen = true;
    flags = k_reset;
    // A zero window on a reset is neither counted nor taken as the start of a stall, and it leaves
    // a stall already running untouched.
    if (s.tcp_window != 0) me.zero_window_start.reset();
  } else {
    if (tf & k_fin) flow.fin_seen = true;
    // SYN and FIN packets with a zero window are not counted. They also do not end a running
    // stall, since only a nonzero window does that.
    if (s.tcp_window == 0 && !(tf & (k_syn | k_fin))) {
      ++flow.zero_windows;
      if (!me.zero_window_start) me.zero_window_start = ts;
      // A stall is measured from the first zero window to the latest one, not to the reopening.
      // Zero windows at 0s and 3s followed by an open window at 5s give 3s, and a single zero
      // window gives 0.
      std::int64_t stall = ts - *me.zero_window_start;
      flow.longest_zero_window_stall = std::max(flow.longest_zero_window_stall, stall);
      // Kept per side as well, so that a finding can tell which endpoint advertised the zero
      // window.
      me.longest_zero_window_stall = std::max(me.longest_zero_window_stall, stall);
      flags = k_zero_window;
    } else if (s.tcp_window != 0) {
      me.zero_window_start.reset();
    }
  }

  // A keep-alive re-sends the byte before the next expected one; it is no retransmission.
  bool keep_alive = s.payload_len <= 1 && me.next_seq_valid && s.tcp_seq == me.next_seq - 1 &&
                    !(tf & (k_syn | k_fin | k_rst));
  if (s.payload_len != 0 && !keep_alive) {
    std::uint32_t end = s.tcp_seq + s.payload_len;
    // The end of the segment is compared in wrapping sequence space. With next_seq 2000, a segment
    // from 1000 to 2000 brings nothing new and is a retransmission. One from 2500 to 3000 leaves a
    // gap and is out of order. One from 1500 to 2500 still brings new bytes and moves next_seq to
    // 2500.
    if (me.next_seq_valid && !seq_after(end, me.next_seq)) {
      ++flow.retransmissions;
      ++me.retransmissions;
      flags |= k_retransmission;
    } else if (me.next_seq_valid && seq_after(s.tcp_seq, me.next_seq)) {
      ++flow.out_of_order;
      flags |= k_out_of_order;
      // Jumps over the gap, so the segments that follow are judged against the new end and are not
      // all flagged as well.
      me.next_seq = end;
    } else {
      me.next_seq = end;
      me.next_seq_valid = true;
    }
    // Holds at most 64 entries through this path, which bounds memory when acknowledgements are
    // absent from the capture. Further segments then yield no round-trip sample until entries are
    // acknowledged.
    if (me.unacked.size() <= 63) me.unacked.emplace_back(end, ts);
  }

  if (tf & k_ack) {
    bool pure = s.payload_len == 0 && !(tf & (k_fin | k_syn | k_rst));
    // Compares with the previous acknowledgement, so it must come before last_ack is overwritten.
    // The peer must have sent payload, otherwise there is nothing to acknowledge twice.
    if (pure && s.tcp_ack == me.last_ack && peer.next_seq_valid) {
      ++flow.duplicate_acks;
      flags |= k_duplicate_ack;
    }
    me.last_ack = s.tcp_ack;
    std::optional<std::int64_t> sent;
    // One acknowledgement can cover several segments; all of them are dropped and the last one
    // visited supplies the send time. With ends 1000 sent at t=1 and 2000 sent at t=2, an
    // acknowledgement of 2000 at t=5 gives one sample of 3.
    std::erase_if(peer.unacked, [&](const auto& e) {
      if (seq_after(e.first, s.tcp_ack)) return false;
      sent = e.second;
      return true;
    });
    // At most 256 samples are kept per conversation, so percentiles describe its earlier part when
    // it is long.
    if (sent && flow.rtt_samples.size() <= 255) flow.rtt_samples.push_back(std::max<std::int64_t>(0, ts - *sent));
  }
  return flags;
}

void summarise_dns(CaptureIndex& index, const DissectedPacket& d, const ApplicationFacts::Dns& facts, std::int64_t ts) {
  std::string_view name = facts.query_name;
  bool response = facts.response;
  std::uint64_t rcode = facts.rcode;
  auto& dns = index.dns;
  // The key is always written from the client's point of view. A response swaps source and
  // destination, so it produces the same key as the query it answers.
  DnsQueryKey key;
  key.id = facts.id;
  IpAddress src = d.src_ip.value_or(IpAddress{}), dst = d.dst_ip.value_or(IpAddress{});
  std::uint16_t sport = d.src_port.value_or(0), dport = d.dst_port.value_or(0);
  if (response) {
    key.client = dst, key.client_port = dport, key.server = src, key.server_port = sport;
    ++dns.responses;
    if (rcode == 3) ++dns.nxdomain;
    if (rcode == 2) ++dns.servfail;
    if (rcode == 5) ++dns.refused;
    if (rcode != 0 && !name.empty()) count_name(dns.failed_names, name);
    // The entry is removed on the first match, so a second copy of the response raises the
    // response count but adds no time. A response whose query was not recorded is handled the same
    // way.
    if (auto it = dns.pending.find(key); it != dns.pending.end()) {
      std::int64_t t = std::max<std::int64_t>(0, ts - it->second);
      dns.pending.erase(it);
      dns.response_time_sum += t;
      ++dns.response_time_count;
      dns.slowest_response = std::max(dns.slowest_response, t);
    }
  } else {
    key.client = src, key.client_port = sport, key.server = dst, key.server_port = dport;
    ++dns.queries;
    if (!name.empty()) count_name(dns.query_names, name);
    if (auto it = dns.pending.find(key); it != dns.pending.end()) {
      // A repeated query restarts the clock and stays a single entry, so response time runs from
      // the latest attempt and an unanswered query is counted once.
      it->second = ts;
    } else if (dns.pending.size() < k_max_pending_dns) {
      // Once the table is full, new queries are not tracked. They contribute neither a response
      // time nor an unanswered query.
      dns.pending.emplace(key, ts);
    }
  }
}

// Adds one packet's facts to the protocol summaries. The blocks are independent tests rather than
// alternatives, because a packet may carry more than one kind of fact.
void summarise_application(CaptureIndex& index, const DissectedPacket& d, const ApplicationFacts& f, std::int64_t ts) {
  if (f.dns) summarise_dns(index, d, *f.dns, ts);

  auto& tls = index.tls;
  if (f.tls_handshake_type) {
    if (*f.tls_handshake_type == 1) {
      ++tls.client_hellos;
      if (f.tls_server_name) count_name(tls.server_names, *f.tls_server_name);
    } else if (*f.tls_handshake_type == 2) {
      ++tls.server_hellos;
    }
  }
  if (f.tls_version_name) count_name(tls.record_versions, *f.tls_version_name);
  if (f.tls_alert_level) {
    ++tls.alert_packets;
    if (*f.tls_alert_level == 2) ++tls.fatal_alerts;
    if (f.tls_alert_description) count_name(tls.alert_descriptions, *f.tls_alert_description);
  }

  auto& http = index.http;
  if (f.http_method) {
    ++http.requests;
    count_name(http.methods, *f.http_method);
    if (f.http_host) count_name(http.hosts, *f.http_host);
    if (f.http_credentials) ++http.credential_requests;
  }
  if (f.http_response_code) {
    ++http.responses;
    // Limited before narrowing to 16 bits; otherwise a code of 65736 would wrap around and be
    // counted as 200.
    ++http.status_codes[static_cast<std::uint16_t>(std::min<std::uint64_t>(*f.http_response_code, 65535))];
  }

  if (f.icmp) {
    auto& icmp = index.icmp;
    const unsigned type = f.icmp->type, code = f.icmp->code;
    ++icmp.messages;
    count_name(icmp.type_codes, "type " + std::to_string(type) + " code " + std::to_string(code));
    if (type == 0) ++icmp.echo_replies;
    if (type == 8) ++icmp.echo_requests;
    if (type == 11) ++icmp.time_exceeded;
    if (type == 3) {
      ++icmp.destination_unreachable;
      if (code == 4) {
        ++icmp.fragmentation_needed;
        if (f.icmp->mtu) {
          auto v = *f.icmp->mtu;
          // Keeps each MTU once, in the order first seen. The list is searched from the start,
          // which suits the few values expected.
          if (std::find(icmp.next_hop_mtus.begin(), icmp.next_hop_mtus.end(), v) == icmp.next_hop_mtus.end())
            icmp.next_hop_mtus.push_back(v);
        }
      }
    }
  }

  if (f.arp) {
    auto& arp = index.arp;
    const auto& a = *f.arp;
    if (a.opcode == 1) ++arp.requests;
    if (a.opcode == 2) ++arp.replies;
    if (a.gratuitous) ++arp.gratuitous;
    // At the ceiling the whole block is skipped, so addresses already known gain no further MAC
    // addresses either.
    if (arp.claims.size() <= k_max_arp_claims - 1) {
      // claim_index holds positions in claims. The size is read before the push, so it is the
      // position the new entry will get, and the two must grow together.
      auto [it, fresh] = arp.claim_index.emplace(a.sender_ip, arp.claims.size());
      if (fresh) arp.claims.push_back({a.sender_ip, {}});
      auto& macs = arp.claims[it->second].macs;
      // The duplicate-address finding treats two entries as two different senders, so a MAC
      // address must not be stored twice.
      if (std::find(macs.begin(), macs.end(), a.sender_mac) == macs.end()) macs.push_back(a.sender_mac);
    }
  }

  if (f.dhcp_type) {
    auto& dhcp = index.dhcp;
    switch (*f.dhcp_type) {
      case 1: ++dhcp.discover; break;
      case 2: ++dhcp.offer; break;
      case 3: ++dhcp.request; break;
      case 5: ++dhcp.ack; break;
      case 6: ++dhcp.nak; break;
      default: break;
    }
  }
}

// One bit per protocol id, so the ids must stay below 32. analyze_packet summarises only packets
// that match this mask, so facts of a newly supported protocol are ignored until its bit is added
// here.
constexpr std::uint32_t k_summarised_protocols = (1u << static_cast<unsigned>(ProtocolId::arp)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::icmp)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::dns)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::mdns)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::dhcp)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::tls)) |
                                                 (1u << static_cast<unsigned>(ProtocolId::http));

// 2 shifted left by 20 is 2097152 bytes, or 2 MiB.
constexpr std::size_t k_huge_page = std::size_t{2} << 20;

}  // namespace

void* allocate_rows(std::size_t bytes) {
  if (bytes < k_huge_page) return ::operator new(bytes);
  // Rounds up to whole huge pages, so a request of 3 MiB takes 4 MiB. The alignment lets the
  // kernel back the entire block with such pages.
  std::size_t rounded = (bytes + k_huge_page - 1) / k_huge_page * k_huge_page;
  void* p = ::operator new(rounded, std::align_val_t{k_huge_page});
  ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint only; without it the pages are small
  return p;
}

// The caller must pass the byte count used for the allocation. It decides between the plain and
// the aligned form, and memory from one form must not be released with the other.
void free_rows(void* p, std::size_t bytes) noexcept {
  if (bytes < k_huge_page) {
    ::operator delete(p);
    return;
  }
  ::operator delete(p, std::align_val_t{k_huge_page});
}

// Strings use seed 1 and addresses seed 2, so the two kinds of key are hashed differently.
std::size_t KeyedHash::operator()(std::string_view s) const { return hash_bytes(s.data(), s.size(), 1); }
std::size_t KeyedHash::operator()(const IpAddress& a) const { return hash_ip_address(a); }

std::uint64_t hash_ip_address(const IpAddress& a) { return hash_address(a, 2); }

std::uint64_t hash_flow_key(const FlowKey& k) {
  // The 5-tuple packed into five words, taken in by three multiplications.
  auto a = address_words(k.address_a), b = address_words(k.address_b);
  // Each field has its own bit range, so no two combinations overlap: ports from bits 48 and 32,
  // class from 24, number from 16, and the two family flags in the low bytes. The class value must
  // fit in eight bits.
  const std::uint64_t rest = std::uint64_t{k.port_a} << 48 | std::uint64_t{k.port_b} << 32 |
                             static_cast<std::uint64_t>(k.protocol_class) << 24 |
                             std::uint64_t{k.protocol_number} << 16 | std::uint64_t{k.address_a.v6} << 8 |
                             std::uint64_t{k.address_b.v6};
  const std::uint64_t key = process_key();
  std::uint64_t h = fold(a[0] ^ key ^ k_odd_a, a[1] ^ k_odd_b);
  // The first result feeds the second multiplication, so swapping the two endpoints changes the
  // hash. Callers must therefore put the endpoints in their fixed order first.
  h = fold(b[0] ^ h ^ k_odd_c, b[1] ^ key ^ k_odd_a);
  return mix(fold(rest ^ h ^ k_odd_b, key ^ k_odd_c));
}

std::size_t DnsQueryKeyHash::operator()(const DnsQueryKey& k) const {
  auto a = address_words(k.client), b = address_words(k.server);
  // The same layout as for conversations, with the 16-bit query id in bits 16 to 31.
  const std::uint64_t rest = std::uint64_t{k.client_port} << 48 | std::uint64_t{k.server_port} << 32 |
                             std::uint64_t{k.id} << 16 | std::uint64_t{k.client.v6} << 8 | std::uint64_t{k.server.v6};
  const std::uint64_t key = process_key();
  std::uint64_t h = fold(a[0] ^ key ^ k_odd_b, a[1] ^ k_odd_c);
  h = fold(b[0] ^ h ^ k_odd_a, b[1] ^ key ^ k_odd_b);
  return mix(fold(rest ^ h ^ k_odd_c, key ^ k_odd_a));
}

void IdTable::place(Slot slot) {
  // The top bits of the tag choose the first slot: with 64 slots the shift is 26, giving 0 to 63.
  // The mask wraps the probe to the start, so the slot count must be a power of two. The loop ends
  // only because insert keeps free slots available.
  for (std::size_t i = slot.tag >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].id == k_no_id) {
      slots_[i] = slot;
      return;
    }
  }
}

// Does not look for an existing entry, so callers must call find first. The table grows from 0 to
// 64 slots on the first insert and to 128 on the 33rd.
void IdTable::insert(std::uint64_t hash, std::uint32_t id) {
  // At most half full, so probes stay short.
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, slots_.size() * 2)));
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    // Slots keep the upper half of their hash, which is enough to place them again without going
    // back to the keys. The new shift has to be set before this loop.
    for (const Slot& s : old)
      if (s.id != k_no_id) place(s);
  }
  // Stores only 32 bits of the hash, so different keys can share a tag. That is why callers of
  // find supply a comparison of the full key.
  place({id, static_cast<std::uint32_t>(hash >> 32)});
  ++size_;
}

// Limits the number of distinct names. Names already present keep counting after the cap is
// reached, while each sighting of a new one only raises the overflow counter.
void count_name(NameCounter& counter, std::string_view text) {
  if (auto it = counter.counts.find(text); it != counter.counts.end()) {
    ++it->second;
  } else if (counter.counts.size() < counter.cap) {
    counter.counts.emplace(std::string(text), 1);
  } else {
    ++counter.overflow;
  }
}

std::vector<std::pair<std::string, std::uint64_t>> top_names(const NameCounter& counter, std::size_t n) {
  std::vector<std::pair<std::string, std::uint64_t>> all(counter.counts.begin(), counter.counts.end());
  // Equal counts are ordered by name, so the result does not depend on the table's iteration
  // order.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (all.size() > n) all.resize(n);
  return all;
}

int compare_addresses(const IpAddress& a, const IpAddress& b) {
  // IPv4 sorts before IPv6 whatever the bytes are. Within a family the bytes are compared as
  // numbers, so a first byte of 9 comes before 10, unlike in a text comparison.
  if (a.v6 != b.v6) return a.v6 ? 1 : -1;
  int c = std::memcmp(a.bytes.data(), b.bytes.data(), a.v6 ? 16 : 4);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Returns a dense id, the address's position in index.addresses, and adds the address if it is
// new. host_totals is indexed by the same ids.
std::uint32_t intern_address(CaptureIndex& index, const IpAddress& address) {
  const std::uint64_t hash = hash_ip_address(address);
  auto id = index.address_ids.find(hash, [&](std::uint32_t i) { return index.addresses[i] == address; });
  if (id != k_no_id) return id;
  id = static_cast<std::uint32_t>(index.addresses.size());
  index.addresses.push_back(address);
  index.address_ids.insert(hash, id);
  return id;
}

FlowUpdate update_flow(CaptureIndex& index, const DissectedPacket& s, std::int64_t ts, std::uint32_t original_length) {
  // Without both addresses there is no conversation, and the default update carries no analysis
  // flags.
  if (!s.src_ip || !s.dst_ip) return {};
  std::uint16_t sport = s.src_port.value_or(0), dport = s.dst_port.value_or(0);
  FlowKey key;
  key.protocol_class = s.ip_protocol.value_or(IpProtocolClass::other);
  // The number is kept only for class other, where it tells protocols apart. For named classes it
  // stays 0, since the class already identifies them.
  key.protocol_number = key.protocol_class == IpProtocolClass::other && s.ip_protocol ? s.ip_protocol_number : 0;
  int c = compare_addresses(*s.src_ip, *s.dst_ip);
  bool forward = c < 0 || (c == 0 && sport <= dport);
  key.address_a = forward ? *s.src_ip : *s.dst_ip;
  key.address_b = forward ? *s.dst_ip : *s.src_ip;
  key.port_a = forward ? sport : dport;
  key.port_b = forward ? dport : sport;
  int dir = forward ? 0 : 1;

  const std::uint64_t hash = hash_flow_key(key);
  std::uint32_t id = index.flow_ids.find(hash, [&](std::uint32_t i) { return index.flows[i].key == key; });
  if (id == k_no_id) {
    // Checked only for a new key, so known conversations go on counting when the table is full.
    if (index.flows.size() >= index.limits.max_flows) {
      ++index.unattributed_packets;
      index.unattributed_bytes += original_length;
      return {};
    }
    id = static_cast<std::uint32_t>(index.flows.size());
    Flow& f = index.flows.emplace_back();
    f.key = key;
    f.flow_id = id;
    f.first = f.last = ts;
    index.flow_ids.insert(hash, id);
  }
  Flow& flow = index.flows[id];
  ++flow.packets[dir];
  flow.bytes[dir] += original_length;
  // Timestamps may run backwards within a capture, so both ends are updated for every packet.
  flow.first = std::min(flow.first, ts);
  flow.last = std::max(flow.last, ts);
  if (key.protocol_class != IpProtocolClass::tcp) return {id, 0};
  return {id, analyse_tcp(flow, dir, s, ts)};
}

// Returns false only when the row limit is reached, and then the packet enters no total. Otherwise
// it adds exactly one row, even for a malformed packet.
bool analyze_packet(CaptureIndex& index, const PacketRef& packet) {
  if (index.rows.size() >= index.limits.max_packets) {
    index.index_truncated = true;
    return false;
  }
  // The facts for the summaries come from the same pass while the limit allows.
  ApplicationFacts facts;
  const bool summarise = index.summarised_packets < index.limits.max_summarised_packets;
  DissectedPacket s = summarise ? dissect_frame_with_facts(packet, facts) : dissect_frame(packet, false);
  auto ts = static_cast<std::int64_t>(packet.timestamp);
  auto update = update_flow(index, s, ts, packet.original_length);
  // A retransmission's bytes were counted as application data when first
  // sent: the protocol totals and summaries take them once.
  if (update.flags & k_retransmission) {
    // Clears the facts of the first dissection so they cannot be counted. update_flow is not
    // called again, so the conversation still counts this packet once.
    facts = ApplicationFacts{};
    s = summarise ? dissect_frame_with_facts(packet, facts, true) : dissect_frame(packet, false, true);
  }
  index.first_ts = std::min(index.first_ts, ts);
  index.last_ts = std::max(index.last_ts, ts);
  index.total_bytes += packet.original_length;
  if (s.problem) ++index.malformed_packets;
  if (packet.captured_length < packet.original_length) ++index.snapped_packets;
  auto protocols = static_cast<std::uint32_t>(s.protocols);
  // Visits each set bit from the lowest up, leaving out id 0. For binary 10110 it handles ids 1, 2
  // and 4, because each step clears the lowest bit that is set.
  for (std::uint32_t left = protocols & ~1u; left != 0; left &= left - 1) {
    auto& total = index.protocol_counts[static_cast<unsigned>(std::countr_zero(left))];
    ++total.first;
    total.second += packet.original_length;
  }
  IndexRow row;
  if (s.src_ip) {
    row.src_address = intern_address(index, *s.src_ip);
    // Ids are dense, so growing to id + 1 is enough. The reference is taken after the resize
    // because a resize may move the elements.
    if (index.host_totals.size() <= row.src_address) index.host_totals.resize(row.src_address + 1);
    auto& h = index.host_totals[row.src_address];
    ++h.packets_sent;
    h.bytes_sent += packet.original_length;
  }
  if (s.dst_ip) {
    row.dst_address = intern_address(index, *s.dst_ip);
    if (index.host_totals.size() <= row.dst_address) index.host_totals.resize(row.dst_address + 1);
    auto& h = index.host_totals[row.dst_address];
    ++h.packets_received;
    h.bytes_received += packet.original_length;
  }
  row.timestamp = ts;
  row.record_offset = packet.offset;
  row.protocols = protocols;
  row.captured_length = packet.captured_length;
  row.original_length = packet.original_length;
  row.flow_id = update.flow_id;
  row.payload_length = s.payload_len;
  row.src_port = s.src_port.value_or(0);
  row.dst_port = s.dst_port.value_or(0);
  row.vlan_id = s.vlan_id.value_or(0);
  row.tcp_window = s.has(ProtocolId::tcp) ? s.tcp_window : 0;
  row.top_protocol = s.top_protocol;
  row.tcp_flags = s.tcp_flags;
  row.ip_protocol = s.ip_protocol ? s.ip_protocol_number : 0;
  row.analysis = update.flags;
  row.ttl = s.ttl.value_or(0);
  row.malformed = s.problem;
  index.rows.push_back(row);

  // Only packets with a summarised protocol use up the allowance. The truncated flag is raised
  // only when such a packet is passed over, not as soon as the limit is reached.
  if (protocols & k_summarised_protocols) {
    if (summarise) {
      ++index.summarised_packets;
      summarise_application(index, s, facts, ts);
    } else {
      index.summaries_truncated = true;
    }
  }
  return true;
}

ReadResult<CaptureIndex> build_flow_table(const OpenedCapture& capture, const FlowPassLimits& limits) {
  // Shared by all calls in the process and atomic, so each index gets its own generation number
  // even when passes run in parallel, starting at 1.
  static std::atomic<std::uint64_t> passes{0};
  CaptureIndex index;
  index.generation = ++passes;
  index.name = capture.name;
  index.format = capture.format;
  index.size = capture.size;
  index.link_kind = capture.link_kind;
  index.link_type = capture.link_type;
  index.snaplen = capture.snaplen;
  index.big_endian = capture.big_endian;
  index.nanosecond = capture.nanosecond;
  // Extreme starting values make the first packet set both ends. An index without rows resets them
  // to 0 at the end.
  index.first_ts = std::numeric_limits<std::int64_t>::max();
  index.last_ts = std::numeric_limits<std::int64_t>::min();
  index.limits = limits;

  auto reader = open_packet_reader(capture.path, capture.format);
  if (!reader) return std::unexpected(reader.error());
  // Growing the row list by doubling would copy it and touch twice its pages;
  // a record takes at least 16 bytes of header and a few of frame.
  index.rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_packets, capture.size / 32 + 1)));
  // Growing the conversation list by doubling would move every conversation
  // each time; the part of the reservation never written is never faulted in.
  index.flows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_flows, capture.size / 64 + 1)));
  while (true) {
    auto outcome = reader->next_record();
    if (!outcome) {
      // A read error ends the pass but keeps what was indexed so far. Only a failure to open the
      // capture is returned as an error.
      if (outcome.error().kind == CaptureReadError::Kind::Truncated) {
        index.growing = true;
      } else {
        index.damaged = true;
      }
      index.read_stop_offset = reader->position();
      break;
    }
    index.read_stop_offset = reader->position();
    if (*outcome == ReadOutcome::End) break;
    if (*outcome == ReadOutcome::Skipped) {
      ++index.skipped_blocks;
      continue;
    }
    ++index.packets_read;
    // packets_read was raised before this call, so it is one higher than the number of rows when
    // the row limit stops the pass.
    if (!analyze_packet(index, reader->current())) break;
  }

  // The lookup table is needed only during the pass. After this the conversations can be read, but
  // no further packets may be added, since existing keys would no longer be found.
  index.flow_ids = {};
  for (unsigned id = 1; id < index.protocol_counts.size(); ++id)
    if (index.protocol_counts[id].first != 0)
      index.protocol_totals[static_cast<ProtocolId>(id)] = index.protocol_counts[id];
  index.flow_table_truncated = index.unattributed_packets != 0;
  // Has to be read before the pending queries are released on the next line.
  index.dns.unanswered = index.dns.pending.size();
  index.dns.pending = {};
  index.sections = reader->sections();
  if (index.rows.empty()) index.first_ts = index.last_ts = 0;
  return index;
}

// Never negative, and 0 for an empty capture because both ends were reset to 0.
std::int64_t capture_span_us(const CaptureIndex& index) {
  return std::max<std::int64_t>(0, index.last_ts - index.first_ts);
}
std::int64_t flow_duration_us(const Flow& flow) { return std::max<std::int64_t>(0, flow.last - flow.first); }

std::optional<std::int64_t> rtt_percentile(const Flow& flow, double p) {
  if (flow.rtt_samples.empty()) return std::nullopt;
  auto samples = flow.rtt_samples;
  std::sort(samples.begin(), samples.end());
  double rank = std::round(p * static_cast<double>(samples.size() - 1));
  // Written as a negation so that a NaN also becomes rank 0. A rank past the last sample returns
  // no value instead.
  if (!(rank >= 0)) rank = 0;
  if (rank >= static_cast<double>(samples.size())) return std::nullopt;
  return samples[static_cast<std::size_t>(rank)];
}

// Two zero ports mean the protocol has none, so only addresses are shown. The left endpoint is the
// lower one in key order, not necessarily the client.
std::string format_flow_endpoints(const Flow& flow) {
  const auto& k = flow.key;
  if (k.port_a != 0 || k.port_b != 0)
    return format_ip(k.address_a) + ":" + std::to_string(k.port_a) + " \u2194 " + format_ip(k.address_b) + ":" +
           std::to_string(k.port_b);
  return format_ip(k.address_a) + " \u2194 " + format_ip(k.address_b);
}

std::vector<HostRow> top_hosts(const CaptureIndex& index, std::size_t n) {
  std::vector<HostRow> rows;
  // Takes the shorter of the two lists, since each id is used to index both.
  const std::size_t hosts = std::min(index.host_totals.size(), index.addresses.size());
  rows.reserve(hosts);
  for (std::size_t id = 0; id < hosts; ++id) {
    const auto& t = index.host_totals[id];
    rows.push_back({index.addresses[id], t.packets_sent, t.packets_received, t.bytes_sent, t.bytes_received});
  }
  // Ranks by bytes in both directions together; the address breaks ties so the order is
  // repeatable.
  std::sort(rows.begin(), rows.end(), [](const HostRow& a, const HostRow& b) {
    auto ta = a.bytes_sent + a.bytes_received, tb = b.bytes_sent + b.bytes_received;
    if (ta != tb) return ta > tb;
    return compare_addresses(a.address, b.address) < 0;
  });
  if (rows.size() > n) rows.resize(n);
  return rows;
}

// Codes outside 1 to 4, including 0, fall back to ordering by bytes.
ConversationOrder conversation_order_from_code(unsigned code) {
  return code >= 1 && code <= 4 ? static_cast<ConversationOrder>(code) : ConversationOrder::bytes;
}

// Returns pointers into index.flows, valid only while the index lives unchanged. Start time sorts
// earliest first, the other orders largest first, and flow_id settles ties.
std::vector<const Flow*> top_conversations(const CaptureIndex& index, ConversationOrder order, std::size_t n) {
  std::vector<const Flow*> out;
  out.reserve(index.flows.size());
  for (const auto& f : index.flows) out.push_back(&f);
  auto key = [order](const Flow* f) -> std::int64_t {
    switch (order) {
      case ConversationOrder::packets: return static_cast<std::int64_t>(f->total_packets());
      case ConversationOrder::duration: return flow_duration_us(*f);
      case ConversationOrder::retransmissions: return f->retransmissions;
      case ConversationOrder::start: return f->first;
      case ConversationOrder::bytes: break;
    }
    return static_cast<std::int64_t>(f->total_bytes());
  };
  bool ascending = order == ConversationOrder::start;
  std::sort(out.begin(), out.end(), [&](const Flow* a, const Flow* b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ascending ? ka < kb : ka > kb;
    return a->flow_id < b->flow_id;
  });
  if (out.size() > n) out.resize(n);
  return out;
}

// All three conditions are needed: without the SYN-ACK test, a connection that was set up and
// later reset would count as refused.
bool connection_refused(const Flow& flow) { return flow.syn_seen && !flow.synack_seen && flow.resets != 0; }

bool connection_unanswered(const Flow& flow) {
  if (!flow.syn_seen || flow.synack_seen || flow.resets != 0) return false;
  // Whichever side sent a SYN, the other side stayed silent.
  for (int side = 0; side < 2; ++side)
    if (flow.sides[side].sent_syn && flow.packets[1 - side] == 0) return true;
  return false;
}

}  // namespace velmora::pcap::analysis
