/*
 * Pins how an OpenSSH client config becomes importable connections, partly against fixed
 * expectations and partly against the real ssh program. Config text goes through the parser, and
 * the connections and their ordered warnings are compared; for the second kind, the same text is
 * written to a temporary file and ssh -G is asked what it makes of it. Deliberate departures from
 * OpenSSH are listed with both readings. The later tests cover jump chains, which can add
 * connections that the file does not contain.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

// The lines are views into the caller's text, which has to outlive them. Blank lines come back as
// empty views, and a newline at the very end adds no extra line.
std::vector<std::string_view> detail_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    // The last line may have no newline, and there end + 1 would be past the text. Removing more
    // than the view holds is undefined, hence the cap.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

ParsedImport read(std::string_view text) {
  auto r = parse_ssh_config(text);
  EXPECT_TRUE(r.has_value());
  // A failed parse is recorded by the check above, and the caller then gets an empty import
  // instead of reading a missing value.
  return r ? std::move(*r) : ParsedImport{};
}

TEST(SshConfig, KeywordFormsAndCase) {
  // The same block in four spellings: equals sign, blank, equals sign with blanks around it, and
  // other letter case.
  const auto eq = read("Host=web\nHostName=10.0.0.5\nPort=2222\n");
  const auto sp = read("Host web\nHostName 10.0.0.5\nPort 2222\n");
  const auto spaced = read("Host web\nHostName = 10.0.0.5\nPort =2222\n");
  const auto upper = read("host web\nHOSTNAME 10.0.0.5\nport 2222\n");
  for (const auto* p : {&eq, &sp, &spaced, &upper}) {
    ASSERT_EQ(p->connections.size(), 1u);
    EXPECT_EQ(p->connections[0].name, "web");
    EXPECT_EQ(p->connections[0].host, "10.0.0.5");
    EXPECT_EQ(p->connections[0].port, 2222);
    // With no key file named, the login method is the agent.
    EXPECT_EQ(p->connections[0].auth_kind, ImportAuthKind::agent);
  }
  // Letter case is ignored in keywords but kept in values.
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
  // Each Host line yields its first plain name, so "r2 !r3" gives r2 and the negated name is not
  // reported as left out. The Host line with no name gives neither a connection nor a warning, and
  // r1 appears twice because it is declared twice.
  EXPECT_EQ(names, (std::vector<std::string>{"web01", "r1", "r2", "r1"}));
  EXPECT_FALSE(p.connections[1].username);  // the wildcard block's user is not inherited
  // Warnings about single blocks come first, then the summaries for the whole file. The two
  // Include lines are counted together although one stands inside a block.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "skipped wildcard-only `Host *` (a defaults block, not a host)",
                            "skipped wildcard-only `Host !bastion core-*` (a defaults block, not a host)",
                            "only the first name of each `Host` line is imported; add the others as devices of their "
                            "own where they are other hosts: web01.lab (beside web01)",
                            "settings before the first `Host` line are not imported: User",
                            "2 `Include` directive(s) not followed \xE2\x80\x94 only the chosen file was read"}));
}

// A line of junk is named by its start, and past a score of names the
// rest are summed up: the warning stays a line, however large the file.
TEST(SshConfig, JunkLinesKeepTheWarningShort) {
  // The first unknown keyword is 100000 characters long and is cut to 40 plus an ellipsis.
  std::string text = "Host r1\n" + std::string(100000, 'x') + "\n";
  for (int i = 0; i < 30; ++i) text += "junk" + std::to_string(i) + " yes\n";
  const auto p = read(text);
  ASSERT_EQ(p.connections.size(), 1u);
  ASSERT_EQ(p.warnings.size(), 1u);
  const auto& w = p.warnings[0];
  EXPECT_TRUE(w.starts_with("'r1': not imported: " + std::string(40, 'x') + "\u2026, junk0, junk1, ")) << w;
  // Of 31 unknown keywords the first 20 are named. The long one takes the first place, so the list
  // ends with junk18 and not junk19.
  EXPECT_TRUE(w.ends_with(", junk18, \u2026")) << w;
  EXPECT_LT(w.size(), 400u);
}

TEST(SshConfig, SettingsWithinABlock) {
  // Key paths below begin with a tilde, so HOME has to be known for the expected values to hold.
  testing::EnvGuard env{{"HOME", "/home/ops"}};
  struct Case {
    std::string_view text;
    std::uint16_t port;
    std::optional<std::string> user, jump, key;
  };
  // Repeated lines do not follow one rule. For Port and User the last line wins, and a bad last
  // port gives 22 rather than the 2222 before it, while for IdentityFile and ProxyJump the first
  // line wins, so a later "none" does not clear the jump host. A chain is reduced to its last hop,
  // here b2. A Match line ends the block, so the user after it does not belong to a.
  const Case cases[] = {
      {"Host a\nPort 70000\n", 22, {}, {}, {}},
      {"Host a\nPort 22x\n", 22, {}, {}, {}},
      {"Host a\nPort 2222\nPort abc\n", 22, {}, {}, {}},
      {"Host a\nPort 0\n", 0, {}, {}, {}},
      {"Host a\nPort 2222\nPort 0\n", 0, {}, {}, {}},
      {"Host a\nPort +2200\n", 2200, {}, {}, {}},
      {"Host a\nUser one\nUser two\n", 22, "two", {}, {}},
      {"Host a\nIdentityFile ~/.ssh/first\nIdentityFile ~/.ssh/second\n", 22, {}, {}, "/home/ops/.ssh/first"},
      {"Host a\nIdentityFile \"~/.ssh/q\"\n", 22, {}, {}, "/home/ops/.ssh/q"},
      {"Host a\nIdentityFile \"~/.ssh/keys/fw edge.pem\"\n", 22, {}, {}, "/home/ops/.ssh/keys/fw edge.pem"},
      {"Host a\nIdentityFile ~/a\\ b\n", 22, {}, {}, "/home/ops/a b"},
      {"Host a\nUser 'q u'\n", 22, "q u", {}, {}},
      {"Host a\nProxyJump bastion\nProxyJump none\n", 22, {}, "bastion", {}},
      {"Host a\nProxyJump ops@b1:2222,b2\n", 22, {}, "b2", {}},
      {"Host a\nMatch host x\nUser after-match\n", 22, {}, {}, {}},
      {"Host a\n# User commented\nUser x # a comment\n", 22, "x", {}, {}},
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
      // A key file switches the login method from agent to public key.
      EXPECT_EQ(got.auth_kind, ImportAuthKind::public_key_file);
    } else {
      EXPECT_FALSE(got.identity_file);
    }
  }
}

// What `ssh -G` makes of the file for `host`: its "key value" lines.
std::map<std::string, std::string> openssh_reading(const std::string& text, const std::string& host) {
  // Declared first so that the folder outlives the ssh run that reads the config in it.
  testing::TempDir dir;
  testing::write_file(dir / "config", text);
  // With -G ssh prints the settings it would use and does not connect. With -F it reads this file
  // in place of the user's and the system's config, so the machine's own settings stay out of the
  // comparison.
  const auto result = testing::run_program({"ssh", "-G", "-F", (dir / "config").string(), host}, {},
                                           std::chrono::seconds(60));
  // An ASSERT returns without a value and so cannot be used in a function that returns a map. A
  // failed run is recorded here, and whatever was printed is still parsed.
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
  std::map<std::string, std::string> out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    // emplace keeps the first value of a key that is printed more than once, and the split at the
    // first blank leaves later blanks in the value.
    if (space != std::string::npos) out.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return out;
}

// The importer reads a file as OpenSSH's client does, except where the
// import's own rules differ; each such case names the difference and shows
// that OpenSSH reads it otherwise.
TEST(SshConfig, ReadsAsOpenSshDoesBarTheNamedDifferences) {
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // Copied at once, because a later account lookup may overwrite the storage that getpwuid
  // returns. ssh -G names the local user where the config sets none, so this name fills that gap
  // on the importer's side.
  const std::string local_user = account->pw_name;
  // The port is text here, so it compares directly with what ssh prints.
  struct Reading {
    std::string user;  // the local user: none set
    std::string host;
    std::string port;
    std::string jump;  // empty: none
  };
  struct Case {
    std::string text;
    std::string host;
    const char* difference;  // nullptr: ours is OpenSSH's reading
    Reading ours;
    Reading openssh;  // only where they differ
  };
  const std::vector<Case> cases = {
      {"Host a\n  HostName 10.0.0.1\n  User u\n  Port 2200\n  ProxyJump j\n",
       "a",
       nullptr,
       {"u", "10.0.0.1", "2200", "j"},
       {}},
      {"Host web01 web01.lab\n  User w\n", "web01", nullptr, {"w", "web01", "22", ""}, {}},
      {"Host r1\n  User ops\nHost r2\n  User other\n", "r1", nullptr, {"ops", "r1", "22", ""}, {}},
      {"Host a\nMatch all\nUser m\n",
       "a",
       "Match is not evaluated: its block is skipped with a note, `Match all` included",
       {local_user, "a", "22", ""},
       {"m", "a", "22", ""}},
      {"Host a\nProxyJump bastion\nProxyJump none\n", "a", nullptr, {local_user, "a", "22", "bastion"}, {}},
      {"Host a\nUser one\nUser two\n",
       "a",
       "the last User line of a block wins; OpenSSH keeps the first",
       {"two", "a", "22", ""},
       {"one", "a", "22", ""}},
      {"Host a\nPort 2222\nPort 2200\n",
       "a",
       "the last Port line of a block wins; OpenSSH keeps the first",
       {local_user, "a", "2200", ""},
       {local_user, "a", "2222", ""}},
      {"Host *\n  User admin\nHost r1\n",
       "r1",
       "a wildcard-only Host block is a defaults block whose settings are not inherited",
       {local_user, "r1", "22", ""},
       {"admin", "r1", "22", ""}},
      {"Host r1\n  HostName 10.0.0.9\nHost *\n  User admin\n  Port 2200\n",
       "r1",
       "a wildcard-only Host block is a defaults block whose settings are not inherited",
       {local_user, "10.0.0.9", "22", ""},
       {"admin", "10.0.0.9", "2200", ""}},
      {"User everyone\nHost r1\n",
       "r1",
       "settings before the first Host line apply to nothing",
       {local_user, "r1", "22", ""},
       {"everyone", "r1", "22", ""}},
      {"Host a\nMatch host x\nUser after-match\n", "a", nullptr, {local_user, "a", "22", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = read(c.text);
    ASSERT_FALSE(p.connections.empty());
    const auto& got = p.connections[0];
    ASSERT_EQ(got.name, c.host);
    const Reading ours{got.username.value_or(local_user), got.host, std::to_string(got.port),
                       got.jump_host.value_or("")};
    auto g = openssh_reading(c.text, c.host);
    // The map is not const because indexing adds a missing key with an empty value. No proxyjump
    // line means no jump host, which the table also writes as empty text.
    const Reading openssh{g["user"], g["hostname"], g["port"], g.contains("proxyjump") ? g["proxyjump"] : ""};
    const auto same = [](const Reading& a, const Reading& b) {
      return std::tie(a.user, a.host, a.port, a.jump) == std::tie(b.user, b.host, b.port, b.jump);
    };
    const auto show = [](const Reading& r) { return r.user + "@" + r.host + ":" + r.port + " via '" + r.jump + "'"; };
    // The importer's reading is first held to the table, so a case cannot pass just because both
    // sides changed in the same way.
    EXPECT_TRUE(same(ours, c.ours)) << show(ours);
    if (c.difference == nullptr) {
      EXPECT_TRUE(same(ours, openssh)) << "ours " << show(ours) << ", OpenSSH's " << show(openssh);
    } else {
      SCOPED_TRACE(c.difference);
      // A named difference is checked from both ends: OpenSSH must read the file as the table
      // says, and that must differ from the importer's reading. If the two ever come to agree, the
      // entry fails and has to be moved to the cases without a difference.
      EXPECT_TRUE(same(openssh, c.openssh)) << show(openssh);
      EXPECT_FALSE(same(ours, openssh)) << show(ours);
    }
  }
}

// Every host, as `ssh -G` reads the same file: host, user, port, key and the
// last hop of its jump chain.
TEST(SshConfig, ReadsEachHostAsSshDoes) {
  testing::TempDir dir;
  const auto file = dir / "config";
  testing::write_file(file,
                      "Host fw-edge\n"
                      "  HostName \"10.0.0.1\"\n"
                      "  User \"net ops\"\n"
                      "  IdentityFile \"~/.ssh/keys/fw edge.pem\"\n"
                      "  ProxyJump bastion,core-jump\n"
                      "  KexAlgorithms +diffie-hellman-group14-sha1\n"
                      "  HostKeyAlgorithms +ssh-rsa\n"
                      "Host core-jump\n"
                      "  HostName=10.0.0.2\n"
                      "  Port = 2222\n"
                      "  IdentityFile ~/.ssh/id\\ ed25519 # the lab key\n"
                      "Match host 10.0.0.*\n"
                      "  User matched\n"
                      "Host bastion\n"
                      "  HostName bastion.lab\n"
                      "  User 'jump'\n");
  const auto p = read(testing::read_file(file));
  // The file's three hosts, and the copy of core-jump that fw-edge's chain goes through.
  ASSERT_EQ(p.connections.size(), 4u);
  // The fourth connection is left out because its name was made up by the importer, and ssh would
  // find no Host block for it.
  for (const auto& c : std::span(p.connections).first(3)) {
    SCOPED_TRACE(c.name);
    const auto ssh = testing::run_program({"ssh", "-G", "-F", file.string(), c.name});
    ASSERT_EQ(ssh.exit_code, 0) << ssh.err;
    std::map<std::string, std::string> said;
    for (std::string_view line : detail_lines(ssh.out)) {
      const auto blank = line.find(' ');
      if (blank != std::string_view::npos) said.emplace(line.substr(0, blank), line.substr(blank + 1));
    }
    EXPECT_EQ(c.host, said["hostname"]);
    EXPECT_EQ(std::to_string(c.port), said["port"]);
    // Compared just where the importer has a user. It has none for core-jump, while ssh takes one
    // from the Match block that the importer skips.
    if (c.username) {
      EXPECT_EQ(*c.username, said["user"]);
    }
    if (c.identity_file) {
      // ssh's path goes through the same home expansion, so a tilde in its output does not count
      // as a difference.
      EXPECT_EQ(*c.identity_file, expand_home(said["identityfile"]));
    }
    // Presence alone is compared, since ssh prints the whole chain and the importer holds one hop.
    // The name of that hop is checked below.
    EXPECT_EQ(c.jump_host.has_value(), said.contains("proxyjump"));
  }
  // The chain is fw-edge's: core-jump itself stays direct, as `ssh core-jump`
  // reaches it, and fw-edge goes through a copy of it that goes through bastion.
  EXPECT_EQ(p.connections[0].jump_host, "core-jump-via-bastion");
  EXPECT_FALSE(p.connections[1].jump_host);
  EXPECT_FALSE(p.connections[2].jump_host);
  // The copy has to equal core-jump in everything but its name and jump host, so address, port and
  // key file carry over to it.
  ImportedConnection copy = p.connections[1];
  copy.name = "core-jump-via-bastion";
  copy.jump_host = "bastion";
  EXPECT_EQ(p.connections[3], copy);
  // The order is fixed: settings left out of a block, then the skipped Match block, then the copy
  // made for the chain.
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{"'fw-edge': not imported: KexAlgorithms, HostKeyAlgorithms",
                                      "skipped `Match host 10.0.0.*` block (its conditions are not evaluated): User",
                                      "'fw-edge': ProxyJump bastion,core-jump \u2014 added core-jump-via-bastion for "
                                      "this chain, so that the hosts it passes keep their own way in"}));
}

// However many Host lines name more than one host, one warning names the
// names left out, a score of them and then their count.
TEST(SshConfig, OtherNamesOfHostLinesAreNamedInOneWarning) {
  std::string text;
  // Line i names edge-rtr(2i-1) and edge-rtr(2i), so the left-out names are the 25 even numbers
  // from 2 to 50.
  for (int i = 1; i <= 25; ++i)
    text += "Host edge-rtr" + std::to_string(2 * i - 1) + " edge-rtr" + std::to_string(2 * i) + "\n";
  const auto p = read(text);
  ASSERT_EQ(p.connections.size(), 25u);
  ASSERT_EQ(p.warnings.size(), 1u);
  const auto& w = p.warnings[0];
  EXPECT_TRUE(
      w.starts_with("only the first name of each `Host` line is imported; add the others as devices of their "
                    "own where they are other hosts: edge-rtr2 (beside edge-rtr1), edge-rtr4 (beside "
                    "edge-rtr3), "))
      << w;
  // Twenty names are listed, the last being 2 x 20 = 40, and the other five are given as a count.
  EXPECT_TRUE(w.ends_with(", edge-rtr40 (beside edge-rtr39), \u2026 5 more")) << w;
}

TEST(SshConfig, JumpChainsBelongToTheirHost) {
  // Gives each connection's jump host by name, with empty text for a direct one. A repeated name
  // would overwrite the earlier entry, so it suits imports whose names differ.
  const auto jump_of = [](const ParsedImport& p) {
    std::map<std::string, std::string> out;
    for (const auto& c : p.connections) out[c.name] = c.jump_host.value_or("");
    return out;
  };
  // A hop that already goes through the hop before it is used as it is; two
  // chains through the same hops share one copy.
  const auto shared = read(
      "Host x\n ProxyJump a,b,c\nHost y\n ProxyJump a,b\nHost z\n ProxyJump b,c\n"
      "Host a\nHost b\n ProxyJump a\nHost c\n");
  // For x, b already goes through a and is used as it is, but c is direct, so c-via-b is added
  // with b as its jump host. z asks for b,c and gets the same copy. y ends at b and needs no copy.
  EXPECT_EQ(jump_of(shared),
            (std::map<std::string, std::string>{
                {"x", "c-via-b"}, {"y", "b"}, {"z", "c-via-b"}, {"a", ""}, {"b", "a"}, {"c", ""}, {"c-via-b", "b"}}));
  // One warning for two users of the copy: it is reported for x, the host that first needed it.
  EXPECT_EQ(shared.warnings, (std::vector<std::string>{"'x': ProxyJump a,b,c \u2014 added c-via-b for this chain, so "
                                                       "that the hosts it passes keep their own way in"}));
  // A hop with another jump host of its own keeps it; a hop that is no Host
  // of the file ends the chain, and is named.
  const auto lost = read("Host t\n ProxyJump far,near\nHost near\n ProxyJump other\nHost u\n ProxyJump x,y\n");
  // near keeps its own way through "other", so t gets a copy that goes through far. far is no Host
  // of the file either, but as the first hop it needs no settings changed and is simply named. For
  // u the last hop y has no block to copy, so u goes straight to y and x is dropped.
  EXPECT_EQ(jump_of(lost), (std::map<std::string, std::string>{
                               {"t", "near-via-far"}, {"near", "other"}, {"u", "y"}, {"near-via-far", "far"}}));
  EXPECT_EQ(lost.warnings,
            (std::vector<std::string>{"'t': ProxyJump far,near \u2014 added near-via-far for this chain, so that the "
                                      "hosts it passes keep their own way in",
                                      "'u': ProxyJump x,y \u2014 `y` is no Host of this file, so the hops before it "
                                      "are not imported"}));
}

TEST(SshConfig, LineEndsEmptyFilesAndDuplicates) {
  const std::string lf = "Host a\n  HostName 10.0.0.1\n  User u\nHost b\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Connections are compared field by field, so a carriage return left on the end of a name, host
  // or user would show up here.
  EXPECT_EQ(read(lf).connections, read(crlf).connections);
  // An empty file or one with nothing but comments is a successful import of nothing, not an
  // error.
  for (std::string_view empty : {"", "# only a comment\n\n   \n"}) {
    const auto p = read(empty);
    EXPECT_TRUE(p.connections.empty());
    EXPECT_TRUE(p.warnings.empty());
  }
  // Two blocks with the same name are both kept; the parser does not merge them.
  EXPECT_EQ(read("Host x\nHost x\n").connections.size(), 2u);
}

TEST(SshConfig, ProxyCommandIsAWarningAndNeverRun) {
  testing::TempDir dir;
  const auto marker = dir / "ran";
  // The command would create the marker file if it were run, which makes a run visible afterwards.
  // The second host uses "none", which means no command and so must not add a warning.
  const std::string text = "Host gw\n  ProxyCommand touch " + marker.string() + "\nHost plain\n  ProxyCommand none\n";
  const auto p = read(text);
  ASSERT_EQ(p.connections.size(), 2u);
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0],
            "'gw' reaches its host through a ProxyCommand, which is not imported and never run; set its jump host "
            "by hand if it needs one");
  // Checked after parsing, when a command that had been started and finished would have left the
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SshConfig, EmptyHostNameSkipsTheBlock) {
  // A HostName line with no value leaves the host empty and does not fall back to the block's
  // name, as a block without that line does. The block is then dropped with a warning.
  const auto p = read("Host a\nHostName\n");
  EXPECT_TRUE(p.connections.empty());
  EXPECT_EQ(p.warnings, std::vector<std::string>{"skipped 'a': no host"});
}

}  // namespace
}  // namespace velmora::importers
