#include "velmora/inventory/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_test_support.hpp"

namespace velmora::inventory {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::string_view k_profile =
    "[auth.lab]\nusername = \"ops\"\nsecret = { backend = \"keyring\", key = \"lab\" }\n";

std::string device(std::string_view id, std::string_view extra = "") {
  return "[[device]]\nid = \"" + std::string(id) + "\"\nhost = \"10.0.0.1\"\nvendor = \"junos\"\nauth = \"lab\"\n" +
         std::string(extra);
}

std::string with_profile(const std::string& body) { return std::string(k_profile) + body; }

std::string chain(int jump_hosts) {
  std::string out;
  for (int i = 0; i <= jump_hosts; ++i) {
    std::string id(1, static_cast<char>('a' + i));
    std::string via = i < jump_hosts ? "jump_via = \"" + std::string(1, static_cast<char>('a' + i + 1)) + "\"\n" : "";
    out += device(id, via);
  }
  return with_profile(out);
}

std::string session(std::string_view body) { return with_profile("[[api_session]]\n" + std::string(body)); }

constexpr std::string_view k_hint =
    "\n\nThis usually means the config was saved by a newer version of Velmora than the one you are running. "
    "Upgrade Velmora to the latest version to open it.";

TEST(InventoryValidation, HintHasItsFixedLength) { EXPECT_EQ(k_hint.size(), 151u); }

TEST(InventoryValidation, AcceptsValidDocuments) {
  const std::vector<std::string> texts = {
      "",
      with_profile(device("r1") + device("r2", "jump_via = \"r1\"\n")),
      chain(4),
      session(
          "id = \"s1\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nsecret = { backend = \"env\", var = \"K\" }\n"),
      session(
          "id = \"s1\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"generic\"\nbase_url = \"https://x\"\nauth = { scheme = \"none\" }\n"),
      // A secret reference written as a table is fine.
      with_profile(device("r1", "# password = { backend = \"env\" }\n")),
      // The key scan looks at string values only.
      "groups = []\n[auth.lab]\nusername = \"u\"\nsecret = { backend = \"ssh_agent\", token = 5 }\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto r = validate_inventory_document(text, "inv.toml");
    EXPECT_TRUE(r.has_value()) << (r ? "" : format_inventory_error(r.error()));
  }
  auto r = validate_inventory_document(with_profile(device("r1") + device("r2")), "inv.toml");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->device.size(), 2u);
  EXPECT_EQ(r->device[1].id, "r2");
}

struct Refusal {
  std::string name;
  std::string text;
  std::string message;
};

TEST(InventoryValidation, RefusesWithFixedTexts) {
  const std::string inline_tail = ". Move secrets to a backend; see velmora.toml.example.";
  const std::vector<Refusal> cases = {
      {"password on line 3", "[auth.lab]\nusername = \"u\"\npassword = \"hunter2\"\n",
       "inline secret-shaped value at inv.toml:3: matched pattern 'password = \"...\"'" + inline_tail},
      {"commented single-quoted token", "# token = 'abc'\n",
       "inline secret-shaped value at inv.toml:1: matched pattern 'token = \"...\"'" + inline_tail},
      {"passphrase in an inline table", "x = { a = 1, Passphrase = \"p\" }\n",
       "inline secret-shaped value at inv.toml:1: matched pattern 'passphrase = \"...\"'" + inline_tail},
      {"private_key", "\r\n  private_key='k'\r\n",
       "inline secret-shaped value at inv.toml:2: matched pattern 'private_key = \"...\"'" + inline_tail},
      {"api_key after brace", "s = {api_key = \"k\"}\n",
       "inline secret-shaped value at inv.toml:1: matched pattern 'api_key = \"...\"'" + inline_tail},
      {"secret string", "\n\nsecret = \"k\"",
       "inline secret-shaped value at inv.toml:3: matched pattern 'secret = \"...\"'" + inline_tail},
      {"PEM header", "note = \"\"\"\n-----BEGIN OPENSSH PRIVATE KEY-----\n\"\"\"\n",
       "inline secret-shaped value at inv.toml:2: matched pattern 'PEM private key block'" + inline_tail},
      {"PKCS#8 PEM header", "note = \"\"\"\n-----BEGIN PRIVATE KEY-----\n\"\"\"\n",
       "inline secret-shaped value at inv.toml:2: matched pattern 'PEM private key block'" + inline_tail},
      {"secret line before syntax error", "[[[\npassword = 'x'\n",
       "inline secret-shaped value at inv.toml:2: matched pattern 'password = \"...\"'" + inline_tail},
      {"quoted key found by the key scan", "[auth.lab]\n\"Token\" = \"x\"\n",
       "inline secret-shaped value at inv.toml:0: matched pattern 'Token = \"...\"'" + inline_tail},
      {"key scan inside an array of tables", "[[device]]\n'api_KEY' = \"x\"\n",
       "inline secret-shaped value at inv.toml:0: matched pattern 'api_KEY = \"...\"'" + inline_tail},
      {"unknown device key", with_profile(device("r1", "colour = \"red\"\n")),
       "TOML parse error at inv.toml:9: unknown field `colour`, expected one of `id`, `host`, `port`, `vendor`, "
       "`group`, `color`, `tags`, `auth`, `syntax_highlighting`, `quick_copy_paste`, `font_family`, `font_size`, "
       "`bold_color`, `allow_weak_crypto`, `netbox_id`, `jump_via`, `forward_agent`" +
           std::string(k_hint)},
      {"empty id", with_profile("[[device]]\nid = \"\"\nhost = \"10.0.0.1\"\nvendor = \"x\"\nauth = \"lab\"\n"),
       "invalid device definition: device with host '10.0.0.1' has an empty id"},
      {"empty host", with_profile("[[device]]\nid = \"r1\"\nhost = \"\"\nvendor = \"x\"\nauth = \"lab\"\n"),
       "invalid device definition: device 'r1' has an empty host"},
      {"port 0", with_profile(device("r1", "port = 0\n")),
       "invalid device definition: device 'r1' has port 0 (must be 1-65535)"},
      {"unknown profile",
       with_profile(device("r1", "") + "[[device]]\nid = \"r2\"\nhost = \"h\"\nvendor = \"x\"\nauth = \"Lab\"\n"),
       "device 'r2' references unknown auth profile 'Lab'"},
      {"no profiles at all", device("r1"), "device 'r1' references unknown auth profile 'lab'"},
      {"duplicate id with lines", with_profile(device("r1") + device("r2") + device("r1")),
       "duplicate device id 'r1' (first at line 5, again at line 15)"},
      {"duplicate id in single quotes",
       with_profile(device("r1") + "[[device]]\n  id='r1'\nhost = \"h\"\nvendor = \"x\"\nauth = \"lab\"\n"),
       "duplicate device id 'r1' (first at line 5, again at line 10)"},
      {"duplicate id not on an id line",
       "device = [{id = \"r1\", host = \"h\", vendor = \"x\", auth = \"lab\"}, "
       "{id = \"r1\", host = \"h\", vendor = \"x\", auth = \"lab\"}]\n" +
           std::string(k_profile),
       "duplicate device id 'r1' (first at line 0, again at line 0)"},
      {"unknown jump host", with_profile(device("r1", "jump_via = \"nope\"\n")),
       "device 'r1' references unknown jump host 'nope'"},
      {"five jump hosts", chain(5),
       "jump-host chain starting at device 'a' exceeds the maximum depth of 4: a -> b -> c -> d -> e -> f"},
      {"cycle of two", with_profile(device("a", "jump_via = \"b\"\n") + device("b", "jump_via = \"a\"\n")),
       "jump-host cycle: a -> b -> a"},
      {"self jump", with_profile(device("a", "jump_via = \"a\"\n")), "jump-host cycle: a -> a"},
      {"session without id",
       session("id = \"\"\nname = \"S\"\nvendor = \"x\"\nkind = \"site_manager\"\nauth = { scheme = \"none\" }\n"),
       "invalid api session definition: api session with name 'S' has an empty id"},
      {"network_local without host",
       session(
           "id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"network_local\"\nhost = \" \"\nauth = { scheme = \"none\" }\n"),
       "invalid api session definition: api session 's' (network_local) needs a non-empty host"},
      {"connector_proxy without console",
       session("id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"connector_proxy\"\nauth = { scheme = \"none\" }\n"),
       "invalid api session definition: api session 's' (connector_proxy) needs a non-empty console_id"},
      {"scheme without secret", session("id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"site_manager\"\n"),
       "invalid api session definition: api session 's' auth scheme needs a secret, but none is set"},
      {"generic with blank base_url",
       session(
           "id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"generic\"\nbase_url = \"  \"\nauth = { scheme = \"none\" }\n"),
       "invalid api session definition: api session 's' is generic but has no base_url"},
      {"sign-only secret",
       session(
           "id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"site_manager\"\nauth = { scheme = \"none\" }\nsecret = { backend = \"ssh_agent\" }\n"),
       "invalid api session definition: api session 's' uses a sign-only key backend (ssh_agent/ssh_key); an API "
       "key needs a value backend (keyring, op, env, or encrypted_file)"},
      {"duplicate session id",
       session(
           "id = \"s\"\nname = \"S\"\nvendor = \"x\"\nkind = \"site_manager\"\nauth = { scheme = \"none\" }\n"
           "[[api_session]]\nid = \"s\"\nname = \"T\"\nvendor = \"x\"\nkind = \"site_manager\"\nauth = { scheme = \"none\" }\n"),
       "duplicate api session id 's'"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_inventory_document(c.text, "inv.toml");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_inventory_error(r.error()), c.message);
  }
}

TEST(InventoryValidation, PatternOrderDecidesWithinALine) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"x = { secret = 'a', password = 'b' }\n", "password"},   {"# token = 'x', api_key = \"y\"\n", "api_key"},
      {"# Secret = 'x', tokens = 'y', token = 'z'\n", "token"}, {"# passphrase = 'x', PASSWORD='y'\n", "password"},
      {"# sap_key = 'x', s = 'y', secret = 'z'\n", "secret"},
  };
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(text);
    const auto hit = find_secret_line(text);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, 1u);
    EXPECT_EQ(hit->label, std::string(key) + " = \"...\"");
  }
  EXPECT_FALSE(find_secret_line("x = { tokenizer = 'a', my_secret = 'b', apikey = 'c' }\n"));
}

TEST(InventoryValidation, EditedDocumentIsNamedInventory) {
  auto doc = toml::Document::parse(device("r1"));
  ASSERT_TRUE(doc);
  auto r = parse_inventory_text(*doc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unknown_auth_profile_error("r1", "lab"));
  auto secret = toml::Document::parse("# password = 'x'\n");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(format_inventory_error(parse_inventory_text(*secret).error())
                  .starts_with("inline secret-shaped value at <inventory>:1:"));
}

TEST(InventoryErrorText, ListsAndEmptyChains) {
  EXPECT_EQ(format_inventory_error(still_referenced_error("lab", {"r1", "r2"})),
            "auth profile 'lab' is still referenced by device(s): r1, r2");
  EXPECT_EQ(format_inventory_error(still_jump_host_error("r1", {})),
            "device 'r1' is still used as a jump host by device(s): ");
  EXPECT_EQ(format_inventory_error(chain_too_deep_error({})),
            "jump-host chain starting at device '?' exceeds the maximum depth of 4: ");
  EXPECT_EQ(format_inventory_error(invalid_group_path_error("a//b")), "invalid group path 'a//b': must be non-empty");
  EXPECT_EQ(format_inventory_error(io_error("/x", "Permission denied")), "io error reading /x: Permission denied");
}

TEST(InventoryLoad, FileLevelChecks) {
  TempDir dir;
  const auto missing = dir / "none.toml";
  EXPECT_EQ(load_inventory(missing).error(), not_found_error(missing.string()));

  // Padding in a comment: the text stays valid TOML at any size.
  const auto exact = dir / "exact.toml";
  std::string text = "#" + std::string(k_inventory_size_limit - 2, 'x') + "\n";
  write_file(exact, text);
  auto ok = load_inventory(exact);
  EXPECT_TRUE(ok) << format_inventory_error(ok.error());
  write_file(exact, text + "\n");
  EXPECT_EQ(format_inventory_error(load_inventory(exact).error()),
            "inventory file too large: 4194305 bytes (max 4194304)");

  const auto bad_utf8 = dir / "bad.toml";
  write_file(bad_utf8, "# 1234567\xff\n");
  EXPECT_EQ(load_inventory(bad_utf8).error(), parse_error(bad_utf8.string(), 0, "file is not valid UTF-8 (at byte 9)"));
  // A cut-off character counts from its first byte; the secret scan runs first.
  write_file(bad_utf8, "# 12345678\xc3");
  EXPECT_EQ(load_inventory(bad_utf8).error().second, "file is not valid UTF-8 (at byte 10)");
  write_file(bad_utf8, "\xff\npassword = 'x'\n");
  EXPECT_EQ(load_inventory(bad_utf8).error(), inline_secret_error(bad_utf8.string(), 2, "password = \"...\""));

  const auto good = dir / "inv.toml";
  write_file(good, with_profile(device("r1")));
  auto loaded = load_inventory(good);
  ASSERT_TRUE(loaded) << format_inventory_error(loaded.error());
  EXPECT_EQ(loaded->device.at(0).id, "r1");
}

TEST(InventoryLoad, SymlinkOnlyWithinItsFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "app");
  std::filesystem::create_directory(dir / "elsewhere");
  write_file(dir / "app" / "real.toml", with_profile(device("r1")));
  write_file(dir / "elsewhere" / "real.toml", with_profile(device("r2")));
  std::filesystem::create_symlink("real.toml", dir / "app" / "inside.toml");
  std::filesystem::create_symlink("../elsewhere/real.toml", dir / "app" / "outside.toml");

  auto inside = load_inventory(dir / "app" / "inside.toml");
  ASSERT_TRUE(inside) << format_inventory_error(inside.error());
  EXPECT_EQ(inside->device.at(0).id, "r1");

  const auto link = dir / "app" / "outside.toml";
  auto outside = load_inventory(link);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(),
            symlink_error(link.string(), std::filesystem::canonical(dir / "elsewhere" / "real.toml").string()));

  // The size cap holds for the file a link leads to.
  write_file(dir / "app" / "big.toml", "#" + std::string(k_inventory_size_limit, 'x') + "\n");
  std::filesystem::create_symlink("big.toml", dir / "app" / "big-link.toml");
  EXPECT_EQ(load_inventory(dir / "app" / "big-link.toml").error().kind, InventoryErrorKind::file_too_large);
}

}  // namespace
}  // namespace velmora::inventory
