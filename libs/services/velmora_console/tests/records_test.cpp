/*
 * Pins the JSON that console records are read from and written to, and the label shown for a port.
 * Each test runs a table of cases through one function and compares the result with exact text or
 * values. Reading is checked for accepted spellings, defaults and the wording of errors; writing
 * is checked for field order and explicit nulls. No port or device is opened.
 */
#include "velmora/console/records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/console/ports.hpp"

namespace velmora::console {
namespace {

// An enum value may be a plain string or a map with the name as its single key and null as its
// value, so "odd" and {"odd":null} read the same. Names are case-sensitive: "Odd" is refused. An
// unknown field such as "timeout" is ignored, while a missing vendor or port path is an error.
TEST(ConsoleConnectArgs, LineSettingsWithEverySpellingAndDefault) {
  struct Case {
    const char* json;
    std::string error;  // empty: reads
    // These initial values are the defaults the reader must fill in. A row that names only its
    // JSON and an empty error therefore expects eight data bits, no parity, one stop bit and no
    // flow control.
    DataBits data_bits = DataBits::eight;
    Parity parity = Parity::none;
    StopBits stop_bits = StopBits::one;
    FlowControl flow = FlowControl::none;
    std::string vendor = "cisco_ios";
  } cases[] = {
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios"})", ""},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","timeout":5})", ""},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","parity":"odd"})", "", DataBits::eight,
       Parity::odd},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","parity":{"odd":null}})", "", DataBits::eight,
       Parity::odd},
      {R"({"port_path":"/dev/ttyUSB0","baud":115200,"vendor":"junos","data_bits":"seven","parity":"even",)"
       R"("stop_bits":{"two":null},"flow_control":"hardware"})",
       "", DataBits::seven, Parity::even, StopBits::two, FlowControl::hardware, "junos"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"Cisco"})", "", DataBits::eight, Parity::none, StopBits::one,
       FlowControl::none, "Cisco"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","parity":"Odd"})",
       "unknown variant, expected one of `none`, `odd`, `even`"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","parity":{"odd":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","parity":{"odd":null,"even":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","stop_bits":"1.5"})",
       "unknown variant, expected `one` or `two`"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600,"vendor":"cisco_ios","data_bits":8})",
       "invalid type: integer `8`, expected string or map"},
      {R"({"port_path":"/dev/ttyUSB0","baud":-1,"vendor":"cisco_ios"})", "invalid value: integer `-1`, expected u32"},
      {R"({"port_path":"/dev/ttyUSB0","baud":4294967296,"vendor":"cisco_ios"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"port_path":"/dev/ttyUSB0","baud":115200.5,"vendor":"cisco_ios"})",
       "invalid type: floating point `115200.5`, expected u32"},
      {R"({"port_path":"/dev/ttyUSB0","baud":9600})", "missing field `vendor`"},
      {R"({"vendor":"junos"})", "missing field `port_path`"},
      {R"({"port_path":7,"baud":9600,"vendor":"junos"})", "invalid type: integer `7`, expected a string"},
      {R"(["/dev/ttyUSB0", 9600, "eight", "none", "one", "none", "junos"])",
       "invalid type: sequence, expected struct ConsoleConnectArgs"},
  };
  // The baud rows test the edges of u32: -1 is below it, 4294967296 is one above its largest value
  // 4294967295, and 115200.5 is no integer at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The table's text must be well-formed JSON, since parse throws otherwise; the errors under
    // test come from read_value alone.
    auto read = json::read_value<ConsoleConnectArgs>(nlohmann::json::parse(c.json));
    // A row with an error text stops here, so its other columns are not looked at. The message is
    // compared whole, including the list of allowed names.
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    const auto& p = read->params;
    // All rows that read successfully use this same path, so it is not a column of the table.
    EXPECT_EQ(p.port_path, "/dev/ttyUSB0");
    EXPECT_EQ(p.data_bits, c.data_bits);
    EXPECT_EQ(p.parity, c.parity);
    EXPECT_EQ(p.stop_bits, c.stop_bits);
    EXPECT_EQ(p.flow_control, c.flow);
    // Compared as text because the vendor is not limited to known names: "Cisco" is none of the
    // spellings used elsewhere here and must come back unchanged.
    EXPECT_EQ(inventory::device_vendor_text(p.vendor), c.vendor);
  }
}

TEST(ConsoleRecords, PortsEventsAndDriverStatusAsJson) {
  // The ids are written as decimal numbers: 0x0403 is 4 * 256 + 3 = 1027 and 0x6001 is 6 * 4096 +
  // 1 = 24577. The absent serial number must appear as null and not be dropped.
  const SerialPortInfo ftdi{.port_path = "/dev/ttyUSB0",
                            .usb = UsbInfo{.vid = 0x0403,
                                           .pid = 0x6001,
                                           .manufacturer = "FTDI",
                                           .product = "FT232R USB UART",
                                           .serial_number = std::nullopt}};
  // With no USB identity at all, the whole "usb" field is null.
  const SerialPortInfo plain{.port_path = "/dev/ttyS0", .usb = std::nullopt};
  struct Case {
    std::string name;
    // The records are encoded while the table is built; whether that worked is checked in the
    // loop, before the text is used.
    Result<std::string> written;
    std::string want;
  } cases[] = {
      {"ports", json::encode_compact(std::vector{ftdi, plain}),
       R"([{"port_path":"/dev/ttyUSB0","usb":{"vid":1027,"pid":24577,"manufacturer":"FTDI",)"
       R"("product":"FT232R USB UART","serial_number":null}},{"port_path":"/dev/ttyS0","usb":null}])"},
      {"added", json::encode_compact(HotplugEvent{HotplugEvent::Kind::added, plain}),
       R"({"kind":"added","port":{"port_path":"/dev/ttyS0","usb":null}})"},
      {"removed", json::encode_compact(HotplugEvent{HotplugEvent::Kind::removed, plain}),
       R"({"kind":"removed","port":{"port_path":"/dev/ttyS0","usb":null}})"},
      {"driver status", json::encode_compact(ConsoleDriverStatus{}), R"({"missing_drivers":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.written);
    // Plain text comparison, so a changed field order or added white space fails as well.
    EXPECT_EQ(*c.written, c.want);
  }
}

// The label joins manufacturer and product with a space and puts the serial number in brackets
// after them. If both names are absent, "USB serial" takes their place, so a serial number of 77
// alone gives "USB serial (77)". An empty serial number counts as absent and leaves no empty
// brackets. A port without USB data is labelled with its path.
TEST(PortDisplayLabel, FromWhatTheAdapterReports) {
  auto usb = [](std::optional<std::string> m, std::optional<std::string> p, std::optional<std::string> s) {
    // Path and ids are the same for all USB rows and appear in none of their labels, so the three
    // strings alone make the difference.
    return SerialPortInfo{.port_path = "/dev/ttyUSB3",
                          .usb = UsbInfo{.vid = 1, .pid = 2, .manufacturer = m, .product = p, .serial_number = s}};
  };
  struct Case {
    SerialPortInfo port;
    std::string label;
  } cases[] = {
      {usb("FTDI", "FT232R", "A10K"), "FTDI FT232R (A10K)"},
      {usb("FTDI", "FT232R", ""), "FTDI FT232R"},
      {usb("FTDI", std::nullopt, std::nullopt), "FTDI"},
      {usb(std::nullopt, "CP2102", "0001"), "CP2102 (0001)"},
      {usb(std::nullopt, std::nullopt, std::nullopt), "USB serial"},
      {usb(std::nullopt, std::nullopt, "77"), "USB serial (77)"},
      {SerialPortInfo{.port_path = "/dev/ttyS0", .usb = std::nullopt}, "/dev/ttyS0"},
  };
  for (const auto& c : cases) EXPECT_EQ(port_display_label(c.port), c.label);
}

}  // namespace
}  // namespace velmora::console
