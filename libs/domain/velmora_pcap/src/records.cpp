/*
 * Shapes the capture index, flows, findings and dissected packets into plain records of text and
 * numbers for display or JSON output. Most functions only convert data that the index already
 * holds. packet_rows goes further: it applies the display filter, cuts out one page of matches,
 * and re-reads and dissects just those packets from the capture file. Rows are addressed by
 * zero-based position in the index, while the packet numbers shown start at one.
 */
#include "velmora/pcap/records.hpp"

#include <algorithm>

#include "velmora/core/white_space.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/select.hpp"
#include "velmora/pcap/format.hpp"

namespace velmora::pcap::records {
namespace {

// A field that the packet lacks gives an empty string, so callers need no separate check.
std::string field_text(const DissectedPacket& d, const FieldDef& field) {
  const auto* f = find_field(d, field.id);
  return f ? format_field_value(f->value) : std::string();
}

}  // namespace

// Written as an array without keys, so the order protocol, packets, bytes is part of the format
// that consumers depend on.
void write_json(json::Writer& w, const ProtocolTreeEntry& entry) {
  w.begin_array();
  w.value(entry.protocol);
  w.value(entry.packets);
  w.value(entry.bytes);
  w.end_array();
}

// Uses the same link type numbers as link_kind_from_type, so a newly supported type has to be
// added in both places.
std::string_view link_type_name(std::uint16_t link_type) {
  switch (link_type) {
    case 0: return "NULL";
    case 1: return "EN10MB";
    case 101: return "RAW";
    case 105: return "IEEE802_11";
    case 108: return "LOOP";
    case 113: return "LINUX_SLL";
    case 228: return "IPV4";
    case 229: return "IPV6";
    case 276: return "LINUX_SLL2";
    default: return "UNKNOWN";
  }
}

// `live` and `findings` come from the caller because the index does not supply them.
CaptureSummary capture_summary(const analysis::CaptureIndex& index, std::string capture_id, bool live,
                               std::uint64_t findings) {
  CaptureSummary s;
  s.capture_id = std::move(capture_id);
  s.name = index.name;
  s.packets = index.rows.size();
  s.bytes = index.total_bytes;
  s.duration_us = analysis::capture_span_us(index);
  s.first_ts = index.first_ts;
  s.last_ts = index.last_ts;
  s.link_type = std::string(link_type_name(index.link_type));
  s.snaplen = index.snaplen;
  s.live = live;
  // One flag covers the cut-off of packets, flows and summaries alike, so a reader of the summary
  // learns that something is incomplete but not which part.
  s.index_truncated = index.index_truncated || index.flow_table_truncated || index.summaries_truncated;
  s.flows = index.flows.size();
  s.findings = findings;
  return s;
}

// Combines stored index data with a fresh dissection: times, addresses, protocol and length come
// from the index, the info text from `d`. `position` must be a valid row index, as it is not
// checked.
PacketRow packet_row(const analysis::CaptureIndex& index, std::uint64_t position, const DissectedPacket& d) {
  const auto& r = index.rows[position];
  PacketRow row;
  row.number = position + 1;
  row.ts_us = r.timestamp;
  row.time = format_timestamp_us(r.timestamp);
  // Addresses are stored once in a table and referred to by id. A row without an IP address shows
  // the Ethernet address instead, or nothing if the frame has none.
  row.src = r.src_address != analysis::k_no_id ? format_ip(index.addresses[r.src_address])
                                               : field_text(d, fields::eth::src);
  row.dst = r.dst_address != analysis::k_no_id ? format_ip(index.addresses[r.dst_address])
                                               : field_text(d, fields::eth::dst);
  row.protocol = std::string(protocol_name(r.top_protocol));
  row.length = r.original_length;
  row.info = d.info;
  row.analysis = r.analysis;
  return row;
}

// `offset` and `limit` count matches, not packets in the capture. With 500 matches, offset 480 and
// limit 50, the result has 20 rows and total_matched stays 500. Any failed read drops the whole
// page and returns the error.
ReadResult<PacketRows> packet_rows(const analysis::CaptureIndex& index, const OpenedCapture& capture,
                                   std::string_view filter_text, std::uint32_t offset, std::uint32_t limit) {
  PacketRows out;
  out.offset = offset;
  std::vector<std::uint64_t> matches;
  auto text = core::trim_white_space(filter_text);
  // A blank filter selects every packet, so the matches are simply all positions in order.
  if (text.empty()) {
    matches.resize(index.rows.size());
    for (std::uint64_t i = 0; i < matches.size(); ++i) matches[i] = i;
  } else {
    auto compiled = filter::compile_filter(text);
    if (const auto* e = std::get_if<filter::FilterError>(&compiled)) {
      CaptureReadError err;
      // A filter mistake is reported through the same error type as a read failure, and callers
      // tell them apart by the kind.
      err.kind = CaptureReadError::Kind::Filter;
      err.text = filter::fmt_filter_error(*e);
      return std::unexpected(err);
    }
    auto selected = filter::select_packets(std::get<filter::DisplayFilter>(compiled), index, capture);
    if (!selected) return std::unexpected(selected.error());
    matches = std::move(*selected);
  }
  // Set before paging, so that even an empty page reports how many packets matched.
  out.total_matched = matches.size();
  std::uint64_t take = std::min(limit, k_max_page_rows);
  // Nothing to show, so the capture file is not opened at all.
  if (offset >= matches.size() || take == 0) return out;
  auto file = open_capture_file(capture, index.sections);
  if (!file) return std::unexpected(file.error());
  for (std::uint64_t i = offset; i < matches.size() && out.rows.size() < take; ++i) {
    auto position = matches[i];
    // The index is zero-based and packet numbers start at one, hence position + 1.
    auto raw = file->read_packet_at(position + 1, index.rows[position].record_offset);
    if (!raw) return std::unexpected(raw.error());
    // raw->ref() only views the bytes in `raw`, which therefore has to stay alive during the
    // dissection.
    out.rows.push_back(packet_row(index, position,
                                  dissect_frame(raw->ref(), true, analysis::row_retransmitted(index, position))));
  }
  return out;
}

// Copies names and formatted values into owned strings, in the order in which the dissector
// produced the layers and fields.
std::vector<ProtocolLayer> protocol_layers(const DissectedPacket& d) {
  std::vector<ProtocolLayer> out;
  for (const auto& layer : d.layers) {
    ProtocolLayer l;
    l.protocol = std::string(protocol_name(layer.protocol));
    l.label = layer.label;
    for (const auto& f : layer.fields)
      l.fields_.push_back({std::string(f.name), std::string(f.label), format_field_value(f.value)});
    out.push_back(std::move(l));
  }
  return out;
}

FlowRow flow_row(const analysis::Flow& f) {
  FlowRow r;
  r.flow_id = f.flow_id;
  r.endpoints = analysis::format_flow_endpoints(f);
  r.protocol = std::string(ip_protocol_class_name(f.key.protocol_class));
  r.packets = f.total_packets();
  r.bytes = f.total_bytes();
  r.duration_us = analysis::flow_duration_us(f);
  // Retransmissions as a share of all packets in the flow: 3 out of 120 gives 2.5. A flow without
  // packets gives 0 instead of dividing by zero.
  r.retransmit_pct = r.packets ? static_cast<double>(f.retransmissions) * 100.0 / static_cast<double>(r.packets) : 0.0;
  r.resets = f.resets;
  r.rtt_p50_us = analysis::rtt_percentile(f, 0.5);
  // Without a median from the RTT samples, the handshake's round trip stands in; if that is
  // missing too, the field stays empty.
  if (!r.rtt_p50_us) r.rtt_p50_us = f.handshake_rtt;
  return r;
}

std::vector<FlowRow> conversation_rows(const analysis::CaptureIndex& index, std::string_view by, std::uint32_t limit) {
  // An unrecognised order name is not an error; it selects code 0, the default.
  unsigned code = by == "packets" ? 1 : by == "duration" ? 2 : by == "retransmits" ? 3 : by == "start" ? 4 : 0;
  std::vector<FlowRow> out;
  for (const auto* f : analysis::top_conversations(index, analysis::conversation_order_from_code(code),
                                                   std::min(limit, k_max_page_rows)))
    out.push_back(flow_row(*f));
  return out;
}

Finding finding_record(const analysis::Finding& f) {
  return {std::string(analysis::severity_text(f.severity)), std::string(f.rule), f.detail, f.filter};
}

// Each total is a pair of packets, then bytes. The totals are copied into a vector because they
// are sorted by value rather than by protocol.
std::vector<ProtocolTreeEntry> protocol_tree(const analysis::CaptureIndex& index) {
  std::vector<std::pair<ProtocolId, std::pair<std::uint64_t, std::uint64_t>>> totals(index.protocol_totals.begin(),
                                                                                     index.protocol_totals.end());
  std::sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) {
    // Most bytes first, with ties broken by protocol id so that equal totals come out in the same
    // order every time.
    return a.second.second != b.second.second ? a.second.second > b.second.second : a.first < b.first;
  });
  std::vector<ProtocolTreeEntry> out;
  for (const auto& [id, total] : totals) out.push_back({std::string(protocol_name(id)), total.first, total.second});
  return out;
}

std::vector<std::pair<std::string, std::string>> filter_fields() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : filter::filter_catalogue()) out.emplace_back(std::string(e.name), std::string(e.description));
  return out;
}

// Returns the error text, or nullopt when the filter compiles. Blank text also passes, in line
// with packet_rows, which treats it as no filter.
std::optional<std::string> validate_filter(std::string_view text) {
  auto trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto compiled = filter::compile_filter(trimmed);
  if (const auto* e = std::get_if<filter::FilterError>(&compiled)) return filter::fmt_filter_error(*e);
  return std::nullopt;
}

LiveCaptureStatus live_capture_running(std::string capture_id, std::uint64_t file_bytes, std::uint64_t elapsed_secs) {
  return {std::move(capture_id), "running", file_bytes, elapsed_secs, std::nullopt, std::nullopt, std::nullopt};
}

// The elapsed time is not known here and is reported as 0.
LiveCaptureStatus live_capture_stopped(std::string capture_id, std::uint64_t file_bytes) {
  return {std::move(capture_id), "stopped", file_bytes, 0, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace velmora::pcap::records
