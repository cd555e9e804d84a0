/*
 * Pairs JSON field names with member pointers in each record's fields() tuple, so a record's
 * reading and writing follow one description. Each line-setting enum has a text table indexed by
 * its numeric value: to_text and write_json look a text up in it, and the read_ functions search
 * it and turn the position back into an enumerator. The ValueReader specializations at the end
 * connect those read_ functions to the generic JSON reader, which ConnectParams needs for its enum
 * fields.
 */
#pragma once

// The JSON forms of serial ports, hot-plug events, driver hints and the line
// settings a console cable is opened with.
//
//   auto params = json::read_value<ConsoleConnectArgs>(args);   // object only
//   write_json(w, HotplugEvent{HotplugEvent::Kind::added, port});

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::console {

// The position of an enumerator is its index in the matching text table below, so five is 0 and
// eight is 3. Reordering or inserting one here without the same change in the table alters the
// JSON meaning.
enum class DataBits : std::uint8_t { five, six, seven, eight };
enum class Parity : std::uint8_t { none, odd, even };
enum class StopBits : std::uint8_t { one, two };
enum class FlowControl : std::uint8_t { none, software, hardware };

// Used in both directions: DataBits::seven has the value 2 and is written as "seven", and "seven"
// found at index 2 is cast back to DataBits::seven.
inline constexpr std::array<std::string_view, 4> k_data_bits_texts = {"five", "six", "seven", "eight"};
inline constexpr std::array<std::string_view, 3> k_parity_texts = {"none", "odd", "even"};
inline constexpr std::array<std::string_view, 2> k_stop_bits_texts = {"one", "two"};
inline constexpr std::array<std::string_view, 3> k_flow_control_texts = {"none", "software", "hardware"};

std::string_view to_text(DataBits v);
std::string_view to_text(Parity v);
std::string_view to_text(StopBits v);
std::string_view to_text(FlowControl v);

// vid and pid are required and numeric, while the three texts are optional because a device need
// not provide them.
struct UsbInfo {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;

  // Compares the texts as well as the ids. The hot-plug comparison does not use this and goes by
  // port path alone.
  friend bool operator==(const UsbInfo&, const UsbInfo&) = default;
  static constexpr json::RecordInfo record{.name = "UsbInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("vid", &UsbInfo::vid), json::required("pid", &UsbInfo::pid),
                      json::optional("manufacturer", &UsbInfo::manufacturer),
                      json::optional("product", &UsbInfo::product),
                      json::optional("serial_number", &UsbInfo::serial_number)};
  }
};

struct SerialPortInfo {
  // Identifies the port when two scans are compared, and is the path ConsoleSession::open expects.
  std::string port_path;
  // Without a value, port_display_label falls back to the port path.
  std::optional<UsbInfo> usb;

  friend bool operator==(const SerialPortInfo&, const SerialPortInfo&) = default;
  static constexpr json::RecordInfo record{.name = "SerialPortInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("port_path", &SerialPortInfo::port_path),
                      json::optional("usb", &SerialPortInfo::usb)};
  }
};

struct HotplugEvent {
  enum class Kind : std::uint8_t { added, removed };
  Kind kind = Kind::added;
  // For a removed port this is the entry of the last scan that still had it, so its USB identity
  // is known after the device is gone.
  SerialPortInfo port;

  friend bool operator==(const HotplugEvent&, const HotplugEvent&) = default;

  static constexpr json::RecordInfo record{.name = "HotplugEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("kind", &HotplugEvent::kind), json::required("port", &HotplugEvent::port)};
  }
};
// In the order of HotplugEvent::Kind, whose value is used as the index when writing.
inline constexpr std::array<std::string_view, 2> k_hotplug_kind_texts = {"added", "removed"};
void write_json(json::Writer& w, HotplugEvent::Kind kind);

struct DriverHint {
  std::string chip;
  // Text here, unlike the numeric vid and pid of UsbInfo, so the two cannot be compared without a
  // conversion.
  std::string vid;
  std::string pid;
  std::string instruction;

  static constexpr json::RecordInfo record{.name = "DriverHint"};
  static constexpr auto fields() {
    return std::tuple{json::required("chip", &DriverHint::chip), json::required("vid", &DriverHint::vid),
                      json::required("pid", &DriverHint::pid), json::required("instruction", &DriverHint::instruction)};
  }
};

struct ConsoleDriverStatus {
  std::vector<DriverHint> missing_drivers;

  static constexpr json::RecordInfo record{.name = "ConsoleDriverStatus"};
  static constexpr auto fields() {
    return std::tuple{json::required("missing_drivers", &ConsoleDriverStatus::missing_drivers)};
  }
};

// The line settings of a console session.
struct ConnectParams {
  std::string port_path;
  // The initial 0 is not a usable speed: ConsoleSession::open refuses it, so code that fills this
  // struct by hand must set a rate.
  std::uint32_t baud = 0;
  // These four start as eight data bits, no parity, one stop bit and no flow control, and are
  // declared as defaulted fields below. The port path, speed and vendor are required.
  DataBits data_bits = DataBits::eight;
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  FlowControl flow_control = FlowControl::none;
  // Has no effect on the line settings; opening a session logs it and keeps it for vendor().
  inventory::DeviceVendor vendor;

  static constexpr json::RecordInfo record{.name = "ConnectParams"};
  static constexpr auto fields() {
    return std::tuple{json::required("port_path", &ConnectParams::port_path),
                      json::required("baud", &ConnectParams::baud),
                      json::defaulted("data_bits", &ConnectParams::data_bits),
                      json::defaulted("parity", &ConnectParams::parity),
                      json::defaulted("stop_bits", &ConnectParams::stop_bits),
                      json::defaulted("flow_control", &ConnectParams::flow_control),
                      json::required("vendor", &ConnectParams::vendor)};
  }
};

// The argument of the connect command: the line settings at the top level of
// one JSON object (an array is refused).
struct ConsoleConnectArgs {
  ConnectParams params;

  // Names the expected type in the error that read_json gives for a value that is not an object.
  static constexpr std::string_view json_name = "ConsoleConnectArgs";
  static Result<ConsoleConnectArgs> read_json(const nlohmann::json& v);
};

Result<DataBits> read_data_bits(const nlohmann::json& v);
Result<Parity> read_parity(const nlohmann::json& v);
Result<StopBits> read_stop_bits(const nlohmann::json& v);
Result<FlowControl> read_flow_control(const nlohmann::json& v);

inline void write_json(json::Writer& w, DataBits v) { w.value(to_text(v)); }
inline void write_json(json::Writer& w, Parity v) { w.value(to_text(v)); }
inline void write_json(json::Writer& w, StopBits v) { w.value(to_text(v)); }
inline void write_json(json::Writer& w, FlowControl v) { w.value(to_text(v)); }

}  // namespace velmora::console

// Specializations must be declared in a namespace that encloses the primary template, so they
// stand outside velmora::console. Each must be visible before code instantiates ValueReader for
// its enum.
template <>
struct velmora::json::ValueReader<velmora::console::DataBits> {
  static constexpr std::string_view name = "DataBits";
  static Result<console::DataBits> read(const nlohmann::json& v) { return console::read_data_bits(v); }
};
template <>
struct velmora::json::ValueReader<velmora::console::Parity> {
  static constexpr std::string_view name = "Parity";
  static Result<console::Parity> read(const nlohmann::json& v) { return console::read_parity(v); }
};
template <>
struct velmora::json::ValueReader<velmora::console::StopBits> {
  static constexpr std::string_view name = "StopBits";
  static Result<console::StopBits> read(const nlohmann::json& v) { return console::read_stop_bits(v); }
};
template <>
struct velmora::json::ValueReader<velmora::console::FlowControl> {
  static constexpr std::string_view name = "FlowControl";
  static Result<console::FlowControl> read(const nlohmann::json& v) { return console::read_flow_control(v); }
};
