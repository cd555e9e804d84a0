/*
 * Answers the agent's questions about open packet captures as plain text. A query first passes the
 * configuration switches, then a capture is chosen from those open, and the kind of query selects
 * one of the answer functions. Each of these gives the text, a total where one applies, and
 * whether the text was cut short. Failures travel as typed errors and become text only at the
 * outer query call. The entries for the system prompt come from the same switches and the same
 * open captures, so both views agree on what the agent may see.
 */
#include "velmora/commands/pcap/pcap_agent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "velmora/chat/capture_choice.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/pcap/analysis/digest.hpp"
#include "velmora/pcap/format.hpp"

namespace velmora::commands {
namespace {

namespace analysis = pcap::analysis;
namespace cq = agent::capture_query;
using chat::CaptureQueryError;
namespace cerr = chat::capture_error;
using Answer = std::expected<agent::CaptureAnswer, CaptureQueryError>;

constexpr std::uint32_t k_agent_row_limit = 500;
constexpr std::size_t k_timeline_buckets = 120;

// Both switches must be on: capture as a whole and the agent's access to it.
bool agent_may_read() { return config::pcap_enabled_flag() && config::pcap_agent_access_flag(); }

// Keeps a requested count between 1 and 500: 0 becomes 1 and 9000 becomes 500, so an answer has
// room for at least one row and stays bounded.
std::uint32_t clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, k_agent_row_limit); }

chat::AgentCaptureEntry entry_of(const OpenCapture& c) {
  return {c.id, c.index.name, pcap::format_duration_us(analysis::capture_span_us(c.index)), c.index.rows.size(), c.live};
}

// Keeps a filter that does not compile apart from every other failure, which is reported as not
// found with its message.
CaptureQueryError rows_error(const RowsError& error) {
  if (error.filter) return cerr::Filter{error.message};
  return cerr::NotFound{error.message};
}

std::string ms_text(std::int64_t micros) { return fmt::format("{:.1f}ms", static_cast<double>(micros) / 1000.0); }

// Share of the flow's packets that were sent again: 3 of 200 gives 1.5. A flow without packets
// gives 0 and avoids a division by zero.
double retransmit_pct(const analysis::Flow& f) {
  const auto packets = f.total_packets();
  return packets ? static_cast<double>(f.retransmissions) * 100.0 / static_cast<double>(packets) : 0.0;
}

agent::CaptureAnswer list_answer(const std::vector<std::shared_ptr<const OpenCapture>>& open) {
  if (open.empty()) return {std::nullopt, "No packet captures are open.", false};
  std::string text = "OPEN CAPTURES\n";
  for (const auto& c : open) {
    text += fmt::format("  {}  {}  {} packets  {}  {}\n", c->id, c->index.name,
                        pcap::format_count(c->index.rows.size()), pcap::format_byte_size(c->index.total_bytes),
                        pcap::format_duration_us(analysis::capture_span_us(c->index)));
  }
  return {std::nullopt, std::move(text), false};
}

Answer packets_answer(const OpenCapture& c, const cq::Packets& q) {
  // A missing filter becomes the empty text, which matches all packets.
  auto page = packet_rows_page(c, q.filter.value_or(""), q.offset, clamp_limit(q.limit));
  if (!page) return std::unexpected(rows_error(page.error()));
  std::string text = "#      time              source → destination                  proto  bytes  info\n";
  for (const auto& r : page->rows) {
    // Drops the first 11 characters of the time text. The bound matters because substr throws when
    // it starts past the end; a shorter text gives an empty column instead.
    text += fmt::format("{:<6} {} {:>21} → {:<21} {:<6} {:>6}  {}\n", r.number,
                        r.time.substr(std::min<std::size_t>(11, r.time.size())), r.src, r.dst, r.protocol, r.length,
                        r.info);
  }
  const bool cut = page->rows.size() < page->total_matched;
  if (cut) {
    text += fmt::format("\n[showing {} of {} matching packets — raise `offset` to page through]\n", page->rows.size(),
                        pcap::format_count(page->total_matched));
  }
  return agent::CaptureAnswer{page->total_matched, std::move(text), cut};
}

Answer conversations_answer(const OpenCapture& c, const cq::Conversations& q) {
  const std::map<std::string, unsigned> codes{
      {"bytes", 0}, {"packets", 1}, {"duration", 2}, {"retransmits", 3}, {"start", 4}};
  // An unknown sort word falls back to 0, the order by bytes, rather than failing the query.
  const auto code = codes.contains(q.by) ? codes.at(q.by) : 0u;
  const auto flows = analysis::top_conversations(c.index, analysis::conversation_order_from_code(code),
                                                 clamp_limit(q.limit));
  std::string text = "flow   endpoints                                      proto  bytes    pkts   rtt_p50  retx   rst\n";
  for (const auto* f : flows) {
    std::string rtt = "-";
    // The median of the flow's samples is preferred; without one the handshake's round trip stands
    // in, and with neither the column shows a dash.
    if (auto p50 = analysis::rtt_percentile(*f, 0.5)) {
      rtt = ms_text(*p50);
    } else if (f->handshake_rtt) {
      rtt = ms_text(*f->handshake_rtt);
    }
    text += fmt::format("f{:<5} {:<45} {:<6} {:>8} {:>7} {:>8} {:>5.1f}% {:>5}\n", f->flow_id,
                        analysis::format_flow_endpoints(*f), pcap::ip_protocol_class_name(f->key.protocol_class),
                        pcap::format_byte_size(f->total_bytes()), pcap::format_count(f->total_packets()), rtt,
                        retransmit_pct(*f), f->resets);
  }
  // The total is the count of all flows, not of those shown: 40 flows with a limit of 10 give 10
  // lines, a total of 40 and the cut mark.
  const bool cut = flows.size() < c.index.flows.size();
  if (cut) {
    text += fmt::format("\n[showing {} of {} conversations]\n", flows.size(), pcap::format_count(c.index.flows.size()));
  }
  return agent::CaptureAnswer{c.index.flows.size(), std::move(text), cut};
}

Answer flow_answer(const OpenCapture& c, const cq::Flow& q) {
  // Searched by id, so the answer does not depend on ids matching positions in the list.
  const auto found = std::find_if(c.index.flows.begin(), c.index.flows.end(),
                                  [&](const analysis::Flow& f) { return f.flow_id == q.flow_id; });
  if (found == c.index.flows.end())
    return std::unexpected(cerr::NotFound{fmt::format("no conversation with id f{}", q.flow_id)});
  const auto& f = *found;
  std::string text = fmt::format("FLOW f{}  {}\n", f.flow_id, analysis::format_flow_endpoints(f));
  // In the packet and byte pairs, index 0 is the direction printed with a right arrow and index 1
  // the one with a left arrow.
  text += fmt::format("  proto={}  packets={} ({} → / {} ←)  bytes={} ({} → / {} ←)  duration={}\n",
                      pcap::ip_protocol_class_name(f.key.protocol_class), pcap::format_count(f.total_packets()),
                      pcap::format_count(f.packets[0]), pcap::format_count(f.packets[1]),
                      pcap::format_byte_size(f.total_bytes()), pcap::format_byte_size(f.bytes[0]),
                      pcap::format_byte_size(f.bytes[1]), pcap::format_duration_us(analysis::flow_duration_us(f)));
  text += fmt::format("  handshake={}  syn={} syn_ack={} fin={}\n", f.handshake_rtt ? ms_text(*f.handshake_rtt) : "-",
                      f.syn_seen, f.synack_seen, f.fin_seen);
  text += fmt::format(
      "  retransmits={} ({:.2f}%)  dup_acks={}  out_of_order={}  resets={}  zero_windows={} (longest stall {})\n",
      f.retransmissions, retransmit_pct(f), f.duplicate_acks, f.out_of_order, f.resets, f.zero_windows,
      pcap::format_duration_us(f.longest_zero_window_stall));
  const auto p50 = analysis::rtt_percentile(f, 0.5);
  const auto p95 = analysis::rtt_percentile(f, 0.95);
  if (p50 && p95) {
    text += fmt::format("  rtt p50={:.1f}ms p95={:.1f}ms\n", static_cast<double>(*p50) / 1000.0,
                        static_cast<double>(*p95) / 1000.0);
  }
  // At most one verdict is given, and a refused connection is tested before an unanswered one.
  if (analysis::connection_refused(f)) {
    text += "  VERDICT: connection refused — something answered and declined.\n";
  } else if (analysis::connection_unanswered(f)) {
    text += "  VERDICT: no reply at all — a dropped SYN, a black-holed route, or a silently-discarding firewall.\n";
  }
  return agent::CaptureAnswer{std::nullopt, std::move(text), false};
}

Answer packet_answer(const OpenCapture& c, const cq::Packet& q) {
  auto packet = dissect_packet_by_number(c, q.number);
  // Every failure to get the packet, whatever its cause, reaches the agent as not found with the
  // original message.
  if (!packet) return std::unexpected(cerr::NotFound{packet.error().message});
  std::string text = fmt::format("PACKET {}\n", q.number);
  for (const auto& layer : packet->layers) {
    text += "  " + layer.label + "\n";
    for (const auto& field : layer.fields) {
      text += fmt::format("    {} = {}\n", field.name, pcap::format_field_value(field.value));
    }
  }
  text += "  (packet payload is not available through this tool)\n";
  return agent::CaptureAnswer{std::nullopt, std::move(text), false};
}

Answer findings_answer(const OpenCapture& c, const cq::Findings& q) {
  // A word that matches none of the tests leaves the minimum at info. The comparison below relies
  // on the Severity values rising from info to high.
  auto minimum = analysis::Severity::info;
  if (q.severity == "low") minimum = analysis::Severity::low;
  if (q.severity == "med" || q.severity == "medium") minimum = analysis::Severity::med;
  if (q.severity == "high") minimum = analysis::Severity::high;
  // Points into the capture's own findings, which stay valid because the caller holds the capture
  // for the whole query.
  std::vector<const analysis::Finding*> kept;
  for (const auto& f : c.findings) {
    if (f.severity >= minimum) kept.push_back(&f);
  }
  if (kept.empty()) return agent::CaptureAnswer{0, "No findings at this severity.", false};
  const auto limit = clamp_limit(q.limit);
  std::string text;
  const auto shown = std::min<std::size_t>(limit, kept.size());
  for (std::size_t i = 0; i < shown; ++i) {
    text += fmt::format("[{}] {}\n", analysis::severity_text(kept[i]->severity), kept[i]->detail);
    if (kept[i]->filter) text += "      filter: " + *kept[i]->filter + "\n";
  }
  // When the limit leaves findings out, the total still counts all that met the severity.
  const bool cut = limit < kept.size();
  if (cut) text += fmt::format("\n[showing {} of {} findings]\n", shown, kept.size());
  return agent::CaptureAnswer{kept.size(), std::move(text), cut};
}

Answer timeline_answer(const OpenCapture& c, const cq::Timeline& q) {
  auto matches = filter_packet_rows(c, q.filter.value_or(""));
  if (!matches) return std::unexpected(rows_error(matches.error()));
  // A width of 0 is raised to 1 ms, since it divides below. The product is taken in 64 bits
  // because a large 32-bit count of milliseconds times 1000 would overflow.
  const std::int64_t width_us = std::int64_t{std::max<std::uint32_t>(q.bucket_ms, 1)} * 1000;
  // Ordered by bucket number, so lines come out in time order. Only buckets that hold a packet
  // exist, so a quiet stretch gives no lines.
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> buckets;
  for (auto position : **matches) {
    const auto& row = c.index.rows[position];
    // With 250 ms buckets, a packet 620000 µs after the first falls in 620000 / 250000 = bucket 2,
    // printed with offset 2 × 250000 µs, that is 500 ms.
    auto& b = buckets[(row.timestamp - c.index.first_ts) / width_us];
    ++b.first;
    b.second += row.original_length;
  }
  std::string text = fmt::format("TIMELINE  bucket={}ms\n  offset    packets    bytes\n", q.bucket_ms);
  std::size_t shown = 0;
  for (const auto& [bucket, totals] : buckets) {
    // All matches are counted before this limit applies, so the total of buckets stays exact and
    // only the printed lines are held to 120.
    if (shown == k_timeline_buckets) break;
    text += fmt::format("  {:>8}  {:>8}  {:>9}\n", pcap::format_duration_us(bucket * width_us),
                        pcap::format_count(totals.first), pcap::format_byte_size(totals.second));
    ++shown;
  }
  const bool cut = buckets.size() > k_timeline_buckets;
  if (cut)
    text += fmt::format("\n[showing {} of {} buckets — use a larger bucket_ms]\n", k_timeline_buckets, buckets.size());
  return agent::CaptureAnswer{buckets.size(), std::move(text), cut};
}

// Shares ownership of the state, so the captures remain reachable as long as the agent holds this
// source.
class PcapCaptureSource final : public agent::CaptureSource {
 public:
  explicit PcapCaptureSource(std::shared_ptr<PcapState> state) : state_(std::move(state)) {}

  std::vector<agent::OpenCaptureEntry> list() const override {
    std::vector<agent::OpenCaptureEntry> out;
    for (auto& e : agent_capture_entries(*state_)) out.push_back({std::move(e.capture_id), std::move(e.name)});
    return out;
  }

  std::expected<agent::CaptureAnswer, std::string> query(const std::optional<std::string>& capture_id,
                                                         const agent::CaptureQueryWire& query) const override {
    auto answer = run(capture_id, query);
    if (!answer) return std::unexpected(chat::capture_query_error_text(answer.error()));
    return std::move(*answer);
  }

 private:
  Answer run(const std::optional<std::string>& capture_id, const agent::CaptureQueryWire& query) const {
    // Asked on every query and before anything else, so that with access off not even the list of
    // names is given.
    if (!agent_may_read()) return std::unexpected(cerr::Disabled{});
    auto open = open_captures_in_order(*state_);
    // Answered before a capture is chosen, as the list needs none and also has to work when
    // nothing is open.
    if (std::holds_alternative<cq::List>(query)) return list_answer(open);
    std::vector<chat::AgentCaptureEntry> entries;
    for (const auto& c : open) entries.push_back(entry_of(*c));
    auto chosen = chat::resolve_capture_id(capture_id, entries);
    if (!chosen) return std::unexpected(chosen.error());
    // The capture can be closed between the listing above and this lookup, so the result is
    // checked again. From here the shared pointer keeps it alive until the answer is complete,
    // even if it is closed meanwhile.
    auto capture = get_capture(*state_, *chosen);
    if (!capture) return std::unexpected(cerr::NoSuchCapture{*chosen});
    const auto& c = *capture;
    return std::visit(
        [&](const auto& q) -> Answer {
          using Q = std::decay_t<decltype(q)>;
          // Already answered above, but the visitor is compiled for every kind of query, and
          // without this branch a List would fall through to the timeline.
          if constexpr (std::is_same_v<Q, cq::List>) {
            return list_answer(open);
          } else if constexpr (std::is_same_v<Q, cq::Overview>) {
            return agent::CaptureAnswer{
                std::nullopt, analysis::render_capture_digest(c.index, c.findings, analysis::DigestLimits{}), false};
          } else if constexpr (std::is_same_v<Q, cq::Packets>) {
            return packets_answer(c, q);
          } else if constexpr (std::is_same_v<Q, cq::Conversations>) {
            return conversations_answer(c, q);
          } else if constexpr (std::is_same_v<Q, cq::Flow>) {
            return flow_answer(c, q);
          } else if constexpr (std::is_same_v<Q, cq::Packet>) {
            return packet_answer(c, q);
          } else if constexpr (std::is_same_v<Q, cq::Findings>) {
            return findings_answer(c, q);
          } else {
            // Takes whatever kind is not named above, so a new kind of query needs its own branch
            // before this one.
            return timeline_answer(c, q);
          }
        },
        query);
  }

  std::shared_ptr<PcapState> state_;
};

}  // namespace

// With access off this is empty, just as when no capture is open; the caller cannot tell the two
// apart.
std::vector<chat::AgentCaptureEntry> agent_capture_entries(PcapState& state) {
  std::vector<chat::AgentCaptureEntry> out;
  if (!agent_may_read()) return out;
  for (const auto& c : open_captures_in_order(state)) out.push_back(entry_of(*c));
  return out;
}

std::shared_ptr<const agent::CaptureSource> make_capture_source(std::shared_ptr<PcapState> state) {
  return std::make_shared<const PcapCaptureSource>(std::move(state));
}

}  // namespace velmora::commands
