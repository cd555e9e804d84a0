#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

ParsedImport read(std::string_view text) {
  auto r = parse_ssh_config(text);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : ParsedImport{};
}

TEST(SshConfig, KeywordFormsAndCase) {
  const auto eq = read("Host=web\nHostName=10.0.0.5\nPort=2222\n");
  const auto sp = read("Host web\nHostName 10.0.0.5\nPort 2222\n");
  const auto spaced = read("Host web\nHostName = 10.0.0.5\nPort =2222\n");
  const auto upper = read("host web\nHOSTNAME 10.0.0.5\nport 2222\n");
  for (const auto* p : {&eq, &sp, &spaced, &upper}) {
    ASSERT_EQ(p->connections.size(), 1u);
    EXPECT_EQ(p->connections[0].name, "web");
    EXPECT_EQ(p->connections[0].host, "10.0.0.5");
    EXPECT_EQ(p->connections[0].port, 2222);
    EXPECT_EQ(p->connections[0].auth_kind, ImportAuthKind::agent);
  }
  EXPECT_EQ(read("Host WEB01\nHostName R1.Lab\n").connections[0].host, "R1.Lab");
}

TEST(SshConfig, BlocksPatternsAndWarnings) {
  const auto p = read(
      "User everyone\n"  // before any Host: applied to nothing
      "Host web01 web01.lab\n"
      "Host *\n  User admin\n"
      "Host r1\n"
      "Host !bastion core-*\n"
      "Host r2 !r3\n"
      "Host\n"
      "Include ~/.ssh/conf.d/*\n"
      "Host r1\n  Include other\n");
  std::vector<std::string> names;
  for (const auto& c : p.connections) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"web01", "r1", "r2", "r1"}));
  EXPECT_FALSE(p.connections[1].username);  // the wildcard block's user is not inherited
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "skipped wildcard-only `Host *` (a defaults block, not a host)",
                            "skipped wildcard-only `Host !bastion core-*` (a defaults block, not a host)",
                            "2 `Include` directive(s) not followed \xE2\x80\x94 only the chosen file was read"}));
}

TEST(SshConfig, SettingsWithinABlock) {
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  struct Case {
    std::string_view text;
    std::uint16_t port;
    std::optional<std::string> user, jump, key;
  };
  const Case cases[] = {
      {"Host a\nPort 70000\n", 22, {}, {}, {}},
      {"Host a\nPort 22x\n", 22, {}, {}, {}},
      {"Host a\nPort 2222\nPort abc\n", 22, {}, {}, {}},
      {"Host a\nPort 0\n", 22, {}, {}, {}},
      {"Host a\nPort +2200\n", 2200, {}, {}, {}},
      {"Host a\nUser one\nUser two\n", 22, "two", {}, {}},
      {"Host a\nIdentityFile ~/.ssh/first\nIdentityFile ~/.ssh/second\n", 22, {}, {}, "/home/ops/.ssh/first"},
      {"Host a\nIdentityFile \"~/.ssh/q\"\n", 22, {}, {}, "\"~/.ssh/q\""},
      {"Host a\nProxyJump bastion\nProxyJump none\n", 22, {}, "bastion", {}},
      {"Host a\nProxyJump ops@b1:2222,b2\n", 22, {}, "ops@b1:2222,b2", {}},
      {"Host a\nMatch host x\nUser after-match\n", 22, "after-match", {}, {}},
      {"Host a\n# User commented\nUser x # not a comment\n", 22, "x # not a comment", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto p = read(c.text);
    ASSERT_EQ(p.connections.size(), 1u);
    const auto& got = p.connections[0];
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.username, c.user);
    EXPECT_EQ(got.jump_host, c.jump);
    if (c.key) {
      ASSERT_TRUE(got.identity_file);
      EXPECT_EQ(got.identity_file->string(), *c.key);
      EXPECT_EQ(got.auth_kind, ImportAuthKind::public_key_file);
    } else {
      EXPECT_FALSE(got.identity_file);
    }
  }
}

TEST(SshConfig, LineEndsEmptyFilesAndDuplicates) {
  const std::string lf = "Host a\n  HostName 10.0.0.1\n  User u\nHost b\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(read(lf).connections, read(crlf).connections);
  for (std::string_view empty : {"", "# only a comment\n\n   \n"}) {
    const auto p = read(empty);
    EXPECT_TRUE(p.connections.empty());
    EXPECT_TRUE(p.warnings.empty());
  }
  EXPECT_EQ(read("Host x\nHost x\n").connections.size(), 2u);
}

TEST(SshConfig, ProxyCommandIsAWarningAndNeverRun) {
  testing::TempDir dir;
  const auto marker = dir / "ran";
  const std::string text = "Host gw\n  ProxyCommand touch " + marker.string() + "\nHost plain\n  ProxyCommand none\n";
  const auto p = read(text);
  ASSERT_EQ(p.connections.size(), 2u);
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0],
            "'gw' reaches its host through a ProxyCommand, which is not imported and never run; set its jump host "
            "by hand if it needs one");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SshConfig, EmptyHostNameSkipsTheBlock) {
  const auto p = read("Host a\nHostName\n");
  EXPECT_TRUE(p.connections.empty());
  EXPECT_EQ(p.warnings, std::vector<std::string>{"skipped 'a': no host"});
}

}  // namespace
}  // namespace velmora::importers
