#include "velmora/redaction/redactor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "one_pass_per_rule.hpp"

namespace velmora::redaction {
namespace {

struct VendorCase {
  const char* vendor;
  std::string input;
  std::string expected;
};

// One configuration snippet per vendor family; every table rule shows its
// mark in at least one of them.
const std::vector<VendorCase>& vendor_cases() {
  static const std::vector<VendorCase> cases = {
      {"ios",
       "hostname core-rtr-1\n"
       "enable secret 9 $9$nhEmQVczB7dqsO$X.HsgL6x1il0RxkOSSvyQYwucySCt7qFm4v7pqCxkKM\n"
       "enable password 0 EnablePl41n\n"
       "username admin privilege 15 secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0\n"
       "username ops privilege 1 password 0 OpsPl41n\n"
       "username backup password 7 060506324F41\n"
       "snmp-server community N3tw0rkRO RO 10\n"
       "snmp-server host 10.1.1.5 vrf MGMT traps version 2c TrapC0mm\n"
       "snmp-server user v3user v3group v3 auth sha AuthPa55 priv aes 128 PrivPa55\n"
       "tacacs-server key 7 1511021F0725\n"
       "tacacs server TAC1\n"
       " address ipv4 10.1.1.7\n"
       " key 7 0822455D0A16\n"
       "tacacs server TAC2\n"
       " key TacPlainKey \r\n"
       "aaa group server tacacs+ TACG\n"
       " server-private 10.1.1.8 key 0 SrvPr1vKey\n"
       "radius-server key R4diusKey\n"
       "radius-server host 10.1.1.9 auth-port 1812 acct-port 1813 key 0 R4dHostKey\n"
       "interface Serial0/0\n"
       " ppp chap password 0 Ch4pPass\n"
       " ip ospf authentication-key 0 OspfKey1\n"
       " ip ospf message-digest-key 1 md5 Md5OspfKey\n"
       " ip authentication key-string EigrpK3y\n"
       "key chain KC\n"
       " key 1\n"
       "  key-string 7 0110050D5E\n"
       "router bgp 65000\n"
       " neighbor 192.0.2.1 password Bgp5ecret\n"
       "crypto isakmp key 0 Isakmp5ecret address 203.0.113.1\n"
       "crypto ikev2 keyring IKR\n"
       " peer P\n"
       "  pre-shared-key local 0 Ikev2L0cal\n"
       "dot11 ssid CORP\n"
       " wpa-psk ascii 0 W1f1Passphrase\n"
       "ntp authentication-key 1 md5 NtpK3y 7\n"
       "vtp password VtpS3cret\n"
       "line con 0\n"
       " password 0 LineCl3ar\n"
       "line vty 0 4\n"
       " password LinePa55\n"
       " transport input ssh\n",
       "hostname core-rtr-1\n"
       "enable secret [REDACTED:cisco-enable-secret]\n"
       "enable password [REDACTED:cisco-enable-password]\n"
       "username admin privilege 15 secret [REDACTED:cisco-username-secret]\n"
       "username ops privilege 1 password [REDACTED:cisco-username-password]\n"
       "username backup password [REDACTED:cisco-type-7]\n"
       "snmp-server community [REDACTED:snmp-community] RO 10\n"
       "snmp-server host 10.1.1.5 vrf MGMT traps version 2c [REDACTED:snmp-community]\n"
       "snmp-server user v3user v3group v3 auth sha [REDACTED:snmpv3-auth] priv [REDACTED:snmpv3-priv]\n"
       "tacacs-server key [REDACTED:tacacs-key]\n"
       "tacacs server TAC1\n"
       " address ipv4 10.1.1.7\n"
       " key 7 [REDACTED:aaa-key]\n"
       "tacacs server TAC2\n"
       " key [REDACTED:aaa-key]\n"
       "aaa group server tacacs+ TACG\n"
       " server-private 10.1.1.8 key [REDACTED:aaa-key]\n"
       "radius-server key [REDACTED:radius-key]\n"
       "radius-server host 10.1.1.9 auth-port 1812 acct-port 1813 key [REDACTED:radius-key]\n"
       "interface Serial0/0\n"
       " ppp chap password [REDACTED:ppp-password]\n"
       " ip ospf authentication-key [REDACTED:ospf-auth]\n"
       " ip ospf message-digest-key 1 md5 [REDACTED:ospf-md5]\n"
       " ip authentication key-string [REDACTED:eigrp-key]\n"
       "key chain KC\n"
       " key 1\n"
       "  key-string [REDACTED:key-string]\n"
       "router bgp 65000\n"
       " neighbor 192.0.2.1 password [REDACTED:bgp-md5]\n"
       "crypto isakmp key [REDACTED:ipsec-psk] address 203.0.113.1\n"
       "crypto ikev2 keyring IKR\n"
       " peer P\n"
       "  pre-shared-key local [REDACTED:ipsec-psk]\n"
       "dot11 ssid CORP\n"
       " wpa-psk ascii [REDACTED:wpa-psk]\n"
       "ntp authentication-key 1 md5 [REDACTED:ntp-key] 7\n"
       "vtp password [REDACTED:vtp-password]\n"
       "line con 0\n"
       " password 0 [REDACTED:cleartext-password]\n"
       "line vty 0 4\n"
       " password [REDACTED:cleartext-password]\n"
       " transport input ssh\n"},
      {"nx-os",
       "username admin password 5 $5$KFKDLM$Cn8S1cOBj7M5XNrgmGlMK7F0pEHH0Z7gYtBCJvIJIP1  role network-admin\n"
       "snmp-server user ops network-operator auth sha AuthK3y priv aes-128 Pr1vK3y\n"
       "snmp-server community public group network-operator\n"
       "radius-server host 10.1.1.2 key 7 \"fewhg\" authentication accounting\n"
       "interface Ethernet1/1\n"
       "  ip ospf message-digest-key 1 md5 3 bdd0c1a345e1c285\n"
       "  isis authentication-key IsisAuthK3y\n"
       "  isis password IsisAreaPw\n"
       "line vty\n"
       "  password encrypted 060506324F41\n",
       "username admin password [REDACTED:cisco-username-password]  role network-admin\n"
       "snmp-server user ops network-operator auth sha [REDACTED:snmpv3-auth] priv [REDACTED:snmpv3-priv]\n"
       "snmp-server community [REDACTED:snmp-community] group network-operator\n"
       "radius-server host 10.1.1.2 key [REDACTED:radius-key] authentication accounting\n"
       "interface Ethernet1/1\n"
       "  ip ospf message-digest-key 1 md5 [REDACTED:ospf-md5]\n"
       "  isis authentication-key [REDACTED:isis-auth]\n"
       "  isis password [REDACTED:isis-auth]\n"
       "line vty\n"
       "  password [REDACTED:password-encrypted]\n"},
      {"junos",
       "set system root-authentication encrypted-password \"$6$z8sL1$k0pQ9rT2vX\"\n"
       "set system login user ops authentication crypto-password \"$1$abc$xyz\"\n"
       "set snmp community \"Publ1cRO\" authorization read-only\n"
       "set snmp community Pr1vRW authorization read-write\n"
       "set system tacplus-server 10.1.1.1 secret \"$9$Hk5FCA0IhruOBEhSeW8\"\n"
       "set system tacplus-server 10.1.1.3 secret Tacpl41n\n"
       "set system radius-server 10.1.1.2 secret \"$9$R4d\"\n"
       "set system radius-server 10.1.1.4 secret R4dPlain\n"
       "set protocols bgp group EXT authentication-key \"$9$bgpKey\"\n"
       "set security ike policy P pre-shared-key ascii-text \"$9$ikePSK\"\n"
       "set system ntp authentication-key 1 type md5 value \"$9$ntpVal\"\n"
       "snmp {\n"
       "    community \"Publ1c\" {\n"
       "        authorization read-only;\n"
       "    }\n"
       "}\n"
       "system {\n"
       "    radius-server {\n"
       "        10.0.0.9 secret \"$9$abcdef\";\n"
       "    }\n"
       "}\n",
       "set system root-authentication encrypted-password \"[REDACTED:junos-encrypted-password]\"\n"
       "set system login user ops authentication crypto-password \"[REDACTED:junos-crypto-password]\"\n"
       "set snmp community [REDACTED:snmp-community] authorization read-only\n"
       "set snmp community [REDACTED:snmp-community] authorization read-write\n"
       "set system tacplus-server 10.1.1.1 secret [REDACTED:tacacs-key]\n"
       "set system tacplus-server 10.1.1.3 secret [REDACTED:tacacs-key]\n"
       "set system radius-server 10.1.1.2 secret [REDACTED:radius-key]\n"
       "set system radius-server 10.1.1.4 secret [REDACTED:radius-key]\n"
       "set protocols bgp group EXT authentication-key \"[REDACTED:bgp-md5]\"\n"
       "set security ike policy P pre-shared-key ascii-text \"[REDACTED:ipsec-psk]\"\n"
       "set system ntp authentication-key 1 type md5 value \"[REDACTED:ntp-key]\"\n"
       "snmp {\n"
       "    community \"[REDACTED:snmp-community]\" {\n"
       "        authorization read-only;\n"
       "    }\n"
       "}\n"
       "system {\n"
       "    radius-server {\n"
       "        10.0.0.9 secret \"[REDACTED:aaa-key]\";\n"
       "    }\n"
       "}\n"},
      {"eos",
       "username admin privilege 15 role network-admin secret sha512 $6$Rl5d$UfPq1wN3.Ux7\n"
       "enable secret sha512 $6$saltsalt$EnableHashValue\n"
       "snmp-server community Eos_RO ro\n"
       "snmp-server user ops ops-group v3 auth-password AuthPw priv-password PrivPw\n"
       "radius-server host 10.1.1.2 key 7 0207165218120E\n"
       "ntp authentication-key 1 sha1 NtpSha1Key\n"
       "router bgp 65000\n"
       "   neighbor PEERS password 0 BgpPlain\n"
       "   neighbor 10.0.0.1 password 7 02050D480809\n"
       "management api http-commands\n"
       "   no shutdown\n",
       "username admin privilege 15 role network-admin secret [REDACTED:cisco-username-secret]\n"
       "enable secret [REDACTED:cisco-enable-secret]\n"
       "snmp-server community [REDACTED:snmp-community] ro\n"
       "snmp-server user ops ops-group v3 auth-password [REDACTED:snmpv3-auth-password] priv-password "
       "[REDACTED:snmpv3-priv-password]\n"
       "radius-server host 10.1.1.2 key [REDACTED:radius-key]\n"
       "ntp authentication-key 1 sha1 [REDACTED:ntp-key]\n"
       "router bgp 65000\n"
       "   neighbor PEERS password [REDACTED:bgp-md5]\n"
       "   neighbor 10.0.0.1 password [REDACTED:cisco-type-7]\n"
       "management api http-commands\n"
       "   no shutdown\n"},
      {"pan-os",
       "set mgt-config users admin phash $1$xyzxyzxy$abcdefghijkLMNOP;\n"
       "<password>-AQ==NzRkY2VhZmQ0NGE1YzU0ZmE=</password>\n"
       "set network ike gateway GW authentication pre-shared-key key -AQ==c2VjcmV0c2VjcmV0\n"
       "{\"result\": {\"api_key\": \"LUFRPT1abcdefgh\", \"wpa_psk\": \"Wifi\\\"Psk\", "
       "\"radius_secret\": \"R4d\", \"session_id\": \"Zx81Kq2mPw93Lr5T\", \"name\": \"fw1\"}}\n",
       "set mgt-config users admin phash [REDACTED:panos-phash];\n"
       "<password>[REDACTED:panos-encrypted]</password>\n"
       "set network ike gateway GW authentication pre-shared-key key [REDACTED:ipsec-psk]\n"
       "{\"result\": {\"api_key\": \"[REDACTED:api-json-key-token]\", \"wpa_psk\": "
       "\"[REDACTED:api-json-wifi-secret]\", \"radius_secret\": \"[REDACTED:api-json-radius-secret]\", "
       "\"session_id\": \"[REDACTED:api-json-session-token]\", \"name\": \"fw1\"}}\n"},
      {"linux",
       "DATABASE_URL=postgres://app:S3cretPw@db.internal:5432/app\n"
       "curl -H 'Authorization: Bearer abcdef1234567890' https://api.example.net\n"
       "Authorization: Basic dXNlcjpwYXNzd29yZA==\n"
       "export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n"
       "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n"
       "assumed role with key AKIAI44QH8DHBEXAMPLE today\n"
       "GITHUB_TOKEN=ghp_16C7e42F292c6912E7710c838347Ae178B4a\n"
       "STRIPE=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n"
       "SLACK=xoxb-1234567890-abcdefghij\n"
       "OPENAI=sk-proj-abcdefghijklmnopqrstuvwx_yz\n"
       "OPENAI_OLD=sk-abcdefghijklmnopqrstuvwxyz0123\n"
       "GITLAB=glpat-abcdefghij0123456789xyz\n"
       "MAPS=AIzaSyD-abcdefghijklmnopqrstuvwxyz01234\n"
       "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U\n"
       "the password is Tr0ub4dor\n"
       "db_password: hunter22\n"
       "root:$6$Q2wE3rT4$k9Lm8Nb7Vc6Xz5Aq4Sw3:19000:0:99999:7:::\n"
       "hash $argon2id$v=19$m=65536,t=3,p=4$c2FsdHNhbHQ$aGFzaGhhc2g\n"
       "commit 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12 merged\n"
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJlAAAAC3Nz ops@host\n",
       "DATABASE_URL=postgres://app:[REDACTED:url-password]@db.internal:5432/app\n"
       "curl -H 'Authorization: Bearer [REDACTED:bearer-token]' https://api.example.net\n"
       "Authorization: Basic [REDACTED:basic-auth]\n"
       "export AWS_ACCESS_KEY_ID=[REDACTED:aws-access-key]\n"
       "aws_secret_access_key = [REDACTED:aws-secret]\n"
       "assumed role with key [REDACTED:aws-access-key] today\n"
       "GITHUB_TOKEN=[REDACTED:github-token]\n"
       "STRIPE=[REDACTED:stripe-key]\n"
       "SLACK=[REDACTED:slack-token]\n"
       "OPENAI=[REDACTED:openai-key]\n"
       "OPENAI_OLD=[REDACTED:openai-key]\n"
       "GITLAB=[REDACTED:gitlab-token]\n"
       "MAPS=[REDACTED:google-api-key]\n"
       "token [REDACTED:jwt]\n"
       "the password is [REDACTED:generic-password]\n"
       "db_password: [REDACTED:generic-password]\n"
       "root:$6$[REDACTED:password-hash]:19000:0:99999:7:::\n"
       "hash $argon2id$[REDACTED:password-hash]\n"
       "commit [REDACTED:hex-blob] merged\n"
       "ssh-ed25519 [REDACTED:base64-blob] ops@host\n"},
  };
  return cases;
}

TEST(Redactor, VendorConfigurationsShowEachRulesMark) {
  const Redactor redactor;
  std::set<std::string> seen;
  for (const auto& c : vendor_cases()) {
    SCOPED_TRACE(c.vendor);
    const std::string out = redact_text(redactor, c.input);
    EXPECT_EQ(out, c.expected);
    for (std::size_t pos = out.find("[REDACTED:"); pos != std::string::npos; pos = out.find("[REDACTED:", pos + 1)) {
      seen.insert(out.substr(pos + 10, out.find(']', pos) - pos - 10));
    }
  }
  const auto names = Redactor::rule_names();
  ASSERT_EQ(names.size(), 73u);
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 50u);
  for (const auto& name : distinct) EXPECT_TRUE(seen.contains(name)) << name;
}

struct EdgeCase {
  const char* name;
  std::string input;
  std::string expected;
  std::vector<std::string_view> leave_out = {};
};

TEST(Redactor, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"empty", "", ""},
      {"url password keeps scheme, user and host", "fetch https://ops:pa55@repo.example.net/x",
       "fetch https://ops:[REDACTED:url-password]@repo.example.net/x"},
      {"url password with a slash is not taken", "https://ops:pa/55@repo", "https://ops:pa/55@repo"},
      {"upper-case keywords are not taken", "ENABLE SECRET Plain1\n", "ENABLE SECRET Plain1\n"},
      {"generic password ignores case", "PASSWORD=Plain1\n", "PASSWORD=[REDACTED:generic-password]\n"},
      {"a mark is not taken again", "snmp-server community [REDACTED:x] RO", "snmp-server community [REDACTED:x] RO"},
      {"user line: type and hash in one mark", "username a privilege 15 secret 9 $9$abc\n",
       "username a privilege 15 secret [REDACTED:cisco-username-secret]\n"},
      {"key at line end drops blanks and carriage return", "key Plain \t\r\nnext", "key [REDACTED:aaa-key]\nnext"},
      {"key beginning with a digit stays", " key 9Plain\n", " key 9Plain\n"},
      {"39 hexadecimal digits stay", "x 0123456789abcdef0123456789abcdef0123456 y",
       "x 0123456789abcdef0123456789abcdef0123456 y"},
      {"40 hexadecimal digits", "x=0123456789abcdef0123456789abcdef01234567", "x=[REDACTED:hex-blob]"},
      {"hex run inside a word stays", "g0123456789abcdef0123456789abcdef01234567",
       "g0123456789abcdef0123456789abcdef01234567"},
      {"leaving out hex-blob keeps 40 digits",
       "x 0123456789abcdef0123456789abcdef01234567",
       "x 0123456789abcdef0123456789abcdef01234567",
       {"hex-blob"}},
      {"leaving out hex-blob: 64 digits are Base64",
       "x 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "x [REDACTED:base64-blob]",
       {"hex-blob"}},
      {"base64 keeps up to two equals signs",
       "k=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx== end",
       "k=[REDACTED:base64-blob] end"},
      {"leaving out a name leaves out all its rules",
       "snmp-server community C1 RO\nset snmp community C2\n",
       "snmp-server community C1 RO\nset snmp community C2\n",
       {"snmp-community"}},
      {"unicode white space counts as a blank", "snmp-server\u00A0community\u2003C1 RO",
       "snmp-server\u00A0community\u2003[REDACTED:snmp-community] RO"},
      {"unicode letter before a token is no word boundary", "\u00E9ghp_16C7e42F292c6912E7710c838347Ae178B4a",
       "\u00E9ghp_16C7e42F292c6912E7710c838347Ae178B4a"},
      {"unicode punctuation before a token is a word boundary", "\u00ABghp_16C7e42F292c6912E7710c838347Ae178B4a\u00BB",
       "\u00AB[REDACTED:github-token]\u00BB"},
      {"access key followed by a word character stays", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      {"first rule takes overlapping text", "enable secret password 0 x\n",
       "enable secret [REDACTED:cisco-enable-secret] 0 x\n"},
  };
  const Redactor redactor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactor.redact(c.input, c.leave_out), c.expected);
  }
}

TEST(Redactor, PemBlocksOfSeveralLabels) {
  const std::string text =
      "before\n"
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nsnmp-server community Inside RO\n"
      "-----END RSA PRIVATE KEY-----\n"
      "between\n"
      "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"
      " and -----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END PRIVATE KEY-----\n"
      "-----BEGIN EC PRIVATE KEY-----\n"
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\n"
      "no end\n";
  EXPECT_EQ(Redactor().redact(text),
            "before\n[REDACTED:pem-block]\nbetween\n[REDACTED:pem-block] and [REDACTED:pem-block]\n"
            "-----BEGIN EC PRIVATE KEY-----\n[REDACTED:base64-blob]\nno end\n");
  // The PEM rule cannot be left out.
  const std::vector<std::string_view> all(Redactor::rule_names().begin(), Redactor::rule_names().end());
  EXPECT_EQ(Redactor().redact("-----BEGIN X-----\nk\n-----END X-----", all), "[REDACTED:pem-block]");
}

TEST(Redactor, OrdinaryShowOutputStaysUntouched) {
  const std::string text =
      "Router#show ip interface brief\r\n"
      "Interface              IP-Address      OK? Method Status                Protocol\r\n"
      "GigabitEthernet0/0     192.0.2.1       YES NVRAM  up                    up\r\n"
      "Router#show version\r\n"
      "Cisco IOS XE Software, Version 17.09.04a\r\n"
      "System image file is \"bootflash:packages.conf\"\r\n"
      "Configuration register is 0x2102\r\n"
      "show snmp community\r\n"
      "show running-config | include password\r\n"
      "service password-encryption\r\n"
      "no service password-recovery\r\n"
      "BGP neighbor is 10.0.0.1,  remote AS 65001, external link\r\n"
      "  Neighbor sessions: 1 active, is not multisession capable\r\n"
      "  key chain KC\r\n"
      "Routing Table: default, 1c2f:3a4b::/64 via fe80::1, 00:12:01\r\n"
      "admin@fw1> show system info\nhostname: fw1\nuptime: 12 days, 3:04:05\n"
      "sw-version: 10.2.4\nserial: 0123456789\nmac-address: 00:1b:17:00:01:10\n"
      "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
      "        inet 10.0.0.5  netmask 255.255.255.0  broadcast 10.0.0.255\n";
  EXPECT_EQ(Redactor().redact(text), text);
}

TEST(ConversationRedactor, SameSecretSameOrdinalWithinATurn) {
  ConversationRedactor turn;
  // The SNMP rules come before the RADIUS rules, so the community is numbered first.
  EXPECT_EQ(turn.redact("radius-server key Rk1\nshow\nsnmp-server community Cm1 RO\n"),
            "radius-server key [REDACTED:radius-key#2]\nshow\nsnmp-server community [REDACTED:snmp-community#1] RO\n");
  EXPECT_EQ(turn.redact_all("snmp-server community Cm1 RO\nsnmp-server community Cm2 RO\nx Cm1"),
            "snmp-server community [REDACTED:snmp-community#1] RO\n"
            "snmp-server community [REDACTED:snmp-community#3] RO\nx Cm1");
  // One secret under two rule names gets two numbers.
  EXPECT_EQ(turn.redact("radius-server key Rk1\ntacacs server T\n key Rk1\n"),
            "radius-server key [REDACTED:radius-key#2]\ntacacs server T\n key [REDACTED:aaa-key#4]\n");
  // The quoted set form marks the quoted text, then its unquoted twin takes that mark.
  ConversationRedactor other;
  EXPECT_EQ(other.redact("tacacs-server key S1\nset system tacplus-server 10.0.0.1 secret \"S1\"\n"),
            "tacacs-server key [REDACTED:tacacs-key#1]\n"
            "set system tacplus-server 10.0.0.1 secret [REDACTED:tacacs-key#2]\n");
  // A new turn numbers from 1 again; API texts keep hexadecimal identifiers.
  ConversationRedactor api;
  EXPECT_EQ(api.redact_api_text("{\"id\": \"0123456789abcdef0123456789abcdef01234567\", \"token\": \"t0k\"}"),
            "{\"id\": \"0123456789abcdef0123456789abcdef01234567\", \"token\": \"[REDACTED:api-json-key-token#1]\"}");
  ConversationRedactor pem;
  const std::string block = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  EXPECT_EQ(pem.redact(block + "\n" + block + "\nbearer abcdefgh1"),
            "[REDACTED:pem-block#1]\n[REDACTED:pem-block#1]\nbearer [REDACTED:bearer-token#2]");
}

TEST(Redactor, InvalidUtf8IsReplacedBeforeMatching) {
  // RE2 does not match a stray byte with a negated class, so a secret would end there.
  EXPECT_EQ(Redactor().redact("\xff snmp-server community C\xff RO\n\xc3"),
            "\uFFFD snmp-server community [REDACTED:snmp-community] RO\n\uFFFD");
}


// --- The anchored pass against one pass per rule over the whole text ----------

// Texts of every rule kind, cut and joined the ways session text is: keywords
// and values split over lines, blank lines, quotes left open, Unicode blanks
// and letters, secrets side by side and overlapping.
std::vector<std::string> differential_corpus() {
  std::vector<std::string> fragments;
  for (const auto& c : vendor_cases()) {
    std::istringstream lines(c.input);
    for (std::string line; std::getline(lines, line);) fragments.push_back(line);
  }
  const std::vector<std::string> extra = {"enable",
                                          "secret",
                                          "password",
                                          "username",
                                          "community",
                                          "snmp-server host",
                                          "10.0.0.1",
                                          "vrf",
                                          "7",
                                          "0",
                                          "5",
                                          "2c",
                                          "key",
                                          "\"",
                                          "\\\"",
                                          ":",
                                          "=",
                                          "\"token\":",
                                          "\"password\"",
                                          "Password:",
                                          "bearer",
                                          "Authorization:",
                                          "Basic",
                                          "ghp_16C7e42F292c6912E7710c838347Ae178B4a",
                                          "AKIAIOSFODNN7EXAMPLE",
                                          "0123456789abcdef0123456789abcdef01234567",
                                          "r\u00E9seau",
                                          "\u00E9",
                                          "\u00AB",
                                          "[REDACTED:x]",
                                          "!",
                                          "Router#",
                                          "-----BEGIN X-----",
                                          "-----END X-----",
                                          "aes",
                                          "128",
                                          "type",
                                          "value",
                                          "is",
                                          "the",
                                          "\xff",
                                          "pa\u017F\u017Fword:",
                                          "AWS_ACCESS_\u212AEY_ID=",
                                          "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
                                          "-AQ==c2VjcmV0c2VjcmV0",
                                          "postgres://a:b@c",
                                          "  community \"C1\"",
                                          "\u3000key Plain",
                                          "x secret \"s\"",
                                          "{\"session\": \"Zx81Kq2mPw93Lr5T\"}",
                                          "{\"Wpa_PSK\": \"Wifi\\\"Psk\"",
                                          "\"x_API_Key\" :",
                                          "\"Radius-Secret\":\"r\"",
                                          "\"\u212Aey\": \"v\"",
                                          "\"pwpa-psk\": \"x\"",
                                          "\"x-auth-key\":\"v\"",
                                          "BEARER abcdefgh12",
                                          "Authorization: BASIC dXNlcjpwYXNzd29yZA==",
                                          "aws_SECRET_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                          "sha512",
                                          "encrypted",
                                          "aes",
                                          "\x0B",
                                          "priv"};
  fragments.insert(fragments.end(), extra.begin(), extra.end());
  const std::vector<std::string> joints = {" ", "\n", " \n", "\n\n", "\r\n", "\t", "\n  ", "", "\u00A0", "\u2028"};

  std::vector<std::string> corpus;
  for (const auto& c : vendor_cases()) corpus.push_back(c.input);
  const std::filesystem::path fuzz_corpus = VELMORA_SOURCE_DIR "/libs/base/velmora_redaction/fuzz/corpus";
  for (const auto& entry : std::filesystem::directory_iterator(fuzz_corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::mt19937 random(20261215);
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    const auto count = 1 + random() % 14;
    for (std::uint32_t k = 0; k < count; ++k) {
      text += fragments[random() % fragments.size()];
      text += joints[random() % joints.size()];
    }
    corpus.push_back(std::move(text));
  }
  // One long session text: many matches of each rule in one call.
  std::string session;
  while (session.size() < (256u << 10)) {
    session += fragments[random() % fragments.size()];
    session += joints[random() % joints.size()];
  }
  corpus.push_back(std::move(session));
  return corpus;
}

// The ordinal marks ConversationRedactor writes.
class OrdinalMarks {
 public:
  void operator()(std::string& out, std::string_view rule_name, std::string_view secret) {
    std::string key(rule_name);
    key += '\0';
    key.append(secret);
    const auto [it, inserted] = ordinals_.try_emplace(std::move(key), ordinals_.size() + 1);
    out += "[REDACTED:";
    out += rule_name;
    out += '#';
    out += std::to_string(it->second);
    out += ']';
  }

 private:
  std::map<std::string, std::size_t> ordinals_;
};

TEST(Redactor, AnchoredPassGivesTheOutputOfOnePassPerRule) {
  const auto& table = *shared_rule_table();
  const Redactor redactor;
  const std::array<std::string_view, 1> hex_blob{"hex-blob"};
  const auto corpus = differential_corpus();
  std::size_t changed = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "text " << i << ": " << corpus[i].substr(0, 200));
    const std::string& text = corpus[i];
    const std::string plain = redactor.redact(text);
    ASSERT_EQ(plain, testing::redact_one_pass_per_rule(table, text, {}, testing::plain_mark));
    if (plain != text) ++changed;
    ASSERT_EQ(redactor.redact(text, hex_blob),
              testing::redact_one_pass_per_rule(table, text, hex_blob, testing::plain_mark));
    ConversationRedactor turn;
    OrdinalMarks marks;
    ASSERT_EQ(turn.redact(text), testing::redact_one_pass_per_rule(table, text, {}, std::ref(marks)));
  }
  // The corpus does reach the rules.
  EXPECT_GT(changed, corpus.size() / 2);
}

// The words later rules look for are carried through each rewrite; marks
// that are empty, hold those words, run into the text beside them or bring
// in a character that folds with an ASCII letter must leave them as one pass
// per rule finds them.
TEST(RuleTable, MarksThatFormWordsGiveTheOutputOfOnePassPerRule) {
  const auto& table = *shared_rule_table();
  const std::vector<std::pair<std::string_view, MarkWriter>> writers = {
      {"empty", [](std::string&, std::string_view, std::string_view) {}},
      {"words at both ends",
       [](std::string& out, std::string_view, std::string_view) { out += "key enable password \"token\": pass"; }},
      {"the secret again",
       [](std::string& out, std::string_view, std::string_view secret) {
         out += secret;
         out += 'x';
       }},
      {"kelvin sign", [](std::string& out, std::string_view, std::string_view) { out += "\"api_\u212Aey\": \"k"; }},
      {"url and quote", [](std::string& out, std::string_view, std::string_view) { out += "s://u:"; }},
      // With the text beside it: "sk-" before the mark, "-proj-…" after it.
      {"a word across each end",
       [](std::string& out, std::string_view, std::string_view) { out += "proj-ABCDEFGHIJKLMNOPQRSTUVWX sk"; }},
      {"a word across the end", [](std::string& out, std::string_view, std::string_view) { out += "[x sk"; }},
  };
  auto corpus = differential_corpus();
  corpus.resize(std::min<std::size_t>(corpus.size(), 1500));
  corpus.insert(corpus.begin(), {"x sk-AKIAIOSFODNN7EXAMPLE y",
                                 "x ghp_16C7e42F292c6912E7710c838347Ae178B4a-proj-abcdefghijklmnopqrstuvwx y"});
  for (const auto& [label, writer] : writers) {
    std::size_t changed = 0;
    for (const auto& text : corpus) {
      const std::string out = table.apply(text, {}, writer);
      ASSERT_EQ(out, testing::redact_one_pass_per_rule(table, text, {}, writer)) << label << ": " << text;
      if (out != text) ++changed;
    }
    EXPECT_GT(changed, corpus.size() / 4) << label;
  }
}

TEST(RuleTable, WordCharactersAreLettersDigitsAndJoiners) {
  const auto& table = *shared_rule_table();
  for (int c = 0; c < 128; ++c) {
    const std::string one(1, static_cast<char>(c));
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    EXPECT_EQ(table.is_word_char_at(one, 0), word) << c;
  }
  const std::vector<std::pair<std::string, bool>> others = {
      {"\u00E9", true},      // Latin letter
      {"\u0663", true},      // Arabic-Indic digit
      {"\u4E2D", true},      // CJK ideograph
      {"\u0301", true},      // combining mark
      {"\u2167", true},      // Roman numeral (letter number)
      {"\u203F", true},      // connector punctuation
      {"\u200C", true},      // zero-width non-joiner
      {"\u00AB", false},     // quotation mark
      {"\u00A0", false},     // no-break space
      {"\u2028", false},     // line separator
      {"\U0001F600", false}, // emoji
      {"\uFFFD", false},     // replacement character
  };
  for (const auto& [text, word] : others) {
    EXPECT_EQ(table.is_word_char_at("a" + text + "b", 1), word) << text;
  }
}

// The case-insensitive rules look for their words among ASCII letters only,
// unless the text holds one of the two characters beyond ASCII that fold
// with an ASCII letter.
TEST(RuleTable, OnlyTwoCharactersBeyondAsciiFoldWithAsciiLetters) {
  const re2::RE2 letter("(?i)[a-z]");
  std::vector<char32_t> beyond;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    if (re2::RE2::FullMatch(utf8, letter)) {
      beyond.push_back(c);
      EXPECT_TRUE(folds_beyond_ascii("ab" + utf8 + "cd")) << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(beyond, (std::vector<char32_t>{0x17F, 0x212A}));
  EXPECT_FALSE(folds_beyond_ascii("password \u00E9\u212B \xC5\x80 \xE2\x84\xAB"));
}

// Tried at every place, each rule gives the groups RE2 gives as it finds the
// match, also where the value's context could be cut more than one way.
// The mark shows the secret, so each group's bounds show in the output.
TEST(RuleTable, GroupsReadAfterTheMatchAreThoseOfTheSearch) {
  const std::vector<std::string> texts = {
      "enable secret 5 secret 7 x",
      "enable secret  sha512\t\tS3cr3t\r\n",
      "username a secret 5 secret 7 x",
      "username a privilege 15 secret 5 $1$x password 7 y",
      "username a b password 0 p",
      "priv aes 128 Px\n",
      "priv aes-256 Px aes 7 Q",
      "snmp-server host 10.0.0.1 vrf v traps version 2c C0mm",
      "snmp-server host 10.0.0.1 version 3 priv C0mm 7",
      "key-string\t7\tK",
      "  key 7 K\n key 7\n",
      "password\x0B0\fX",
      "neighbor 1.1.1.1 password encrypted  E clear 7",
      "radius-server host h auth-port 1 acct-port 2 key 7 R",
      "enable secret r\u00E9seau 5 x",
      "enable secret\u00A05 x",
      "enable secret 5\u3000x y",
      "password is 7 x",
      "Password = 7 x",
      "password==x",
      "crypto isakmp key 0 K address 1.2.3.4",
      "ntp authentication-key 1 md5 K 7",
      "wpa-psk ascii 0 P",
      "tacacs-server key 7 [x] y",
      "enable secret sha256 S x",
      "enable secret sha2567 S",
      "snmp-server community c0\tRO",
      "neighbor 1.1.1.1 password clear  C",
      "neighbor 1.1.1.1 password unclear C",
      "username a b secret c\td",
      "  key-string 12\tK",
      "set system tacplus-server 10.1.1.1 secret s3",
      "message-digest-key 1 md5 7 K",
      "message-digest-key 1 md5 md5 K",
      "tacacs-server key key 7 K",
      "enable secret md5 md5 x",
      "neighbor 1.1.1.1 password 7 encrypted x",
      "radius-server host h auth-port 1 key\t 7 \t R",
      "set system tacplus-server a\"b secret \"s3\" x",
      "set snmp community \"C\"\"D\"",
      "  community \"C1\u00A0\"",
      "encrypted-password \"$1$x\"",
      "{\"api_token\" : \"t\\\"k\", \"x_key\":\"\"}",
      "\"session_id\":\u3000\"Zx81Kq2mPw93Lr5Tq\"",
      "username u secret secret 5 x",
      "username u a b c secret\t\tsha512 x",
      "username u secret 5 secret x y",
      "phash \t$1$ab;c d",
      "phash phash x\u00A0y",
  };
  const auto& table = *shared_rule_table();
  const MarkWriter shown = [](std::string& out, std::string_view rule_name, std::string_view secret) {
    out += '<';
    out += rule_name;
    out += ':';
    out += secret;
    out += '>';
  };
  for (const auto& rule : table.rules) {
    for (const auto& text : texts) {
      std::vector<std::size_t> every(text.size() + 1);
      for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
      std::string searched = text;
      std::string anchored = text;
      const bool found = table.rewrite(rule, text, searched, shown);
      EXPECT_EQ(table.rewrite_at(rule, text, &every, anchored, shown, {}), found) << rule.name << ": " << text;
      EXPECT_EQ(anchored, searched) << rule.name << ": " << text;
    }
  }
}

const Rule& nth_rule(const RuleTable& table, std::string_view name, std::size_t n) {
  for (const Rule& rule : table.rules) {
    if (rule.name == name && n-- == 0) return rule;
  }
  ADD_FAILURE() << "no rule " << name;
  return table.rules.front();
}

TEST(RuleTable, WordsAfterTheLiteralsWhiteSpaceAreThoseOfThePattern) {
  struct Case {
    std::string_view name;
    std::size_t n;
    std::vector<std::string> words;
    bool fold;
  };
  const std::vector<Case> cases = {
      {"cisco-type-7", 0, {"7"}, false},
      {"cisco-enable-secret", 0, {"secret"}, false},
      {"cisco-enable-password", 0, {"password"}, false},
      {"password-encrypted", 0, {"encrypted", "clear"}, false},
      {"cleartext-password", 0, {"0"}, false},
      {"snmp-community", 0, {"community"}, false},
      {"snmp-community", 4, {"host"}, false},
      {"isis-auth", 0, {"authentication-key"}, false},
      {"generic-password", 0, {"is"}, true},
      {"generic-password", 1, {":", "="}, true},
      {"basic-auth", 0, {"basic"}, true},
      {"aws-access-key", 0, {":", "="}, true},
      // A digit run, a token, a class left out or an optional group: no word.
      {"ospf-md5", 0, {}, false},
      {"cisco-username-secret", 0, {}, false},
      {"panos-phash", 0, {}, false},
      {"snmpv3-priv", 0, {}, false},
      {"ppp-password", 0, {}, false},
      {"bearer-token", 0, {}, true},
      {"junos-encrypted-password", 0, {}, false},
  };
  const auto& table = *shared_rule_table();
  for (const auto& c : cases) {
    const Rule& rule = nth_rule(table, c.name, c.n);
    EXPECT_EQ(rule.next_words, c.words) << c.name << " " << c.n;
    if (!c.words.empty()) {
      EXPECT_EQ(rule.next_fold, c.fold) << c.name << " " << c.n;
    }
  }
}

TEST(RuleTable, WordsAfterSpaceOnlyWhereEveryMatchHoldsOne) {
  struct Case {
    std::string_view pattern;
    std::string_view literal;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {R"((ab\s+)(cd\s+x))", "ab", {"cd"}},
      {R"((ab\s+)((?:cd|e-f)\s+)([^\[\s]\S*))", "ab", {"cd", "e-f"}},
      {R"((ab\s*[:=]\s*)(x))", "ab", {":", "="}},
      {R"((?i)(AB\s+Cd\s+)(x))", "ab", {"cd"}},
      {R"((ab\s+cd*)(x))", "ab", {"c"}},
      // Left out, repeated or not a plain word: none.
      {R"((ab\s+)((?:cd|ef)?\s+)(x))", "ab", {}},
      {R"((ab\s+)?(cd))", "ab", {}},
      {R"((ab\s+)(cd)*(x))", "ab", {}},
      {R"((ab\s+(cd)?x))", "ab", {}},
      {R"((ab\s+c?d)(x))", "ab", {}},
      {R"((ab\s*[:=]?x)(y))", "ab", {}},
      {R"((ab\s*[:=]{0,1}x)(y))", "ab", {}},
      {R"((ab\s+[^x])(y))", "ab", {}},
      {R"((ab\s+[a-z])(y))", "ab", {}},
      {R"((ab\s+(?:c\s+d|e))(y))", "ab", {}},
      {R"((ab\s+\d+)(y))", "ab", {}},
      {R"((ab[ \t]+cd)(y))", "ab", {}},
      {R"((abc\s+d)(y))", "ab", {}},
      {R"((xy\s+d)(y))", "ab", {}},
      {R"((ab\s+"x)(y))", "ab", {}},
      {R"((ab\s+)(cd)", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_after_space(c.pattern, c.literal), c.words) << c.pattern;
}

// A place the word after the literal's white space rules out is no start;
// every place RE2 matches at stays one, whatever the white space or the
// text's end.
TEST(RuleTable, WordAfterTheLiteralDropsOnlyPlacesRe2DoesNotMatch) {
  const std::vector<std::string> texts = {
      "password 0 x",
      "password\t0\tx",
      "password\r\n0 x",
      "password\x0B\f0 x",
      "password\u00A00 x",
      "password\u30000 x",
      "password\u2028is x",
      "password\u0085is x",
      "password \u00A0 is x",
      "PASSWORD IS x",
      "Password: x",
      "password=x",
      "passwordis x",
      "password",
      "password ",
      "password 0",
      "password 0 ",
      "password is",
      "password i",
      "password :",
      "password 7",
      "password 7 0A1B",
      "password 00 x",
      "passwords 0 x",
      "password encrypted E",
      "password clear C",
      "password clea",
      "password Encrypted E",
      "password r\u00E9seau x",
      "enable\x0Bsecret 5 x",
      "enable  secretx",
      "enable password 7 x",
      "enable\u00A0password x",
      "snmp-server\fcommunity c RO",
      "snmp-server host h c",
      "snmp-server communit",
      "isis authentication-key k",
      "authorization:basic QWxhZGRpbjpvcGVu",
      "Authorization: Basic\tQWxhZGRpbjpvcGVu",
      "authorization: bearer QWxhZGRpbjpvcGVu",
      "AWS_ACCESS_KEY_ID = AKIAIOSFODNN7EXAMPLE",
      "aws_access_key_id\n:AKIAIOSFODNN7EXAMPLE",
      "aws_access_key_id AKIAIOSFODNN7EXAMPLE",
      "pa\u017F\u017Fword is x",
  };
  const auto& table = *shared_rule_table();
  std::size_t checked = 0;
  std::vector<std::size_t> starts;
  for (const Rule& rule : table.rules) {
    if (rule.next_words.empty()) continue;
    for (const auto& text : texts) {
      if (!table.match_starts(rule, text, !folds_beyond_ascii(text), starts)) continue;
      for (std::size_t at = 0; at < text.size(); ++at) {
        re2::StringPiece whole;
        if (!rule.regex->Match(text, at, text.size(), re2::RE2::ANCHOR_START, &whole, 1)) continue;
        ++checked;
        EXPECT_NE(std::find(starts.begin(), starts.end(), at), starts.end())
            << rule.name << " at " << at << ": " << text;
      }
    }
  }
  EXPECT_GT(checked, 20u);
  // The literal at the text's start, with white space after it, and then
  // no word the rule goes on with.
  const std::vector<std::tuple<std::string_view, std::size_t, std::string>> dropped = {
      {"cleartext-password", 0, "password 7 x"},
      {"cleartext-password", 0, "password \t"},
      {"cisco-type-7", 0, "password\r\n0 x"},
      {"password-encrypted", 0, "password clea"},
      {"cisco-enable-password", 0, "enable secret 5 x"},
      {"snmp-community", 4, "snmp-server community c"},
      {"generic-password", 0, "PASSWORD 0 x"},
      {"generic-password", 1, "Password\tis x"},
  };
  for (const auto& [name, n, text] : dropped) {
    ASSERT_TRUE(table.match_starts(nth_rule(table, name, n), text, true, starts));
    EXPECT_TRUE(starts.empty()) << name << ": " << text;
  }
}

TEST(RuleTable, LeadingLiteralOnlyWhereEveryMatchBeginsWithIt) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"((enable\s+secret\s+)(x))", "enable"},
      {R"(()(gh[pousr]_[A-Za-z0-9]{20,}))", "gh"},
      {R"(()(sk-proj-[A-Za-z0-9_-]{20,}))", "sk-proj-"},
      {R"((\$argon2(?:id|i|d)\$)(x))", "$argon2"},
      {R"((abc*)(x))", "ab"},
      {R"((abc|d)(x))", ""},
      {R"((abc)(x)|y)", ""},
      {R"((abc)?(x))", ""},
      {R"((ab(?:c|d)e)(x))", "ab"},
      {R"((?i)(password\s+)(x))", ""},
      {R"((?i)("[a-z]*")(x))", "\""},
      {R"((?m)^(\s*key)(x))", ""},
      {R"(([sr]k_)(x))", ""},
      {R"(abc)", ""},
  };
  for (const auto& [pattern, literal] : cases) EXPECT_EQ(leading_literal(pattern), literal) << pattern;
}

}  // namespace
}  // namespace velmora::redaction
