/*
 * Evaluates a display filter against rows of a capture index and collects the matching positions,
 * zero-based and ascending. Each row becomes a FilterRow inside a context that also carries the
 * previous row's timestamp and the first timestamp of the capture. When the filter needs no
 * dissection, the index alone decides and the capture file is not opened. Otherwise row_verdict
 * settles what it can, and only undecided packets are read back and dissected.
 */
#include "velmora/pcap/filter/select.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "velmora/pcap/dissect.hpp"

namespace velmora::pcap::filter {

using analysis::CaptureIndex;

// The position must be below index.rows.size(); it is not checked here.
FilterRow filter_row_at(const CaptureIndex& index, std::uint64_t position) {
  const auto& r = index.rows[position];
  FilterRow f;
  f.timestamp = r.timestamp;
  f.protocols = r.protocols;
  f.captured_length = r.captured_length;
  f.original_length = r.original_length;
  // Only a real id may index the address table; a row with k_no_id leaves the field at its
  // default.
  if (r.src_address != analysis::k_no_id) f.src = index.addresses[r.src_address];
  if (r.dst_address != analysis::k_no_id) f.dst = index.addresses[r.dst_address];
  // A row without TCP gets zero even when it has a payload.
  f.tcp_len = r.has(ProtocolId::tcp) ? r.payload_length : 0;
  f.src_port = r.src_port;
  f.dst_port = r.dst_port;
  f.vlan_id = r.vlan_id;
  f.tcp_window = r.tcp_window;
  f.tcp_flags = r.tcp_flags;
  f.ip_proto = r.ip_protocol;
  // Only the low four bits reach the filter: 0x35 arrives as 0x05.
  f.analysis = r.analysis & 0x0f;
  f.ttl = r.ttl;
  f.malformed = r.malformed;
  return f;
}

namespace {

FilterContext index_context_at(const CaptureIndex& index, std::uint64_t position, const FilterRow& row,
                               const DissectedPacket* dissection) {
  // The first row has no predecessor, so its previous time is empty; the test also keeps position
  // - 1 from wrapping.
  return {row, position, position ? std::optional<std::int64_t>(index.rows[position - 1].timestamp) : std::nullopt,
          index.first_ts, dissection};
}

}  // namespace

bool eval_filter(const DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position) {
  auto row = filter_row_at(index, position);
  return eval_filter(filter, index_context_at(index, position, row, nullptr));
}

bool eval_filter_in_context(const DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position,
                            const DissectedPacket& dissection) {
  auto row = filter_row_at(index, position);
  return eval_filter_in_context(filter, index_context_at(index, position, row, &dissection), dissection);
}

ReadResult<Selection> select_matches(const DisplayFilter& filter, const CaptureIndex& index,
                                     const OpenedCapture& capture, const SelectOptions& options) {
  Selection out;
  auto& matches = out.positions;
  const auto count = static_cast<std::uint64_t>(index.rows.size());
  if (!filter.needs_dissection) {
    for (std::uint64_t i = 0; i < count; ++i)
      if (eval_filter(filter, index, i)) matches.push_back(i);
    return out;
  }
  auto file = open_capture_file(capture, index.sections);
  if (!file) return std::unexpected(file.error());
  ReadAhead ahead;
  // Clamping the count keeps a huge "no limit" value from wrapping the sum: with 100 rows and
  // keep_from 20 the end is 120.
  const auto keep_end = options.keep_from + std::min(options.keep_count, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto row = filter_row_at(index, i);
    const auto ctx = index_context_at(index, i, row, nullptr);
    const auto verdict = row_verdict(filter, ctx);
    // A yes takes a place in the page without being read, so it has no entry in out.kept.
    if (verdict == RowVerdict::yes) matches.push_back(i);
    if (verdict != RowVerdict::unknown) continue;
    // A packet that cannot be read again does not match; the rest still can.
    auto raw = file->read_packet_at(i + 1, index.rows[i].record_offset, ahead);
    if (!raw) continue;
    // A match that a page will show gets the whole detail now.
    const bool kept = matches.size() >= options.keep_from && matches.size() < keep_end;
    auto dissection = dissect_frame_layers(raw->ref(), kept ? k_all_layers : filter.layers,
                                           analysis::row_retransmitted(index, i));
    if (!eval_filter_in_context(filter, ctx, dissection)) continue;
    matches.push_back(i);
    if (kept) out.kept.emplace_back(i, std::move(dissection));
  }
  return out;
}

ReadResult<std::vector<std::uint64_t>> select_packets(const DisplayFilter& filter, const CaptureIndex& index,
                                                      const OpenedCapture& capture) {
  auto selected = select_matches(filter, index, capture);
  if (!selected) return std::unexpected(selected.error());
  return std::move(selected->positions);
}

}  // namespace velmora::pcap::filter
