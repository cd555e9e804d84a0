/*
 * Tests parse_mtputty_servers on XML put together from small pieces. server and folder build nodes
 * that a test nests as it needs, servers wraps them in the root element, and read_mt parses the
 * text, giving an empty import after an error. The tests follow a server's details from its
 * elements and its command line into the connection, then turn to skipped servers, folder groups
 * and refused documents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

// Type 1 marks a server and Type 0 a folder. The three builders insert their text without escaping
// it, which lets them nest, so a name passed in must not hold markup characters.
std::string server(std::string_view children) { return "<Node Type=\"1\">" + std::string(children) + "</Node>"; }
std::string folder(std::string_view name, std::string_view children) {
  return "<Node Type=\"0\"><DisplayName>" + std::string(name) + "</DisplayName>" + std::string(children) + "</Node>";
}
std::string servers(std::string_view nodes) { return "<Servers><Putty>" + std::string(nodes) + "</Putty></Servers>"; }

ParsedImport read_mt(std::string_view text) {
  auto r = parse_mtputty_servers(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : format_import_error(r.error()));
  return r ? std::move(*r) : ParsedImport{};
}

TEST(MtPutty, PlainServer) {
  // With no port, key or folder given, the port is 22, the kind unknown and the group absent.
  const auto p = read_mt(servers(server("<DisplayName>r1</DisplayName><ServerName>10.0.0.1</ServerName>")));
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "r1");
  EXPECT_EQ(p.connections[0].host, "10.0.0.1");
  EXPECT_EQ(p.connections[0].port, 22);
  EXPECT_EQ(p.connections[0].auth_kind, ImportAuthKind::unknown);
  EXPECT_FALSE(p.connections[0].group);
}

TEST(MtPutty, CommandLine) {
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  // The command line alone can describe a server: the bare word is the host, and -l, -P and -i
  // take the word after them. -ssh takes none; if it did, it would swallow -l.
  auto p = read_mt(
      servers(server("<DisplayName>a</DisplayName>"
                     "<CLParams>10.0.0.2 -ssh -l admin -P 2222 -i ~/.ssh/lab</CLParams>")));
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].host, "10.0.0.2");
  EXPECT_EQ(p.connections[0].username, "admin");
  EXPECT_EQ(p.connections[0].port, 2222);
  EXPECT_EQ(*p.connections[0].identity_file, "/home/ops/.ssh/lab");
  EXPECT_EQ(p.connections[0].auth_kind, ImportAuthKind::public_key_file);

  p = read_mt(servers(server("<DisplayName>b</DisplayName><CLParams>-load x ops@10.0.0.4 -l late</CLParams>")));
  EXPECT_EQ(p.connections[0].host, "10.0.0.4");
  EXPECT_EQ(p.connections[0].username, "late");  // -l replaces the user of user@host
  // -P at the end has no value and "abc" is no number, so neither changes the default port. The
  // UserName element supplies the user that the command line leaves open.
  p = read_mt(
      servers(server("<DisplayName>c</DisplayName><CLParams>10.0.0.5 -P</CLParams>"
                     "<UserName>u</UserName><Port>abc</Port>")));
  EXPECT_EQ(p.connections[0].port, 22);
  EXPECT_EQ(p.connections[0].username, "u");
  // A port of 0 is kept from either place, for the review to flag.
  p = read_mt(servers(server("<DisplayName>d</DisplayName><CLParams>10.0.0.6 -P 0</CLParams>") +
                      server("<DisplayName>e</DisplayName><CLParams>10.0.0.7 -P 2222</CLParams><Port>0</Port>")));
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].port, 0);
  // The Port element replaces the port of the command line even when it holds 0, so 2222 is lost
  // here.
  EXPECT_EQ(p.connections[1].port, 0);
}

TEST(MtPutty, PasswordOptionsConsumeTheirValue) {
  // The password is never taken for the host, and nothing of it reaches the connection.
  for (std::string_view params :
       {"-pw S3cr3t! 10.0.0.3", "-ssh -pw S3cr3t! -l admin 10.0.0.3", "-pwfile /tmp/S3cr3t! 10.0.0.3"}) {
    SCOPED_TRACE(std::string(params));
    const auto p = read_mt(
        servers(server("<DisplayName>r3</DisplayName><CLParams>" + std::string(params) + "</CLParams>")));
    ASSERT_EQ(p.connections.size(), 1u);
    const auto& c = p.connections[0];
    // Wherever the password option stands, the word after it is consumed with it, and the next
    // bare word becomes the host.
    EXPECT_EQ(c.host, "10.0.0.3");
    // The label is searched along with the fields because it is a separate text made from the
    // connection.
    for (const auto& text : {c.name, c.host, c.username.value_or(""), format_import_entry_label(c)}) {
      EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
    }
  }
  // With the password as the last word no host remains, so the server is skipped instead of
  // getting the password as its host.
  const auto only_pw = read_mt(servers(server("<DisplayName>r4</DisplayName><CLParams>-pw S3cr3t!</CLParams>")));
  EXPECT_TRUE(only_pw.connections.empty());
  EXPECT_EQ(only_pw.warnings, std::vector<std::string>{"skipped 'r4': no host"});
}

TEST(MtPutty, PasswordElementsOnlyMarkTheKind) {
  // Neither server has a DisplayName, so the host doubles as the name. A password of a single
  // space counts as none and leaves the kind unknown.
  const auto p = read_mt(servers(server("<ServerName>h</ServerName><Password>x</Password>") +
                                 server("<ServerName>h2</ServerName><PlainPassword> </PlainPassword>")));
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].name, "h");
  EXPECT_EQ(p.connections[0].auth_kind, ImportAuthKind::password);
  EXPECT_EQ(p.connections[1].auth_kind, ImportAuthKind::unknown);
}

TEST(MtPutty, SkippedServers) {
  // r1 has no host either, but its saved session must be reported instead, as that tells the user
  // where the details are. Type 2 is named telnet, type 7 is reported by its number, and type 4 is
  // imported.
  const auto p = read_mt(servers(server("<DisplayName>r1</DisplayName><SavedSession>Router</SavedSession>") +
                                 server("<DisplayName>r2</DisplayName>") +
                                 server("<ServerName>t</ServerName><PuttyConType>2</PuttyConType>") +
                                 server("<ServerName>s</ServerName><PuttyConType>7</PuttyConType>") +
                                 server("<ServerName>ok</ServerName><PuttyConType>4</PuttyConType><Port>0</Port>")));
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].port, 0);  // kept for the review to flag
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "skipped 'r1': its connection details live in the PuTTY saved session 'Router' (Windows "
                            "registry), not in mtputty.xml",
                            "skipped 'r2': no host", "skipped non-SSH server 't' (connection type: telnet)",
                            "skipped non-SSH server 's' (connection type: 7)"}));
}

TEST(MtPutty, FoldersAndRoots) {
  // Servers sits inside MTPutty here and is the root in the tests above; both forms are read. A
  // Node without a Type is walked as a folder, and the slash in Core/Edge becomes a hyphen so that
  // it does not add a level.
  const auto p = read_mt("<MTPutty><Servers><Putty>" +
                         folder("Lab", folder("Core/Edge", server("<ServerName>a</ServerName>")) +
                                           "<Node><Node Type=\"1\"><ServerName>b</ServerName></Node></Node>") +
                         "</Putty></Servers></MTPutty>");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].group, "Lab/Core-Edge");
  EXPECT_EQ(p.connections[1].group, "Lab");  // a folder without a name adds no level

  struct Case {
    std::string_view text, message;
  };
  // The third text has an acceptable root, yet load_xml refuses it for its declaration before the
  // root is looked at. pugixml does not load the external file named there.
  const Case cases[] = {
      {"<MTPutty/>", "nothing importable found: no <Servers> element"},
      {"<Other/>", "XML parse error: not an MTPuTTY server list (expected a <Servers> or <MTPutty> root)"},
      {"<!DOCTYPE Servers SYSTEM \"http://127.0.0.1:9/x.dtd\"><Servers/>",
       "XML parse error: the file holds a document type declaration, which is not accepted"},
  };
  for (const Case& c : cases) {
    auto r = parse_mtputty_servers(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_import_error(r.error()), c.message);
  }
}

}  // namespace
}  // namespace velmora::importers
