#include "velmora/inventory/inventory_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory_test_support.hpp"
#include "toml_test_support.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;
using testing::k_device_keys;
using testing::k_file_keys;

std::vector<std::string> profile_names(const InventoryFile& f) {
  std::vector<std::string> out;
  for (const auto& [name, profile] : f.auth) out.push_back(name);
  return out;
}

TEST(InventoryFileToml, ReadsWhatIsThere) {
  for (const char* empty : {"", "# only a comment\n\n# and another\n", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(empty);
    auto f = testing::read_inventory(empty);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, InventoryFile{});
  }

  auto groups = testing::read_inventory("groups = [\"core\"]\n");
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->groups, std::vector<std::string>{"core"});
  EXPECT_TRUE(groups->device.empty() && groups->auth.empty() && groups->api_session.empty());

  // Profiles come out by name, devices, groups and sessions in file order.
  auto ordered = testing::read_inventory(
      "groups = [\"z\", \"a\"]\n"
      "[auth.zeta]\nusername = \"z\"\nsecret = [\"prompt\"]\n"
      "[auth.alpha]\nusername = \"a\"\nsecret = { backend = \"env\", var = \"A\" }\n"
      "[[device]]\nid = \"b\"\nhost = \"h\"\nvendor = \"linux\"\nauth = \"zeta\"\n"
      "[[device]]\nid = \"a\"\nhost = \"h\"\nvendor = \"linux\"\nauth = \"alpha\"\n"
      "[[api_session]]\nid = \"s2\"\nname = \"n\"\nvendor = \"unifi\"\nkind = \"generic\"\n"
      "[[api_session]]\nid = \"s1\"\nname = \"n\"\nvendor = \"unifi\"\nkind = \"generic\"\n");
  ASSERT_TRUE(ordered) << ordered.error().message;
  EXPECT_EQ(profile_names(*ordered), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(ordered->groups, (std::vector<std::string>{"z", "a"}));
  ASSERT_EQ(ordered->device.size(), 2u);
  EXPECT_EQ(ordered->device[0].id, "b");
  EXPECT_EQ(ordered->device[1].id, "a");
  ASSERT_EQ(ordered->api_session.size(), 2u);
  EXPECT_EQ(ordered->api_session[0].id, "s2");
  EXPECT_EQ(ordered->auth.at("alpha"), (AuthProfile{"a", SecretRef{secret_ref::Env{"A"}}}));

  // Every written form of one profile reads the same.
  const AuthProfile lab{"admin", SecretRef{secret_ref::Keyring{"core-admin"}}};
  for (const char* text : {
           "[auth.lab]\nusername = \"admin\"\nsecret = { backend = \"keyring\", key = \"core-admin\" }\n",
           "[auth.lab]\nusername = \"admin\"\n[auth.lab.secret]\nbackend = \"keyring\"\nkey = \"core-admin\"\n",
           "[auth.lab]\nusername = \"admin\"\nsecret.backend = \"keyring\"\nsecret.key = \"core-admin\"\n",
           "[auth]\nlab = [\"admin\", [\"keyring\", \"core-admin\"], \"ignored\"]\n",
           "auth = { lab = { username = \"admin\", secret = [\"keyring\", \"core-admin\"] } }\n",
           "device = []\napi_session = []\n[auth.lab]\nusername = \"admin\"\nsecret = [\"keyring\", \"core-admin\", ]\n",
       }) {
    SCOPED_TRACE(text);
    auto f = testing::read_inventory(text);
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_EQ(f->auth.size(), 1u);
    EXPECT_EQ(f->auth.at("lab"), lab);
  }
}

TEST(InventoryFileToml, Faults) {
  const std::string dev = "[[device]]\nid = \"r1\"\nhost = \"h\"\nvendor = \"junos\"\nauth = \"lab\"\n";
  const testing::TextFault cases[] = {
      {"devices = []\n", {std::string("unknown field `devices`, ") + k_file_keys, "devices"}},
      {"Device = []\n", {std::string("unknown field `Device`, ") + k_file_keys, "Device"}},
      {"zeta = 1\nalpha = 2\n", {std::string("unknown field `alpha`, ") + k_file_keys, "alpha"}},
      {"\"a.b\" = 1\n", {std::string("unknown field `a.b`, ") + k_file_keys, "\"a.b\""}},
      {"[device]\nid = \"r1\"\n", {"invalid type: map, expected a sequence", "[device]", {"device"}}},
      {"groups = \"core\"\n", {"invalid type: string, expected a sequence", "\"core\"", {"groups"}}},
      {"groups = [\"core\", 7]\n", {"invalid type: integer `7`, expected a string", "7", {"groups"}}},
      {"auth = []\n", {"invalid type: sequence, expected a map", "[]", {"auth"}}},
      {"api_session = 1\n", {"invalid type: integer `1`, expected a sequence", "1", {"api_session"}}},
      // Keys in byte order: api_session, auth, device, groups, zone.
      {"zone = 1\ndevice = 5\n", {"invalid type: integer `5`, expected a sequence", "5", {"device"}}},
      {"groups = 1\ndevice = 5\n", {"invalid type: integer `5`, expected a sequence", "5", {"device"}}},
      {"device = 5\nauth = 5\n", {"invalid type: integer `5`, expected a map", "5", {"auth"}}},
      // Profiles.
      {"[auth.lab]\nusername = \"u\"\n", {"missing field `secret`", "[auth.lab]", {"auth", "lab"}}},
      {"[auth.lab]\n", {"missing field `username`", "[auth.lab]", {"auth", "lab"}}},
      {"[auth.lab]\nusername = \"u\"\npassword = \"x\"\nsecret = [\"prompt\"]\n",
       {"unknown field `password`, expected `username` or `secret`", "password", {"auth", "lab"}}},
      {"[auth.lab]\nusername = 1\nsecret = [\"prompt\"]\n",
       {"invalid type: integer `1`, expected a string", "1", {"auth", "lab", "username"}}},
      {"[auth]\nlab = [\"u\"]\n",
       {"invalid length 1, expected struct AuthProfile with 2 elements", "[\"u\"]", {"auth", "lab"}}},
      {"[auth]\nlab = []\n", {"invalid length 0, expected struct AuthProfile with 2 elements", "[]", {"auth", "lab"}}},
      {"[auth]\nlab = \"admin\"\n", {"invalid type: string, expected struct AuthProfile", "\"admin\"", {"auth", "lab"}}},
      {"[auth]\nlab = 5\n", {"invalid type: integer `5`, expected struct AuthProfile", "5", {"auth", "lab"}}},
      {"[auth]\nlab = 1979-05-27\n",
       {"unknown field `$__toml_private_datetime`, expected `username` or `secret`", "1979-05-27", {"auth", "lab"}}},
      {"auth = 1979-05-27\n",
       {"invalid type: string, expected struct AuthProfile", "1979-05-27", {"auth", "$__toml_private_datetime"}}},
      {"[auth.lab]\nusername = \"u\"\nsecret = { backend = \"keyring\", key = 5 }\n",
       {"invalid type: integer `5`, expected a string", "{ backend = \"keyring\", key = 5 }", {"auth", "lab", "secret"}}},
      {"[auth.lab]\nusername = \"u\"\nsecret = { backend = \"vault\" }\n",
       {"unknown variant, expected one of `keyring`, `ssh_agent`, `op`, `env`, `ssh_key`, `encrypted_file`, "
        "`prompt`",
        "\"vault\"",
        {"auth", "lab", "secret"}}},
      {"[auth.lab]\nusername = \"u\"\n[auth.lab.secret]\nkey = \"k\"\n",
       {"missing field `backend`", "[auth.lab.secret]", {"auth", "lab", "secret"}}},
      {"[auth.lab]\nusername = \"u\"\nsecret = \"pw\"\n",
       {"invalid type: string, expected internally tagged enum SecretRef", "\"pw\"", {"auth", "lab", "secret"}}},
      // The device list reader keeps the device's own texts and positions.
      {dev + "name = \"x\"\n", {std::string("unknown field `name`, ") + k_device_keys, "name", {"device"}}},
      {"device = [1979-05-27]\n",
       {std::string("unknown field `$__toml_private_datetime`, ") + k_device_keys, "1979-05-27", {"device"}}},
      {"port = 9223372036854775808\n", {std::string("unknown field `port`, ") + k_file_keys, "port"}},
      {dev + "port = 9223372036854775808\n",
       {"invalid value: integer `9223372036854775808`, expected u16", "9223372036854775808", {"device", "port"}}},
      {dev + "port = 1267650600228229401496703205376\n",
       {"invalid value: integer `1267650600228229401496703205376` as i128, expected u16",
        "1267650600228229401496703205376",
        {"device", "port"}}},
      {dev + "port = -1267650600228229401496703205376\n",
       {"invalid value: integer `-1267650600228229401496703205376` as i128, expected u16",
        "-1267650600228229401496703205376",
        {"device", "port"}}},
      {dev + "port = 340282366920938463463374607431768211455\n",
       {"invalid value: integer `340282366920938463463374607431768211455` as u128, expected u16",
        "340282366920938463463374607431768211455",
        {"device", "port"}}},
      {dev + "port = 1234567890123456789012345678901234567890\n",
       {"integer number overflowed", "1234567890123456789012345678901234567890", {"device", "port"}}},
      {dev + "port = 1e400\n", {"floating-point number overflowed", "1e400", {"device", "port"}}},
      {dev + "color = 1e400\n", {"floating-point number overflowed", "1e400", {"device", "color"}}},
      {dev + "port = inf\n", {"invalid type: floating point `inf`, expected u16", "inf", {"device", "port"}}},
      {dev + "port = -nan\n", {"invalid type: floating point `NaN`, expected u16", "-nan", {"device", "port"}}},
      {dev + "color = 0x1F\n", {"invalid type: integer `31`, expected a string", "0x1F", {"device", "color"}}},
      {dev + "color = 1_000\n", {"invalid type: integer `1000`, expected a string", "1_000", {"device", "color"}}},
      {dev + "color = [1, 2]\n", {"invalid type: sequence, expected a string", "[1, 2]", {"device", "color"}}},
      {dev + "color = {}\n", {"invalid type: map, expected a string", "{}", {"device", "color"}}},
      {dev + "bold_color = \"a\\\"b\\\\c\\u0007\"\n",
       {"invalid type: string, expected a boolean", "\"a\\\"b\\\\c\\u0007\"", {"device", "bold_color"}}},
  };
  testing::check_text_faults(cases, testing::read_inventory);
}

}  // namespace
}  // namespace velmora::inventory
