#include "velmora/inventory/known_hosts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "file_test_support.hpp"
#include "toml_test_support.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;

const HostEntry k_r1{"10.0.0.1", 22, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU", "ssh-ed25519",
                     "2024-05-01T10:00:00Z"};
const HostEntry k_r2{"r2.lab", 2222, "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s", "ecdsa-sha2-nistp256",
                     "2024-05-02T11:30:00.5Z"};

constexpr std::string_view k_entry =
    "host = \"10.0.0.1\"\nport = 22\nfingerprint = \"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\"\n"
    "algorithm = \"ssh-ed25519\"\nfirst_seen = \"2024-05-01T10:00:00Z\"\n";

TEST(KnownHostsToml, Reads) {
  const std::string r1_array =
      "[\"10.0.0.1\", 22, \"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\", \"ssh-ed25519\", "
      "\"2024-05-01T10:00:00Z\"]";
  const struct {
    std::string text;
    KnownHostsFile want;
  } cases[] = {
      {"# comments only\n", {1, {}}},
      {"version = 1\n", {1, {}}},
      {"version = 7\n", {7, {}}},
      {"version = 4294967295\n", {4294967295u, {}}},
      {"[[host]]\n" + std::string(k_entry), {1, {k_r1}}},
      {"version = 1\nextra = { anything = 1e400 }\n[[host]]\n" + std::string(k_entry) + "comment = \"mine\"\nzz = [1]\n",
       {1, {k_r1}}},
      {"host = [" + r1_array + ", " + r1_array + "]\n", {1, {k_r1, k_r1}}},
      {"host = [" + r1_array.substr(0, r1_array.size() - 1) + ", \"more\"]]\n", {1, {k_r1}}},
      {"host = [{ host = \"10.0.0.1\", port = 22, fingerprint = \"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\", "
       "algorithm = \"ssh-ed25519\", first_seen = \"2024-05-01T10:00:00Z\" }]\n",
       {1, {k_r1}}},
      {"[[host]]\nhost = \"h\"\nport = 65535\nfingerprint = \"f\"\nalgorithm = \"a\"\nfirst_seen = \"t\"\n",
       {1, {{"h", 65535, "f", "a", "t"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_known_hosts_toml(c.text);
    ASSERT_TRUE(r) << r.error().text_form();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(KnownHostsToml, Faults) {
  const auto entry_without = [](std::string_view key) {
    std::string out = "[[host]]\n";
    std::string_view rest = k_entry;
    while (!rest.empty()) {
      const auto eol = rest.find('\n');
      const std::string_view line = rest.substr(0, eol + 1);
      if (!line.starts_with(std::string(key) + " =")) out += line;
      rest.remove_prefix(eol + 1);
    }
    return out;
  };
  const testing::TextFault cases[] = {
      {"version = -1\n", {"invalid value: integer `-1`, expected u32", "-1", {"version"}}},
      {"version = 4294967296\n", {"invalid value: integer `4294967296`, expected u32", "4294967296", {"version"}}},
      {"version = \"1\"\n", {"invalid type: string, expected u32", "\"1\"", {"version"}}},
      {"version = 1.0\n", {"invalid type: floating point `1.0`, expected u32", "1.0", {"version"}}},
      {"host = \"x\"\n", {"invalid type: string, expected a sequence", "\"x\"", {"host"}}},
      {"[host]\nhost = \"x\"\n", {"invalid type: map, expected a sequence", "[host]", {"host"}}},
      {"host = [\"x\"]\n", {"invalid type: string, expected struct HostEntry", "\"x\"", {"host"}}},
      {"host = [1979-05-27]\n", {"missing field `host`", "1979-05-27", {"host"}}},
      {"host = [[\"h\", 22, \"f\", \"a\"]]\n",
       {"invalid length 4, expected struct HostEntry with 5 elements", "[\"h\", 22, \"f\", \"a\"]", {"host"}}},
      {"host = [[\"h\", \"22\"]]\n", {"invalid type: string, expected u16", "\"22\"", {"host"}}},
      {entry_without("first_seen"), {"missing field `first_seen`", "[[host]]", {"host"}}},
      {"[[host]]\nfingerprint = \"f\"\nalgorithm = \"a\"\nfirst_seen = \"t\"\n",
       {"missing field `host`", "[[host]]", {"host"}}},
      {entry_without("port") + "port = 65536\n",
       {"invalid value: integer `65536`, expected u16", "65536", {"host", "port"}}},
      {entry_without("port") + "port = -1\n", {"invalid value: integer `-1`, expected u16", "-1", {"host", "port"}}},
      {entry_without("port") + "port = \"22\"\n", {"invalid type: string, expected u16", "\"22\"", {"host", "port"}}},
      {entry_without("first_seen") + "first_seen = 2024-05-01T10:00:00Z\n",
       {"invalid type: map, expected a string", "2024-05-01T10:00:00Z", {"host", "first_seen"}}},
      {entry_without("algorithm") + "algorithm = 1\n",
       {"invalid type: integer `1`, expected a string", "1", {"host", "algorithm"}}},
  };
  testing::check_text_faults(cases, [](const std::string& text) {
    auto r = parse_known_hosts_toml(text);
    if (!r) {
      EXPECT_EQ(r.error().text, text);
      EXPECT_TRUE(r.error().text_form().starts_with("TOML parse error at line ")) << r.error().text_form();
    }
    return r;
  });
}

using testing::TempDir;
using testing::tomllib_reads;

TEST(KnownHostsToml, WritesFixedLayoutThatReadsBack) {
  const HostEntry odd{"we\"ird\\host\n[[host]]\tname\xC3\xA9", 0, "SHA256:x", "ssh-rsa", "1970-01-01T00:00:00Z"};
  // The file's version is what the program writes, whatever was read.
  const KnownHostsFile file{7, {k_r1, k_r2, odd}};
  const std::string text = encode_known_hosts_toml(file);

  const std::string blocks =
      "version = 1\n"
      "\n[[host]]\nhost = \"10.0.0.1\"\nport = 22\nfingerprint = \"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\"\n"
      "algorithm = \"ssh-ed25519\"\nfirst_seen = \"2024-05-01T10:00:00Z\"\n"
      "\n[[host]]\nhost = \"r2.lab\"\nport = 2222\nfingerprint = \"SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s\"\n"
      "algorithm = \"ecdsa-sha2-nistp256\"\nfirst_seen = \"2024-05-02T11:30:00.5Z\"\n"
      "\n[[host]]\nhost = \"we\\\"ird\\\\host\\n[[host]]\\tname\xC3\xA9\"\nport = 0\nfingerprint = \"SHA256:x\"\n"
      "algorithm = \"ssh-rsa\"\nfirst_seen = \"1970-01-01T00:00:00Z\"\n";
  ASSERT_TRUE(text.ends_with(blocks)) << text;
  const std::string head = text.substr(0, text.size() - blocks.size());
  ASSERT_FALSE(head.empty());
  std::string_view rest = head;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    ASSERT_NE(eol, std::string_view::npos);
    const std::string_view line = rest.substr(0, eol);
    EXPECT_TRUE(line.empty() || line.starts_with("#")) << line;
    rest.remove_prefix(eol + 1);
  }

  auto again = parse_known_hosts_toml(text);
  ASSERT_TRUE(again) << again.error().text_form();
  KnownHostsFile want = file;
  want.version = 1;
  EXPECT_EQ(*again, want);

  TempDir dir;
  const auto path = dir.path() / "known_hosts.toml";
  std::ofstream(path, std::ios::binary) << text;
  auto seen = tomllib_reads(path);
  ASSERT_TRUE(seen);
  nlohmann::json expected = {{"version", 1}, {"host", nlohmann::json::array()}};
  for (const HostEntry& e : want.host) {
    expected["host"].push_back({{"host", e.host},
                                {"port", e.port},
                                {"fingerprint", e.fingerprint},
                                {"algorithm", e.algorithm},
                                {"first_seen", e.first_seen}});
  }
  EXPECT_EQ(*seen, expected);

  // No hosts: the version alone.
  const std::string empty = encode_known_hosts_toml(KnownHostsFile{});
  EXPECT_TRUE(empty.ends_with("\nversion = 1\n"));
  EXPECT_EQ(parse_known_hosts_toml(empty), KnownHostsFile{});
}

}  // namespace
}  // namespace velmora::inventory
