#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

ParsedImport read_csv(std::string_view text) {
  auto r = parse_csv_connections(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : format_import_error(r.error()));
  return r ? std::move(*r) : ParsedImport{};
}

std::string csv_failure(std::string_view text) {
  auto r = parse_csv_connections(text);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : format_import_error(r.error());
}

TEST(CsvImport, HeaderRoles) {
  auto p = read_csv("Name, HOST ,Port\nr1,10.0.0.1,2222\n");
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "r1");
  EXPECT_EQ(p.connections[0].host, "10.0.0.1");
  EXPECT_EQ(p.connections[0].port, 2222);

  p = read_csv("id,host,name\nthe-id,h1,n1\nthe-id,h2,\n");
  EXPECT_EQ(p.connections[0].name, "n1");
  EXPECT_EQ(p.connections[1].name, "h2");  // the name column wins even when empty

  p = read_csv("id,host\nx1,h1\n");
  EXPECT_EQ(p.connections[0].name, "x1");

  p = read_csv("user,username,host\nleft,right,h\n");
  EXPECT_EQ(p.connections[0].username, "right");

  p = read_csv("Host Name,host\nignored,h\n");
  EXPECT_EQ(p.connections[0].host, "h");
}

TEST(CsvImport, FailuresOfTheWholeFile) {
  EXPECT_EQ(csv_failure("hostname,ip\nx,y\n"), "CSV parse error: missing required `host` column");
  EXPECT_EQ(csv_failure(""), "CSV parse error: missing required `host` column");
  EXPECT_EQ(csv_failure("\"host\n"),
            "CSV parse error: could not read header row: a quoted field is not closed before the end of the file");
  EXPECT_EQ(csv_failure("host\na\n\"b\n"),
            "CSV parse error: row 3: a quoted field is not closed before the end of the file");
}

TEST(CsvImport, RowsAndWarnings) {
  const auto only_header = read_csv("host,name\n");
  EXPECT_TRUE(only_header.connections.empty());
  EXPECT_TRUE(only_header.warnings.empty());

  const auto p = read_csv("name,host,port\nshort\nblank,   ,22\nok,h,22\n");
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "ok");
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"row 2: skipped (no host)", "row 3: skipped (no host)"}));
}

TEST(CsvImport, PortCells) {
  struct Case {
    std::string_view cell;
    std::uint16_t port;
  };
  // 0 is no usable port: the entry gets the default instead of failing the batch.
  const Case cases[] = {{"2222", 2222}, {"+2222", 2222}, {" 2222 ", 2222}, {"65535", 65535}, {"65536", 22},
                        {"-1", 22},     {"22.0", 22},    {"ssh", 22},      {"0", 22},        {"", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    const auto p = read_csv("host,port\nh," + std::string(c.cell) + "\n");
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].port, c.port);
  }
}

TEST(CsvImport, CellsKeysVendorsAndQuoting) {
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  const auto p = read_csv(
      "\xEF\xBB\xBFhost,vendor,identityfile,group\r\n"
      "a,Cisco IOS,~/.ssh/id_ed25519,Lab/Core\r\n"
      "\"b,1\",\"say \"\"hi\"\"\",,\"two\nlines\"\r"
      "c\n");
  ASSERT_EQ(p.connections.size(), 3u);
  EXPECT_EQ(p.connections[0].vendor, "Cisco IOS");
  EXPECT_EQ(p.connections[0].group, "Lab/Core");
  ASSERT_TRUE(p.connections[0].identity_file);
  EXPECT_EQ(*p.connections[0].identity_file, "/home/ops/.ssh/id_ed25519");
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
  const auto p = read_csv("host,name\nh1,19\" rack \"A\"\nh2,\"q\"x\n");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].name, "19\" rack \"A\"");
  EXPECT_EQ(p.connections[1].name, "qx");
}

TEST(CsvImport, ReadsTheConnectionExportBack) {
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
