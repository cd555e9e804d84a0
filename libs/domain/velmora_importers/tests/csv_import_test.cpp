/*
 * Tests parse_csv_connections on small texts, from the header row through the cells to the
 * warnings and errors. read_csv serves the cases that must parse and csv_failure those that must
 * be refused; both record a test failure on the wrong outcome and still return a value, so the
 * calling test goes on. The tables of cases run under SCOPED_TRACE, which names the case in a
 * failure message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

// Cuts spaces only, not tabs, which is enough for the port cells below. It rebuilds the cell text
// that the port warning quotes.
std::string_view detail_trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// After an error the caller gets an import without connections, and the recorded failure carries
// the formatted message.
ParsedImport read_csv(std::string_view text) {
  auto r = parse_csv_connections(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : format_import_error(r.error()));
  return r ? std::move(*r) : ParsedImport{};
}

// Returns an empty string when the text parses after all, which equals none of the expected
// messages.
std::string csv_failure(std::string_view text) {
  auto r = parse_csv_connections(text);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : format_import_error(r.error());
}

TEST(CsvImport, HeaderRoles) {
  // Header names match whatever their case and despite the spaces around HOST.
  auto p = read_csv("Name, HOST ,Port\nr1,10.0.0.1,2222\n");
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "r1");
  EXPECT_EQ(p.connections[0].host, "10.0.0.1");
  EXPECT_EQ(p.connections[0].port, 2222);

  // With both columns present, id never serves as the name: the first row takes n1, and the
  // second, whose name cell is empty, falls back to its host h2.
  p = read_csv("id,host,name\nthe-id,h1,n1\nthe-id,h2,\n");
  EXPECT_EQ(p.connections[0].name, "n1");
  EXPECT_EQ(p.connections[1].name, "h2");  // the name column wins even when empty

  // Without a name column the id becomes the name.
  p = read_csv("id,host\nx1,h1\n");
  EXPECT_EQ(p.connections[0].name, "x1");

  // username beats user although user stands further left, so column order does not decide.
  p = read_csv("user,username,host\nleft,right,h\n");
  EXPECT_EQ(p.connections[0].username, "right");

  // An exact host column beats the looser spelling Host Name, whose cell goes unused.
  p = read_csv("Host Name,host\nignored,h\n");
  EXPECT_EQ(p.connections[0].host, "h");
}

// The headers other tools write, and a note of what was read and left out.
TEST(CsvImport, CommonHeaderSpellings) {
  struct Case {
    std::string header;
    std::string row;
    std::string name;
    std::string host;
    // Optional, so that a file without a user column expects no value rather than an empty string.
    std::optional<std::string> user;
    std::vector<std::string> warnings;
  } const cases[] = {
      {"Session Name,Hostname,Port,Username,description",
       "edge,10.0.0.9,22,ops,the edge",
       "edge",
       "10.0.0.9",
       "ops",
       {"read the column(s) Session Name as name, Hostname as host", "ignored the column(s) description"}},
      {"Host Name,User Name",
       "10.0.0.8,ops",
       "10.0.0.8",
       "10.0.0.8",
       "ops",
       {"read the column(s) Host Name as host"}},  // "User Name" is the username column's own name
      {"label,Address,notes,owner",
       "r7,r7.lab,,",
       "r7",
       "r7.lab",
       std::nullopt,
       {"read the column(s) label as name, Address as host", "ignored the column(s) notes, owner"}},
      {"IP,Login",
       "192.0.2.1,root",
       "192.0.2.1",
       "192.0.2.1",
       "root",
       {"read the column(s) IP as host, Login as username"}},
      {"ip_address,name", "192.0.2.2,x", "x", "192.0.2.2", std::nullopt, {"read the column(s) ip_address as host"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto p = read_csv(c.header + "\n" + c.row + "\n");
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].name, c.name);
    EXPECT_EQ(p.connections[0].host, c.host);
    EXPECT_EQ(p.connections[0].username, c.user);
    // Comparing the whole list also fixes the order, renamed columns before ignored ones, and
    // shows that a header already in its own spelling, such as Port, adds no note.
    EXPECT_EQ(p.warnings, c.warnings);
  }
}

// Vendor texts as exports write them come out in the inventory's spelling;
// others stay as written.
TEST(CsvImport, CommonVendorSpellings) {
  // "IOS XR" becomes cisco_ios_xr while cisco_xr comes out unchanged, and MikroTik keeps its
  // capitals, so a text without a mapping must not be lowercased on the way.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"cisco_nxos", "nxos"},       {"Cisco NX-OS", "nxos"},
      {"cisco_ios", "cisco_ios"},   {"Cisco IOS-XE", "cisco_ios_xe"},
      {"cisco_xr", "cisco_xr"},     {"IOS XR", "cisco_ios_xr"},
      {"Juniper", "junos"},         {"juniper_junos", "junos"},
      {"Arista EOS", "arista_eos"}, {"paloalto_panos", "pan_os"},
      {"Palo Alto", "pan_os"},      {"linux", "linux"},
      {"MikroTik", "MikroTik"},     {"nxos", "nxos"},
  };
  for (const auto& [text, vendor] : cases) {
    SCOPED_TRACE(std::string(text));
    const auto p = read_csv("host,vendor\nh," + std::string(text) + "\n");
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].vendor, std::string(vendor));
  }
}

TEST(CsvImport, FailuresOfTheWholeFile) {
  EXPECT_EQ(csv_failure("description,notes\nx,y\n"), "CSV parse error: missing required `host` column");
  // An empty text has no header row and so no host column; it is an error, not an empty import.
  EXPECT_EQ(csv_failure(""), "CSV parse error: missing required `host` column");
  EXPECT_EQ(csv_failure("\"host\n"),
            "CSV parse error: could not read header row: a quoted field is not closed before the end of the file");
  // The header counts as row 1, so the quote opened after "host" and "a" is in row 3.
  EXPECT_EQ(csv_failure("host\na\n\"b\n"),
            "CSV parse error: row 3: a quoted field is not closed before the end of the file");
}

TEST(CsvImport, RowsAndWarnings) {
  // A header alone is a valid file with no connections, unlike the empty text above.
  const auto only_header = read_csv("host,name\n");
  EXPECT_TRUE(only_header.connections.empty());
  EXPECT_TRUE(only_header.warnings.empty());

  // A row shorter than the header lacks the later cells, so "short" has no host, and a host of
  // three spaces counts as none too. A skipped row costs only itself and a warning; the row after
  // it is still read.
  const auto p = read_csv("name,host,port\nshort\nblank,   ,22\nok,h,22\n");
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "ok");
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"row 2: skipped (no host)", "row 3: skipped (no host)"}));
}

TEST(CsvImport, PortCells) {
  struct Case {
    std::string_view cell;
    std::uint16_t port;
    bool flagged;
  };
  // A cell that holds no port is kept as 0, which the review flags, and named
  // in a warning; an empty cell is the default.
  const Case cases[] = {{"2222", 2222, false}, {"+2222", 2222, false}, {" 2222 ", 2222, false}, {"65535", 65535, false},
                        {"65536", 0, true},    {"99999", 0, true},     {"-5", 0, true},         {"-1", 0, true},
                        {"22.0", 0, true},     {"ssh", 0, true},       {"0", 0, true},          {"", 22, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    const auto p = read_csv("host,port\nh," + std::string(c.cell) + "\n");
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].port, c.port);
    // The dash between the bounds is U+2013, so a plain hyphen in the message would fail here. The
    // row is 2 because the header is row 1.
    const std::vector<std::string> flagged = {"row 2: port `" + std::string(detail_trim(c.cell)) +
                                              "` is not a port number (1\u201365535)"};
    EXPECT_EQ(p.warnings, c.flagged ? flagged : std::vector<std::string>{});
  }
}

TEST(CsvImport, CellsKeysVendorsAndQuoting) {
  // Fixes HOME so that the tilde in the identityfile cell expands to a known path.
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  // One text mixes a byte order mark before the first header, rows ended by CRLF, a lone CR and
  // LF, and quoted cells holding a comma, doubled quotes and a line break. The last row has
  // nothing but its host.
  const auto p = read_csv(
      "\xEF\xBB\xBFhost,vendor,identityfile,group\r\n"
      "a,Cisco IOS,~/.ssh/id_ed25519,Lab/Core\r\n"
      "\"b,1\",\"say \"\"hi\"\"\",,\"two\nlines\"\r"
      "c\n");
  ASSERT_EQ(p.connections.size(), 3u);
  EXPECT_EQ(p.connections[0].vendor, "cisco_ios");
  EXPECT_EQ(p.connections[0].group, "Lab/Core");
  ASSERT_TRUE(p.connections[0].identity_file);
  EXPECT_EQ(*p.connections[0].identity_file, "/home/ops/.ssh/id_ed25519");
  // A key file makes the kind public_key_file; the next row leaves that cell empty and stays
  // unknown.
  EXPECT_EQ(p.connections[0].auth_kind, ImportAuthKind::public_key_file);
  EXPECT_EQ(p.connections[1].host, "b,1");
  EXPECT_EQ(p.connections[1].vendor, "say \"hi\"");
  EXPECT_EQ(p.connections[1].group, "two\nlines");
  EXPECT_EQ(p.connections[1].auth_kind, ImportAuthKind::unknown);
  EXPECT_EQ(p.connections[2].host, "c");
  EXPECT_FALSE(p.connections[2].jump_host);
  EXPECT_FALSE(p.connections[2].credential);
}

TEST(CsvImport, AQuoteInsideAFieldIsText) {
  // A quote opens a quoted field only at the field's start, so 19" rack "A" keeps all its quotes.
  // In "q"x the quoted part loses its quotes and the text after it is appended, giving qx.
  const auto p = read_csv("host,name\nh1,19\" rack \"A\"\nh2,\"q\"x\n");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].name, "19\" rack \"A\"");
  EXPECT_EQ(p.connections[1].name, "qx");
}

TEST(CsvImport, ReadsTheConnectionExportBack) {
  // The key_path column must fill identity_file just as the identityfile column does in the test
  // above.
  const auto p = read_csv(
      "name,host,port,username,vendor,group,key_path\n"
      "r1,10.0.0.1,22,admin,cisco_ios,Lab,/k/r1.pem\n");
  ASSERT_EQ(p.connections.size(), 1u);
  const auto& c = p.connections[0];
  EXPECT_EQ(c.name, "r1");
  EXPECT_EQ(c.username, "admin");
  EXPECT_EQ(c.vendor, "cisco_ios");
  EXPECT_EQ(c.group, "Lab");
  EXPECT_EQ(*c.identity_file, "/k/r1.pem");
}

}  // namespace
}  // namespace velmora::importers
