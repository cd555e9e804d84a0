/*
 * Checks the vendor type and the reading of device entries. Vendor texts are parsed and written
 * back. Device texts, as tables, inline tables or positional arrays, go through
 * testing::read_inventory and are compared as whole records, while bad ones are compared by
 * message, source text and key path. The fault table also fixes which fault is reported when an
 * entry has several. The last test looks at the byte offset of an error, since two devices have
 * identical headers.
 */
#include "velmora/inventory/device.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inventory_test_support.hpp"
#include "toml_test_support.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;
using testing::k_device_keys;
using Kind = DeviceVendor::Kind;

// Matching is exact in case and spaces, so Junos and "junos " become custom vendors that keep
// their text. cisco_nxos is a second spelling of nxos and is written back as nxos.
TEST(DeviceVendor, TextToKindAndBack) {
  const struct {
    const char* text;
    Kind kind;
    const char* written;
  } cases[] = {
      {"junos", Kind::junos, "junos"},
      {"cisco_ios", Kind::cisco_ios, "cisco_ios"},
      {"cisco_ios_xe", Kind::cisco_ios_xe, "cisco_ios_xe"},
      {"cisco_ios_xr", Kind::cisco_ios_xr, "cisco_ios_xr"},
      {"nxos", Kind::nxos, "nxos"},
      {"cisco_nxos", Kind::nxos, "nxos"},
      {"arista_eos", Kind::arista_eos, "arista_eos"},
      {"pan_os", Kind::pan_os, "pan_os"},
      {"unifi", Kind::unifi, "unifi"},
      {"linux", Kind::linux, "linux"},
      {"local_shell", Kind::local_shell, "local_shell"},
      {"unknown", Kind::unknown, "unknown"},
      {"Junos", Kind::custom, "Junos"},
      {"junos ", Kind::custom, "junos "},
      {"", Kind::custom, ""},
      {"custom", Kind::custom, "custom"},
      {"mikrotik", Kind::custom, "mikrotik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DeviceVendor v = parse_device_vendor(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(device_vendor_text(v), c.written);
    // Compares vendors and not texts, because cisco_nxos does not give its own spelling back but
    // must still give an equal vendor.
    EXPECT_EQ(parse_device_vendor(device_vendor_text(v)), v);
  }
  // An empty text makes a custom vendor with empty text, which must differ from a
  // default-constructed one.
  EXPECT_NE(parse_device_vendor(""), DeviceVendor());
  // Custom vendors have to be compared by their text; comparing the kind alone would make these
  // two equal.
  EXPECT_NE(parse_device_vendor("a"), parse_device_vendor("b"));
  // A copy shares the custom text instead of copying it.
  const DeviceVendor a = parse_device_vendor("mikrotik");
  const DeviceVendor b = a;
  // Equal addresses prove the sharing, where comparing the contents would also pass for a separate
  // copy.
  EXPECT_EQ(a.text().data(), b.text().data());
}

// Puts the lines under one array-of-tables header; a test that needs a second device adds its own
// header.
std::string device_text(std::string_view lines) { return "[[device]]\n" + std::string(lines); }

// These are the four required keys, and the closing newline lets a test append further ones.
constexpr std::string_view k_minimal_device = "id = \"r1\"\nhost = \"10.0.0.1\"\nvendor = \"junos\"\nauth = \"lab\"\n";

// One full device is written as a table and as an array and must give the same record. The array
// follows the 17 fields in order, and its two extra elements, "ignored" and 99, are dropped.
TEST(DeviceToml, ReadsTableAndPositionalForms) {
  Device minimal;
  minimal.id = "r1";
  minimal.host = "10.0.0.1";
  minimal.vendor = DeviceVendor(Kind::junos);
  minimal.auth = "lab";

  // Copies id, host and auth from the minimal device, so the two full texts have to use the same
  // values.
  Device full = minimal;
  full.port = 2222;
  full.vendor = DeviceVendor(Kind::nxos);
  full.group = "dc1/core";
  // The empty color, the zero font size and the explicit false values are easily taken for unset
  // ones; they must arrive as written.
  full.color = "";
  full.tags = {"core", "lab"};
  full.syntax_highlighting = false;
  full.quick_copy_paste = true;
  full.font_family = "Mono";
  full.font_size = 0;
  full.bold_color = true;
  full.allow_weak_crypto = false;
  full.netbox_id = "42";
  full.jump_via = "bastion";
  full.forward_agent = true;

  // The vendor is spelled cisco_nxos here while the expected record has the kind nxos, so the
  // second spelling is covered for files too.
  const std::string full_table =
      "id = \"r1\"\nhost = \"10.0.0.1\"\nport = 2222\nvendor = \"cisco_nxos\"\ngroup = \"dc1/core\"\ncolor = \"\"\n"
      "tags = [\"core\", \"lab\"]\nauth = \"lab\"\nsyntax_highlighting = false\nquick_copy_paste = true\n"
      "font_family = \"Mono\"\nfont_size = 0\nbold_color = true\nallow_weak_crypto = false\nnetbox_id = \"42\"\n"
      "jump_via = \"bastion\"\nforward_agent = true\n";
  const std::string full_array =
      "device = [[\"r1\", \"10.0.0.1\", 2222, \"cisco_nxos\", \"dc1/core\", \"\", [\"core\", \"lab\"], \"lab\", "
      "false, true, \"Mono\", 0, true, false, \"42\", \"bastion\", true, \"ignored\", 99]]\n";

  // The text gives this port as 0x16, which is 1 * 16 + 6 = 22; the base of the literal must not
  // matter.
  Device hex_port = minimal;
  hex_port.port = 22;
  // 65535 is the largest u16 and has to be accepted; the fault table refuses 65536, so the two fix
  // the limit from both sides.
  Device top_port = minimal;
  top_port.port = 65535;
  Device empty_vendor = minimal;
  empty_vendor.vendor = parse_device_vendor("");
  // A required key has to be present but may hold an empty text: the reader does not refuse an
  // empty id or host.
  Device empty_id = minimal;
  empty_id.id = "";
  empty_id.host = "";

  const struct {
    std::string text;
    Device want;
  } cases[] = {
      {device_text(k_minimal_device), minimal},
      {device_text(full_table), full},
      {full_array, full},
      {"device = [{ id = \"r1\", host = \"10.0.0.1\", vendor = \"junos\", auth = \"lab\" }]\n", minimal},
      {device_text(std::string(k_minimal_device) + "port = 0x16\n"), hex_port},
      {device_text(std::string(k_minimal_device) + "port = 65535\n"), top_port},
      {device_text("id = \"r1\"\nhost = \"10.0.0.1\"\nvendor = \"\"\nauth = \"lab\"\n"), empty_vendor},
      {device_text("id = \"\"\nhost = \"\"\nvendor = \"junos\"\nauth = \"lab\"\n"), empty_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = testing::read_inventory(c.text);
    ASSERT_TRUE(file) << file.error().message;
    // Checked before the first element is taken, as indexing an empty vector is undefined.
    ASSERT_EQ(file->device.size(), 1u);
    EXPECT_EQ(file->device[0], c.want);
  }
}

// Rows hold the input, the expected message, the source text under the error's range and the path
// of keys. Faults in a table's values add the field name to the path, while those in a positional
// array stop at device.
TEST(DeviceToml, Faults) {
  const std::string m(k_minimal_device);
  // With port = "x" and auth = 1 the auth fault is reported, as auth sorts before port whatever
  // their order in the text. For arrays the length reported is the index of the first required
  // field without an element: ["r1", "h"] gives 3, because port at index 2 may be absent and
  // vendor at 3 may not. With four elements the next required field is auth at index 7. Leaving
  // port out of the array shifts "junos" into its place, hence the u16 message.
  const testing::TextFault cases[] = {
      // Values.
      {device_text(m + "port = \"22\"\n"), {"invalid type: string, expected u16", "\"22\"", {"device", "port"}}},
      {device_text(m + "port = 22.0\n"),
       {"invalid type: floating point `22.0`, expected u16", "22.0", {"device", "port"}}},
      {device_text(m + "port = 70000\n"), {"invalid value: integer `70000`, expected u16", "70000", {"device", "port"}}},
      {device_text(m + "port = 65536\n"), {"invalid value: integer `65536`, expected u16", "65536", {"device", "port"}}},
      {device_text(m + "port = -1\n"), {"invalid value: integer `-1`, expected u16", "-1", {"device", "port"}}},
      {device_text(m + "font_size = 1e400\n"), {"floating-point number overflowed", "1e400", {"device", "font_size"}}},
      {device_text(m + "allow_weak_crypto = \"yes\"\n"),
       {"invalid type: string, expected a boolean", "\"yes\"", {"device", "allow_weak_crypto"}}},
      {device_text(m + "forward_agent = 1\n"),
       {"invalid type: integer `1`, expected a boolean", "1", {"device", "forward_agent"}}},
      {device_text(m + "tags = \"core\"\n"),
       {"invalid type: string, expected a sequence", "\"core\"", {"device", "tags"}}},
      {device_text(m + "tags = [\"a\", 7]\n"),
       {"invalid type: integer `7`, expected a string", "7", {"device", "tags"}}},
      {device_text("id = \"r1\"\nhost = 10\nvendor = \"junos\"\nauth = \"lab\"\n"),
       {"invalid type: integer `10`, expected a string", "10", {"device", "host"}}},
      {device_text("id = \"r1\"\nhost = 1979-05-27\nvendor = \"junos\"\nauth = \"lab\"\n"),
       {"invalid type: map, expected a string", "1979-05-27", {"device", "host"}}},
      {device_text("id = \"r1\"\nhost = \"h\"\nvendor = 7\nauth = \"lab\"\n"),
       {"invalid type: integer `7`, expected a string", "7", {"device", "vendor"}}},
      // Keys, in byte order; missing keys only after every present key.
      {device_text(m + "name = \"x\"\n"), {std::string("unknown field `name`, ") + k_device_keys, "name", {"device"}}},
      {device_text(m + "Port = 22\n"), {std::string("unknown field `Port`, ") + k_device_keys, "Port", {"device"}}},
      {device_text("host = \"h\"\nvendor = \"junos\"\n"), {"missing field `id`", "[[device]]", {"device"}}},
      {device_text("id = \"r1\"\nvendor = \"junos\"\nauth = \"a\"\n"),
       {"missing field `host`", "[[device]]", {"device"}}},
      {device_text("id = \"r1\"\nhost = \"h\"\nauth = \"a\"\n"), {"missing field `vendor`", "[[device]]", {"device"}}},
      {device_text("id = \"r1\"\nhost = \"h\"\nvendor = \"junos\"\n"),
       {"missing field `auth`", "[[device]]", {"device"}}},
      {device_text("host = \"h\"\nvendor = \"junos\"\nport = \"x\"\n"),
       {"invalid type: string, expected u16", "\"x\"", {"device", "port"}}},
      {device_text("id = \"r1\"\nhost = \"h\"\nvendor = \"junos\"\nport = \"x\"\nauth = 1\n"),
       {"invalid type: integer `1`, expected a string", "1", {"device", "auth"}}},
      {device_text(m + "zone = 1\nsyntax_highlighting = 2\n"),
       {"invalid type: integer `2`, expected a boolean", "2", {"device", "syntax_highlighting"}}},
      {device_text(m + "a_bad = 1\ncolor = 2\n"),
       {std::string("unknown field `a_bad`, ") + k_device_keys, "a_bad", {"device"}}},
      // Elements of the list that are not tables.
      {"device = [[\"r1\", \"h\"]]\n",
       {"invalid length 3, expected struct Device with 17 elements", "[\"r1\", \"h\"]", {"device"}}},
      {"device = [[]]\n", {"invalid length 0, expected struct Device with 17 elements", "[]", {"device"}}},
      {"device = [[\"r1\", \"h\", 22, \"junos\"]]\n",
       {"invalid length 7, expected struct Device with 17 elements", "[\"r1\", \"h\", 22, \"junos\"]", {"device"}}},
      {"device = [[\"r1\", \"h\", \"junos\"]]\n", {"invalid type: string, expected u16", "\"junos\"", {"device"}}},
      {"device = [\"r1\"]\n", {"invalid type: string, expected struct Device", "\"r1\"", {"device"}}},
      {"device = [true]\n", {"invalid type: boolean `true`, expected struct Device", "true", {"device"}}},
      {"device = [1979-05-27]\n",
       {std::string("unknown field `$__toml_private_datetime`, ") + k_device_keys, "1979-05-27", {"device"}}},
      {"device = [{ id = \"r1\", host = \"h\", vendor = \"junos\" }]\n",
       {"missing field `auth`", "{ id = \"r1\", host = \"h\", vendor = \"junos\" }", {"device"}}},
  };
  testing::check_text_faults(cases, testing::read_inventory);
}

// The first device is complete and the second lacks auth, so the error has to point at the second
// header.
TEST(DeviceToml, SecondDeviceFaultIsPositionedInItsOwnTable) {
  // The blank line only separates the tables. The vendor x is acceptable, which leaves the missing
  // auth as the one fault.
  const std::string text = device_text(k_minimal_device) + "\n[[device]]\nid = \"r2\"\nhost = \"h\"\nvendor = \"x\"\n";
  // This compares the header's text, which is the same for both devices and so cannot tell them
  // apart.
  testing::expect_fault(text, testing::read_inventory(text), {"missing field `auth`", "[[device]]", {"device"}});
  auto r = parse_inventory_file(text);
  ASSERT_FALSE(r);
  // rfind gives the offset of the last header; an error placed at the first device would start at
  // 0.
  EXPECT_EQ(r.error().range->start, text.rfind("[[device]]"));
}

}  // namespace
}  // namespace velmora::inventory
