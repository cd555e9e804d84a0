/*
 * Pins how a SecureCRT XML export becomes importable connections. Small helpers glue sessions,
 * folders and credential sets into a whole document, which goes through the parser, and the tests
 * then look at the connections and warnings that come back. They cover which sessions are taken,
 * how a credential set fills gaps, how login method, port and jump host are derived, and which
 * faults reject the whole file rather than one session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

// Text goes in without XML escaping, so callers pass well-formed fragments. Folders, sessions and
// credential sets are all key elements, which is why this also builds a credential set.
std::string session(std::string_view name, std::string_view values) {
  return "<key name=\"" + std::string(name) + "\">" + std::string(values) + "</key>";
}
std::string str(std::string_view name, std::string_view value) {
  return "<string name=\"" + std::string(name) + "\">" + std::string(value) + "</string>";
}

std::string config(std::string_view sessions, std::string_view credentials = "") {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VanDyke version=\"3.0\">";
  // The credentials stand beside the sessions under the same root, and an empty argument leaves
  // the element out altogether.
  if (!credentials.empty()) out += "<key name=\"Credentials\">" + std::string(credentials) + "</key>";
  out += "<key name=\"Sessions\">" + std::string(sessions) + "</key></VanDyke>";
  return out;
}

ParsedImport read_crt(std::string_view text) {
  auto r = parse_securecrt_sessions(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : format_import_error(r.error()));
  // After a failed parse the test is marked as failed but goes on with an empty import, so the
  // error is printed without reading a value that is not there.
  return r ? std::move(*r) : ParsedImport{};
}

TEST(SecureCrt, SessionInAFolder) {
  // The blanks around the host are trimmed. With no port and no login method given, the port is 22
  // and the method stays unknown.
  const auto p = read_crt(config(
      "<key name=\"Lab\">" + session("r1", str("Hostname", " 10.0.0.1 ") + str("Protocol Name", "SSH2")) + "</key>"));
  ASSERT_EQ(p.connections.size(), 1u);
  const auto& c = p.connections[0];
  EXPECT_EQ(c.name, "r1");
  EXPECT_EQ(c.host, "10.0.0.1");
  EXPECT_EQ(c.port, 22);
  EXPECT_EQ(c.group, "Lab");
  EXPECT_EQ(c.auth_kind, ImportAuthKind::unknown);
  EXPECT_FALSE(c.vendor);
}

TEST(SecureCrt, NonSshSessionsAndDefaults) {
  // A session without a protocol counts as non-SSH and is reported with a question mark. The
  // Default folder, the key without a name and the SSH session without a host are passed over with
  // no warning, although the one under Default is otherwise complete.
  const auto p = read_crt(config(session("t", str("Hostname", "h") + str("Protocol Name", "Telnet")) +
                                 session("q", str("Hostname", "h")) + "<key name=\"Default\">" +
                                 session("hidden", str("Hostname", "h") + str("Protocol Name", "SSH2")) +
                                 "</key><key>" + session("unnamed", "") + "</key>" + "<key name=\"a/b\">" +
                                 session("nohost", str("Protocol Name", "SSH2")) + "</key>"));
  EXPECT_TRUE(p.connections.empty());
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"skipped non-SSH session 't' (protocol: Telnet)",
                                                  "skipped non-SSH session 'q' (protocol: ?)"}));
}

TEST(SecureCrt, CredentialSetsFillWhatTheSessionLeavesOpen) {
  // Fixes HOME so that the tilde in the credential set's key path expands to a known folder.
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  const std::string creds = session("lab", str("Username", "labuser") + str("Identity Filename V2", "~/.ssh/lab") +
                                               str("SSH2 Authentications V2", "publickey,password"));
  const std::string ssh = str("Protocol Name", "SSH2") + str("Hostname", "h") + str("Credential Title", "lab");
  // Session a takes everything from the set, b keeps its own user name, and c keeps its own login
  // method.
  const auto p = read_crt(config(session("a", ssh) + session("b", ssh + str("Username", "admin")) +
                                     session("c", ssh + str("SSH2 Authentications V2", "password")),
                                 creds));
  ASSERT_EQ(p.connections.size(), 3u);
  EXPECT_EQ(p.connections[0].username, "labuser");
  EXPECT_EQ(p.connections[1].username, "admin");
  for (const auto& c : p.connections) {
    EXPECT_EQ(format_import_entry_label(c), "cred:lab");
    // Session c logs in by password and still carries the key path from the set, because each
    // field is filled on its own.
    EXPECT_EQ(*c.identity_file, "/home/ops/.ssh/lab");
  }
  EXPECT_EQ(p.connections[0].auth_kind, ImportAuthKind::public_key_file);
  EXPECT_EQ(p.connections[2].auth_kind, ImportAuthKind::password);
}

TEST(SecureCrt, MethodsPortsAndJumpHosts) {
  struct Case {
    std::string values;
    ImportAuthKind kind;
    std::uint16_t port;
    std::optional<std::string> jump;
  };
  const std::string base = str("Protocol Name", "SSH2") + str("Hostname", "h");
  // The first method listed that is not blank decides: publickey without a key file means the
  // agent, and keyboard-interactive counts as password. A key file beside gssapi gives public key
  // login. Port 70000 does not fit 16 bits and falls back to 22, while 0 is kept as given and a
  // plus sign is accepted. A firewall named None means no jump host, and another name is kept
  // whole, prefix included.
  const Case cases[] = {
      {str("SSH2 Authentications V2", "publickey,password"), ImportAuthKind::agent, 22, {}},
      {str("SSH2 Authentications V2", " , password"), ImportAuthKind::password, 22, {}},
      {str("SSH2 Authentications V2", "keyboard-interactive"), ImportAuthKind::password, 22, {}},
      {str("SSH2 Authentications V2", "gssapi") + str("Identity Filename V2", "/k/a"),
       ImportAuthKind::public_key_file,
       22,
       {}},
      {"<dword name=\"[SSH2] Port\">70000</dword>", ImportAuthKind::unknown, 22, {}},
      {"<dword name=\"[SSH2] Port\">0</dword>", ImportAuthKind::unknown, 0, {}},
      {"<dword name=\"[SSH2] Port\">+2022</dword>", ImportAuthKind::unknown, 2022, {}},
      {str("Firewall Name", "None"), ImportAuthKind::unknown, 22, {}},
      {str("Firewall Name", "Session:bastion"), ImportAuthKind::unknown, 22, "Session:bastion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const auto p = read_crt(config(session("s", base + c.values)));
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].auth_kind, c.kind);
    EXPECT_EQ(p.connections[0].port, c.port);
    EXPECT_EQ(p.connections[0].jump_host, c.jump);
  }
}

TEST(SecureCrt, WholeFileFailures) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // A wrong root element, a missing Sessions key and a document type declaration each fail the
  // file with a message of their own. The last is refused even though the rest of that document
  // has the expected shape.
  const Case cases[] = {
      {"<VanDyke><key name=\"Other\"/></VanDyke>", "nothing importable found: no <key name=\"Sessions\"> dictionary"},
      {"<Servers/>", "XML parse error: not a SecureCRT config (missing <VanDyke> root)"},
      {"<!DOCTYPE VanDyke [<!ENTITY x \"boom\">]><VanDyke><key name=\"Sessions\"/></VanDyke>",
       "XML parse error: the file holds a document type declaration, which is not accepted"},
  };
  for (const Case& c : cases) {
    auto r = parse_securecrt_sessions(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_import_error(r.error()), c.message);
  }
  auto bad = parse_securecrt_sessions("<VanDyke><key name=\"Sessions\">");
  ASSERT_FALSE(bad.has_value());
  // Just the prefix is compared, so the test does not depend on how the XML parser words its
  // complaint.
  EXPECT_TRUE(format_import_error(bad.error()).starts_with("XML parse error: "));
}

TEST(SecureCrt, DeepFoldersStopWithOneWarning) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<key name=\"f\">";
  nested += session("deep", str("Hostname", "h") + str("Protocol Name", "SSH2"));
  for (int i = 0; i < 200; ++i) nested += "</key>";
  // The session under 200 folders lies past the limit of 64 and is lost, while its sibling at the
  // top is still read. The walk gives up on that branch alone.
  const auto p = read_crt(config(nested + session("top", str("Hostname", "t") + str("Protocol Name", "SSH2"))));
  ASSERT_EQ(p.connections.size(), 1u);
  EXPECT_EQ(p.connections[0].name, "top");
  EXPECT_EQ(p.warnings, std::vector<std::string>{"skipped folders nested more than 64 levels deep"});
}

}  // namespace
}  // namespace velmora::importers
