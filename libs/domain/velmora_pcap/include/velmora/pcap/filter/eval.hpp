#pragma once

// Compiling display filters against the field catalogue and evaluating them,
// packet by packet, from a packet's row and, when given, its dissection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/filter/parse.hpp"
#include "velmora/pcap/model.hpp"
#include "velmora/pcap/reader.hpp"

namespace velmora::pcap::filter {

struct FilterFieldInfo {
  std::string_view name;
  std::string_view description;
  bool needs_dissection = false;  // only the dissection holds the value, not the row
  bool boolean = false;           // a bare mention tests that the flag is set
};
std::span<const FilterFieldInfo> filter_catalogue();

struct DisplayFilter {
  std::unique_ptr<FilterExpr> expr;
  std::string source;
  bool needs_dissection = false;
  // The protocols whose layers hold the fields the filter reads from a
  // dissection (bit n for `ProtocolId` n): how deep a packet is dissected
  // for it.
  std::uint64_t layers = 0;
};

FilterResult<DisplayFilter> compile_filter(std::string_view text);
// Binds each field name of `expr` to its registry entry.
std::optional<FilterError> resolve_filter_names(FilterExpr& expr, bool& needs_dissection);
// The registry entry of a field filters can read, or the error naming it unknown.
FilterResult<const FieldSpec*> bind_filter_field(std::string_view name, std::size_t position);

// TCP analysis flag bits of a row.
inline constexpr std::uint8_t k_analysis_retransmission = 1, k_analysis_duplicate_ack = 2, k_analysis_out_of_order = 4,
                              k_analysis_zero_window = 8;

// What the per-packet row holds for the filters.
struct FilterRow {
  std::int64_t timestamp = 0;  // microseconds since 1970
  std::uint64_t protocols = 0;  // bit n for protocol kind n
  std::uint32_t captured_length = 0, original_length = 0;
  std::optional<IpAddress> src, dst;
  std::uint32_t tcp_len = 0;
  std::uint16_t src_port = 0, dst_port = 0, vlan_id = 0;
  std::uint16_t tcp_window = 0;
  std::uint8_t tcp_flags = 0, ip_proto = 0, analysis = 0, ttl = 0;
  bool malformed = false;
};
// The row of one packet from its dissection; the analysis flags stay clear.
FilterRow filter_row_from(const PacketRef& packet, const DissectedPacket& dissected);

struct FilterContext {
  const FilterRow& row;
  std::uint64_t position = 0;                       // 0-based
  std::optional<std::int64_t> previous_timestamp;  // none for the first packet
  std::int64_t earliest_timestamp = 0;
  const DissectedPacket* dissection = nullptr;
};

struct FieldValues {
  std::vector<FilterValue> values;  // empty: absent
  bool many = false;
};

// How display filters read one registry field.
struct FieldAccess {
  FieldValues (*read)(const FieldSpec& field, const FilterContext& ctx);
  bool needs_dissection = false;  // only the dissection holds the value, not the row
};

FieldValues filter_field_values(const FieldSpec& field, const FilterContext& ctx);
bool compare_filter_field(const FilterValue& value, CompareOp op, const FilterRhs& rhs);
std::string filter_value_text(const FilterValue& value);
bool eval_filter_node(const FilterExpr& expr, const FilterContext& ctx);

// The protocols whose layers hold the field's value in a packet's
// dissection; none for a field that only the row holds. A packet whose
// protocol set has none of them has no such value.
std::uint64_t field_layers(const FieldSpec& field);

// What the row alone says of a filter that needs the dissection: a packet
// whose protocols hold none of the layers a field is read from lacks that
// field, so the filter's answer may be known without dissecting it.
enum class RowVerdict : std::uint8_t { no, yes, unknown };
RowVerdict row_verdict(const DisplayFilter& filter, const FilterContext& ctx);

// From the row alone; fields needing the dissection are absent.
bool eval_filter(const DisplayFilter& filter, const FilterContext& ctx);
bool eval_filter_in_context(const DisplayFilter& filter, const FilterContext& ctx, const DissectedPacket& dissection);

}  // namespace velmora::pcap::filter
