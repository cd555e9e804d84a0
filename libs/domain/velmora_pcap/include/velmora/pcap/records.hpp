/*
 * Declares plain value records and gives most of them a static table that pairs JSON key names
 * with member pointers, so generic JSON code can walk a record without code written for that type.
 * The builder functions take the analysis results, such as a CaptureIndex, a Flow or a
 * DissectedPacket, and return filled records by value. The records hold their own strings and
 * vectors, so they do not depend on the lifetime of the index they came from. ProtocolTreeEntry
 * has no table and is written by its own write_json overload. packet_rows returns a ReadResult
 * because it also takes the opened capture and a filter text, and so can fail.
 */
#pragma once

// The records that answer the capture viewer, declared by field tables, and
// the functions that build them from an analysed capture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/json/fields.hpp"
#include "velmora/pcap/analysis/findings.hpp"
#include "velmora/pcap/analysis/flow.hpp"

namespace velmora::json {
// Declared but not included: this header only names Writer by reference in write_json, and an
// incomplete type is enough for that.
class Writer;
}

namespace velmora::pcap::records {

struct CaptureSummary {
  std::string capture_id;
  std::string name;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  // The suffix gives the unit, microseconds. The times here are signed, while PacketRef::timestamp
  // is unsigned.
  std::int64_t duration_us = 0;
  std::int64_t first_ts = 0;
  std::int64_t last_ts = 0;
  std::string link_type;
  std::uint32_t snaplen = 0;
  bool live = false;
  bool index_truncated = false;
  std::uint64_t flows = 0;
  std::uint64_t findings = 0;
  static constexpr json::RecordInfo record{.name = "CaptureSummary"};
  // Each string is the JSON key and each member pointer is where its value lives. The table is
  // kept by hand, so a member added to the struct stays out of the JSON until it is listed here,
  // and renaming a member leaves the key as it was.
  static constexpr auto fields() {
    using S = CaptureSummary;
    return std::tuple{json::required("capture_id", &S::capture_id),
                      json::required("name", &S::name),
                      json::required("packets", &S::packets),
                      json::required("bytes", &S::bytes),
                      json::required("duration_us", &S::duration_us),
                      json::required("first_ts", &S::first_ts),
                      json::required("last_ts", &S::last_ts),
                      json::required("link_type", &S::link_type),
                      json::required("snaplen", &S::snaplen),
                      json::required("live", &S::live),
                      json::required("index_truncated", &S::index_truncated),
                      json::required("flows", &S::flows),
                      json::required("findings", &S::findings)};
  }
};

struct PacketRow {
  std::uint64_t number = 0;
  std::int64_t ts_us = 0;
  std::string time;
  std::string src;
  std::string dst;
  std::string protocol;
  std::uint32_t length = 0;
  std::string info;
  std::uint8_t analysis = 0;
  static constexpr json::RecordInfo record{.name = "PacketRow"};
  static constexpr auto fields() {
    using R = PacketRow;
    return std::tuple{json::required("number", &R::number),    json::required("ts_us", &R::ts_us),
                      json::required("time", &R::time),        json::required("src", &R::src),
                      json::required("dst", &R::dst),          json::required("protocol", &R::protocol),
                      json::required("length", &R::length),    json::required("info", &R::info),
                      json::required("analysis", &R::analysis)};
  }
};

struct PacketRows {
  std::vector<PacketRow> rows;
  // Counts the matches rather than the rows returned: rows holds a single page, so this can be
  // larger than rows.size().
  std::uint64_t total_matched = 0;
  std::uint32_t offset = 0;
  static constexpr json::RecordInfo record{.name = "PacketRows"};
  static constexpr auto fields() {
    return std::tuple{json::required("rows", &PacketRows::rows),
                      json::required("total_matched", &PacketRows::total_matched),
                      json::required("offset", &PacketRows::offset)};
  }
};

struct DissectedField {
  std::string name;
  std::string label;
  std::string value;
  static constexpr json::RecordInfo record{.name = "DissectedField"};
  static constexpr auto fields() {
    return std::tuple{json::required("name", &DissectedField::name), json::required("label", &DissectedField::label),
                      json::required("value", &DissectedField::value)};
  }
};

struct ProtocolLayer {
  std::string protocol;
  std::string label;
  // The trailing underscore keeps the member apart from the static function fields(), since one
  // class cannot use the same name for both. The table still writes it under the key "fields".
  std::vector<DissectedField> fields_;
  static constexpr json::RecordInfo record{.name = "ProtocolLayer"};
  static constexpr auto fields() {
    return std::tuple{json::required("protocol", &ProtocolLayer::protocol),
                      json::required("label", &ProtocolLayer::label), json::required("fields", &ProtocolLayer::fields_)};
  }
};

struct FlowRow {
  std::uint32_t flow_id = 0;
  std::string endpoints;
  std::string protocol;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::int64_t duration_us = 0;
  double retransmit_pct = 0;
  std::uint32_t resets = 0;
  // Empty when there is no round-trip figure, which keeps a missing measurement distinct from a
  // measured 0. It is the one entry in the table marked optional.
  std::optional<std::int64_t> rtt_p50_us;
  static constexpr json::RecordInfo record{.name = "FlowRow"};
  static constexpr auto fields() {
    using F = FlowRow;
    return std::tuple{json::required("flow_id", &F::flow_id),
                      json::required("endpoints", &F::endpoints),
                      json::required("protocol", &F::protocol),
                      json::required("packets", &F::packets),
                      json::required("bytes", &F::bytes),
                      json::required("duration_us", &F::duration_us),
                      json::required("retransmit_pct", &F::retransmit_pct),
                      json::required("resets", &F::resets),
                      json::optional("rtt_p50_us", &F::rtt_p50_us)};
  }
};

// Shares its name with analysis::Finding, from which finding_record builds it. Here the severity
// is already text, so code that uses both types needs the namespace to tell them apart.
struct Finding {
  std::string severity;
  std::string rule;
  std::string detail;
  // Empty for a finding that carries no display filter; the table marks it optional to match.
  std::optional<std::string> filter;
  static constexpr json::RecordInfo record{.name = "Finding"};
  static constexpr auto fields() {
    return std::tuple{json::required("severity", &Finding::severity), json::required("rule", &Finding::rule),
                      json::required("detail", &Finding::detail), json::optional("filter", &Finding::filter)};
  }
};

struct LiveCaptureStatus {
  std::string capture_id;
  std::string state;
  std::uint64_t file_bytes = 0;
  std::uint64_t elapsed_secs = 0;
  // Neither live_capture_running nor live_capture_stopped takes a packet count, an error or a
  // reason, so a caller that has one must set it on the record it gets back.
  std::optional<std::uint64_t> packets;
  std::optional<std::string> error;
  // Why a capture ended by itself without failing (its time limit).
  std::optional<std::string> reason;
  static constexpr json::RecordInfo record{.name = "LiveCaptureStatus"};
  static constexpr auto fields() {
    using L = LiveCaptureStatus;
    return std::tuple{json::required("capture_id", &L::capture_id), json::required("state", &L::state),
                      json::required("file_bytes", &L::file_bytes), json::required("elapsed_secs", &L::elapsed_secs),
                      json::optional("packets", &L::packets),       json::optional("error", &L::error),
                      json::optional("reason", &L::reason)};
  }
};

// The name of a capture file's link-layer type number.
std::string_view link_type_name(std::uint16_t link_type);

// The identifier, the live flag and the number of findings are passed in by the caller, separately
// from the index. `findings` is a count, not the list itself.
CaptureSummary capture_summary(const analysis::CaptureIndex& index, std::string capture_id, bool live,
                               std::uint64_t findings);

// One row of the packet list; `dissection` is the packet's detail dissection.
PacketRow packet_row(const analysis::CaptureIndex& index, std::uint64_t position, const DissectedPacket& dissection);

// The page of matching packets: the filter text is trimmed, blank means all.
ReadResult<PacketRows> packet_rows(const analysis::CaptureIndex& index, const OpenedCapture& capture,
                                   std::string_view filter_text, std::uint32_t offset, std::uint32_t limit);

std::vector<ProtocolLayer> protocol_layers(const DissectedPacket& dissection);

// Converts a single conversation; it needs the Flow alone and no index.
FlowRow flow_row(const analysis::Flow& flow);
// The first min(limit, 500) conversations in the order `by` names.
std::vector<FlowRow> conversation_rows(const analysis::CaptureIndex& index, std::string_view by, std::uint32_t limit);

Finding finding_record(const analysis::Finding& finding);

// Written as the array [protocol name, packets, bytes].
struct ProtocolTreeEntry {
  std::string protocol;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ProtocolTreeEntry&, const ProtocolTreeEntry&) = default;
};
// An overload is needed because the entry is an array without keys, which a table of named fields
// does not describe. Readers tell the three values apart by position, so their order is part of
// the format.
void write_json(json::Writer& w, const ProtocolTreeEntry& entry);
// One entry per protocol seen, largest bytes first.
std::vector<ProtocolTreeEntry> protocol_tree(const analysis::CaptureIndex& index);

std::vector<std::pair<std::string, std::string>> filter_fields();

// None for a blank or valid filter; else the compiler's message with its position.
std::optional<std::string> validate_filter(std::string_view text);

LiveCaptureStatus live_capture_running(std::string capture_id, std::uint64_t file_bytes, std::uint64_t elapsed_secs);
// Takes no elapsed time, unlike live_capture_running; the final file size is the only measurement
// passed in.
LiveCaptureStatus live_capture_stopped(std::string capture_id, std::uint64_t file_bytes);

// Equal to the 500 stated above for conversation_rows, so check that limit too when changing this
// one.
inline constexpr std::uint32_t k_max_page_rows = 500;

}  // namespace velmora::pcap::records
