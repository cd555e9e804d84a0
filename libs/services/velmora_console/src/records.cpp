/*
 * Converts the line-setting enums to text and back by their position in the tables of the header,
 * and reads the connect command's argument. Errors from the JSON helpers are passed on unchanged.
 */
#include "velmora/console/records.hpp"

#include <nlohmann/json.hpp>

#include "velmora/json/messages.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/tagged.hpp"

namespace velmora::console {
namespace {

// The cast is right only while the table lists its texts in enumerator order: "odd" at index 1
// becomes Parity::odd.
template <class E, std::size_t N>
Result<E> read_enum(const nlohmann::json& v, const std::array<std::string_view, N>& texts) {
  auto index = json::read_text_or_map(v, texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

}  // namespace

// The value is used as an index without a check, so it must be one of the declared enumerators.
std::string_view to_text(DataBits v) { return k_data_bits_texts[static_cast<std::size_t>(v)]; }
std::string_view to_text(Parity v) { return k_parity_texts[static_cast<std::size_t>(v)]; }
std::string_view to_text(StopBits v) { return k_stop_bits_texts[static_cast<std::size_t>(v)]; }
std::string_view to_text(FlowControl v) { return k_flow_control_texts[static_cast<std::size_t>(v)]; }

Result<DataBits> read_data_bits(const nlohmann::json& v) { return read_enum<DataBits>(v, k_data_bits_texts); }
Result<Parity> read_parity(const nlohmann::json& v) { return read_enum<Parity>(v, k_parity_texts); }
Result<StopBits> read_stop_bits(const nlohmann::json& v) { return read_enum<StopBits>(v, k_stop_bits_texts); }
Result<FlowControl> read_flow_control(const nlohmann::json& v) {
  return read_enum<FlowControl>(v, k_flow_control_texts);
}

void write_json(json::Writer& w, HotplugEvent::Kind kind) {
  w.value(k_hotplug_kind_texts[static_cast<std::size_t>(kind)]);
}

Result<ConsoleConnectArgs> ConsoleConnectArgs::read_json(const nlohmann::json& v) {
  // Checked before the fields are read, so that an array is refused here and the error names
  // ConsoleConnectArgs instead of ConnectParams.
  if (!v.is_object()) return fail(json::invalid_type(json::describe(v), json::expect_struct(json_name)));
  auto params = json::read_value<ConnectParams>(v);
  if (!params) return std::unexpected(params.error());
  return ConsoleConnectArgs{std::move(*params)};
}

}  // namespace velmora::console
