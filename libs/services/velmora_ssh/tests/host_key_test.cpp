#include "velmora/ssh/host_key.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::ssh {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "velmora-hostkey-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

Digest digest_of(std::uint8_t fill) {
  Digest d{};
  d.fill(fill);
  return d;
}

TEST(Fingerprint, FormatAndParse) {
  const auto d = digest_of(0xab);
  const auto text = format_fingerprint(d);
  EXPECT_EQ(text.size(), 7u + 43u);
  EXPECT_EQ(parse_pinned_fingerprint(text), std::optional(d));
  const std::string body = text.substr(7);
  for (const std::string& bad :
       {body, "SHA512:" + body, "SHA256:" + body.substr(1), "SHA256:!" + body.substr(1), std::string("SHA256:")}) {
    EXPECT_FALSE(parse_pinned_fingerprint(bad).has_value()) << bad;
  }
  EXPECT_TRUE(digests_equal(d, digest_of(0xab)));
  auto last = d;
  last[31] ^= 1;
  EXPECT_FALSE(digests_equal(d, last));
}

TEST_F(HostKeyTest, FirstPinCreatesTheFileWithItsHeader) {
  const auto path = dir / "nested" / "known_hosts.toml";
  auto store = KnownHostsStore::load(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE((*store)->snapshot().host.empty());
  ASSERT_TRUE((*store)->pin_new_host_key("r1", 22, digest_of(1), "ssh-ed25519").has_value());
  ASSERT_TRUE((*store)->pin_new_host_key("r1", 830, digest_of(2), "ssh-rsa").has_value());
  ASSERT_TRUE((*store)->pin_new_host_key("R1", 22, digest_of(3), "ssh-rsa").has_value());
  const auto text = read_file(path);
  ASSERT_GE(text.size(), 524u);
  EXPECT_TRUE(text.starts_with("# Velmora known_hosts pinned fingerprints.\n#\n"));
  EXPECT_EQ(text.substr(522, 2), "\n\n");
  EXPECT_EQ(text.substr(524, 12), "version = 1\n");
  const auto host_at = text.find("host = \"r1\"");
  const auto port_at = text.find("port = 22", host_at);
  const auto fp_at = text.find("fingerprint = \"" + format_fingerprint(digest_of(1)) + "\"", port_at);
  const auto alg_at = text.find("algorithm = \"ssh-ed25519\"", fp_at);
  const auto seen_at = text.find("first_seen = \"", alg_at);
  EXPECT_NE(seen_at, std::string::npos) << text;

  auto reloaded = KnownHostsStore::load(path);
  ASSERT_TRUE(reloaded.has_value());
  const auto pins = (*reloaded)->snapshot();
  EXPECT_EQ(pins.version, 1u);
  ASSERT_EQ(pins.host.size(), 3u);
  EXPECT_EQ(pins.host, (*store)->snapshot().host);
  EXPECT_EQ((*reloaded)->lookup("R1", 22)->fingerprint, format_fingerprint(digest_of(3)));
  EXPECT_TRUE(pins.host[0].first_seen.ends_with("Z"));
}

TEST_F(HostKeyTest, AlreadyPinnedAndReplace) {
  const auto path = dir / "known_hosts.toml";
  auto store = *KnownHostsStore::load(path);
  EXPECT_EQ(store->changes(), 0u);
  ASSERT_TRUE(store->pin_new_host_key("a", 22, digest_of(1), "ssh-ed25519").has_value());
  ASSERT_TRUE(store->pin_new_host_key("b", 22, digest_of(2), "ssh-ed25519").has_value());
  EXPECT_EQ(store->changes(), 2u);
  const auto before = read_file(path);
  auto again = store->pin_new_host_key("a", 22, digest_of(9), "ssh-rsa");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(display(again.error()), "known_hosts already contains an entry for a:22");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(store->changes(), 2u) << "a pin refused changes nothing";

  ASSERT_TRUE(store->replace_host_key("a", 22, digest_of(7), "ssh-rsa").has_value());
  ASSERT_TRUE(store->replace_host_key("c", 2222, digest_of(8), "ssh-rsa").has_value());
  EXPECT_EQ(store->changes(), 4u);
  const auto pins = (*KnownHostsStore::load(path))->snapshot();
  ASSERT_EQ(pins.host.size(), 3u);
  EXPECT_EQ(pins.host[0].host, "a");
  EXPECT_EQ(pins.host[0].fingerprint, format_fingerprint(digest_of(7)));
  EXPECT_EQ(pins.host[2].host, "c");
}

TEST_F(HostKeyTest, LoadAndWriteFailures) {
  {
    std::ofstream(dir / "bad.toml") << "version = = 1\n";
    auto bad = KnownHostsStore::load(dir / "bad.toml");
    ASSERT_FALSE(bad.has_value());
    const auto* io = std::get_if<KnownHostsIo>(&bad.error());
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(io->message.starts_with("parse: ")) << io->message;
  }
  {
    fs::create_directories(dir / "folder.toml");
    auto folder = KnownHostsStore::load(dir / "folder.toml");
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(std::get<KnownHostsIo>(folder.error()).message.starts_with("io: "));
  }
  {
    auto store = *KnownHostsStore::load("");
    auto written = store->pin_new_host_key("a", 22, digest_of(1), "ssh-ed25519");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(display(written.error()), "known_hosts I/O at : path has no parent directory");
    EXPECT_EQ(store->changes(), 0u) << "a pin that was not written is not counted";
  }
}

TEST_F(HostKeyTest, PathFromEnvironment) {
  ::setenv("VELMORA_KNOWN_HOSTS", "/some/where/pins.toml", 1);
  const auto from_env = known_hosts_path();
  ASSERT_TRUE(from_env.has_value());
  EXPECT_EQ(*from_env, fs::path("/some/where/pins.toml"));
  ::setenv("VELMORA_KNOWN_HOSTS", "\xff", 1);
  const auto fallback = known_hosts_path();
  ::unsetenv("VELMORA_KNOWN_HOSTS");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->filename(), "known_hosts.toml");
}

TEST_F(HostKeyTest, DecisionAboutTheServerKey) {
  auto store = *KnownHostsStore::load(dir / "k.toml");
  ASSERT_TRUE(store->pin_new_host_key("r1", 22, digest_of(1), "ssh-ed25519").has_value());
  struct Case {
    std::string host;
    Digest offered;
    HostKeyAnswer answer;
    std::optional<std::string> error;
    bool pending;
    bool replaces;
  };
  const std::string path = (dir / "k.toml").string();
  const Case cases[] = {
      {"r1", digest_of(1), {true, false}, std::nullopt, false, false},
      {"r2", digest_of(2), {true, true}, std::nullopt, true, false},
      {"r1", digest_of(2), {true, true}, std::nullopt, true, true},
      {"r2", digest_of(2), {true, false}, "user declined to trust the host key for r2:22", false, false},
      {"r1",
       digest_of(2),
       {true, false},
       display(HostKeyChanged{"r1", 22, format_fingerprint(digest_of(1)), format_fingerprint(digest_of(2)), path}),
       false,
       false},
      {"r2",
       digest_of(2),
       {false, std::nullopt},
       "ssh error: host-key confirm channel closed before request was delivered",
       false,
       false},
      {"r2", digest_of(2), {true, std::nullopt}, "ssh error: host-key responder dropped without answering", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + format_fingerprint(c.offered));
    std::optional<PendingPin> pending;
    int asked = 0;
    const auto error = check_server_key(
        *store,
        [&](const HostKeyPrompt&) {
          ++asked;
          return c.answer;
        },
        c.host, 22, c.offered, "ssh-ed25519", pending);
    EXPECT_EQ(error ? std::optional(display(*error)) : std::nullopt, c.error);
    EXPECT_EQ(pending.has_value(), c.pending);
    if (pending) {
      EXPECT_EQ(pending->replaces, c.replaces);
    }
    EXPECT_EQ(asked, c.host == "r1" && c.offered == digest_of(1) ? 0 : 1);
  }
  EXPECT_EQ(store->snapshot().host.size(), 1u) << "the decision itself writes nothing";
}

}  // namespace
}  // namespace velmora::ssh
