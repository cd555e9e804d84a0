// Redaction of 4 MiB of text as a session holds it, generated from a seed:
// the same text in every run, made of varied parts rather than one block
// repeated. Three mixes:
//   BM_RedactScrollback  device configurations of several vendors with
//                        their secrets, show output and shell sessions
//                        between them
//   BM_RedactCliOutput   show output, logs and shell commands without
//                        quotes, a configuration secret now and then
//   BM_RedactJsonOutput  JSON replies of devices and controllers and quoted
//                        configuration, with a few secrets among them
// Each runs in turns with its anchor, the same rules applied one pass per
// rule over the whole text (what the differential test compares against),
// and reports the anchor's speed, its own over the anchor's
// (`over_one_pass_per_rule`), the same by each's thread CPU time, which a
// loaded machine disturbs less, and the marks written. It fails when the two
// ways' outputs differ.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench_mix.hpp"
#include "bench_turns.hpp"
#include "one_pass_per_rule.hpp"
#include "velmora/redaction/redactor.hpp"

namespace {

using velmora::bench::Rng;

// 4,194,304 bytes, the exact length of each generated text, since `mix` cuts to it.
constexpr std::size_t k_size = 4u << 20;

const char* const k_hosts[] = {"core-rtr-1", "core-rtr-2", "dist-sw-2",     "edge-fw1", "mx1",
                               "leaf-101",   "spine-1",    "branch-rtr-17", "pe-3.lon", "acc-sw-4b"};
const char* const k_users[] = {"admin", "netops", "backup", "monitor", "jdoe", "svc_ansible"};
// The escapes spell UTF-8 bytes, so that multi-byte characters reach the redactor. A hex escape
// runs on until the first character that is not a hex digit: the text after one must not start
// with a digit or a letter from a to f.
const char* const k_descriptions[] = {"uplink to dist-sw-2",
                                      "to core-rtr-1 Gi0/0/1",
                                      "customer ACME circuit 4471",
                                      "MGMT",
                                      "transit \xE2\x86\x92 r\xC3\xA9seau partenaire",
                                      "server rack 4 row 2",
                                      "WAN - ISP B (backup)",
                                      "\xE6\xB8\xAC\xE8\xA9\xA6 lab port"};
const char* const k_ios_ports[] = {"GigabitEthernet0/0/", "GigabitEthernet1/0/", "TenGigabitEthernet1/1/",
                                   "FastEthernet0/",      "Port-channel",        "Vlan"};
const char* const k_prompts_linux[] = {"admin@jump1:~$ ", "root@collector:/var/log# ", "netops@bastion:~/lab$ "};

// Each prefix already ends where the number belongs, so 12 gives "Vlan12" or
// "GigabitEthernet0/0/12". The `std::string` is needed because the picked entry is a plain
// pointer.
std::string ios_port(Rng& r) { return std::string(r.pick(k_ios_ports)) + r.number(1, 48); }
// The kind goes between the first two dollar signs, and another one splits the rest: "9" gives
// "$9$", a first part, "$" and a second part. Callers pass the kind that fits the keyword they
// write in front of it.
std::string hash_like(Rng& r, std::string_view kind) {
  return std::string("$") + std::string(kind) + "$" +
         r.of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 14) + "$" +
         r.of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 43);
}
std::string junos_secret(Rng& r) { return "$9$" + r.of("abcdefghijkLMNOPQRS.-/0123456789", r.between(12, 30)); }
// Gives for example "Mar  7 09:05:02.123". Days stop at 28 so that the date exists in every month.
// The fields have fixed widths, 19 characters in all, and `linux_session` relies on that when it
// cuts the milliseconds off.
std::string stamp(Rng& r) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s %2zu %02zu:%02zu:%02zu.%03zu", r.pick(months), r.between(1, 28), r.below(24),
                r.below(60), r.below(60), r.below(1000));
  return text;
}

// Each part is a command and its output as a terminal shows it.

std::string ios_show_interface(Rng& r, const std::string& host) {
  // Drawn once and reused, so the command, the status line and the rest of the output name the
  // same port. The hardware address below is kept in a variable for the same reason.
  const auto port = ios_port(r);
  // One draw decides both the port state and the line protocol, so the two never contradict each
  // other.
  const bool up = r.chance(85);
  const auto mac = r.mac(true);
  std::string out = host + "#show interfaces " + port + "\r\n" + port + " is " + (up ? "up" : "administratively down") +
                    ", line protocol is " + (up ? "up" : "down") + "\r\n  Hardware is ISR4331-3x1GE, address is " +
                    mac + " (bia " + mac + ")\r\n";
  if (r.chance(70)) out += "  Description: " + std::string(r.pick(k_descriptions)) + "\r\n";
  out += "  Internet address is " + r.ipv4() + "/" + r.number(24, 31) + "\r\n";
  out += "  MTU " + std::string(r.chance(80) ? "1500" : "9216") + " bytes, BW " +
         r.pick({"1000000", "10000000", "100000"}) + " Kbit/sec, DLY 10 usec,\r\n     reliability 255/255, txload " +
         r.number(1, 40) + "/255, rxload " + r.number(1, 40) +
         "/255\r\n  Encapsulation ARPA, loopback not set\r\n  Keepalive set (10 sec)\r\n";
  out += "  5 minute input rate " + r.number(0, 900000000) + " bits/sec, " + r.number(0, 90000) + " packets/sec\r\n";
  out += "  5 minute output rate " + r.number(0, 900000000) + " bits/sec, " + r.number(0, 90000) + " packets/sec\r\n";
  // These bounds do not fit in 32 bits: 4,000,000,000 is too large for a signed value and
  // 900,000,000,000 for any. Narrowing the parameters of `number` would break this line.
  out += "     " + r.number(1000, 4000000000) + " packets input, " + r.number(100000, 900000000000) +
         " bytes, 0 no buffer\r\n     Received " + r.number(0, 99999) + " broadcasts (" + r.number(0, 9999) +
         " IP multicasts)\r\n     0 runts, 0 giants, 0 throttles\r\n     " + r.number(0, 40) + " input errors, " +
         r.number(0, 30) + " CRC, 0 frame, 0 overrun, 0 ignored\r\n";
  return out;
}

std::string ios_show_route(Rng& r, const std::string& host) {
  std::string out = host +
                    "#show ip route\r\nCodes: L - local, C - connected, S - static, R - RIP, M - mobile, B - BGP\r\n"
                    "       O - OSPF, IA - OSPF inter area, E1 - OSPF external type 1\r\n\r\n"
                    "Gateway of last resort is " +
                    r.ipv4() + " to network 0.0.0.0\r\n\r\n";
  // The count is drawn in the loop's initializer, so it is fixed before the first row. Drawing it
  // in the condition would draw again on each pass, changing both the number of rows and the
  // values after them. The other loops here follow the same pattern.
  for (std::size_t i = 0, n = r.between(4, 18); i < n; ++i) {
    // Every code is padded to five characters, so the addresses after it start in the same column.
    const char* code = r.pick({"O    ", "O IA ", "B    ", "S    ", "C    ", "L    ", "O E2 "});
    out += std::string("      ") + code + r.ipv4() + "/" + r.number(8, 32) + " [" + r.number(1, 200) + "/" +
           r.number(0, 5000) + "] via " + r.ipv4() + ", " + r.number(0, 23) + ":" + r.number(10, 59) + ":" +
           r.number(10, 59) + ", " + ios_port(r) + "\r\n";
  }
  return out;
}

std::string ios_show_logging(Rng& r, const std::string& host) {
  std::string out = host + "#show logging | last " + r.number(5, 30) + "\r\n";
  for (std::size_t i = 0, n = r.between(3, 14); i < n; ++i) {
    // Drawn for every line, even for the messages that name no port. Moving it into the cases that
    // use it would change the sequence of draws and with it the rest of the generated text.
    const auto port = ios_port(r);
    // Cases 0 to 4 are listed and the sixth message is the default, so a new message needs both a
    // case and a higher bound here.
    switch (r.below(6)) {
      case 0: out += "*" + stamp(r) + ": %LINK-3-UPDOWN: Interface " + port + ", changed state to up\r\n"; break;
      case 1:
        out += "*" + stamp(r) + ": %LINEPROTO-5-UPDOWN: Line protocol on Interface " + port + ", changed state to " +
               (r.chance(50) ? "up" : "down") + "\r\n";
        break;
      case 2:
        out += "*" + stamp(r) + ": %SEC_LOGIN-5-LOGIN_SUCCESS: Login Success [user: " + r.pick(k_users) +
               "] [Source: " + r.ipv4() + "] [localport: 22] at " + stamp(r) + " UTC\r\n";
        break;
      case 3:
        out += "*" + stamp(r) + ": %SYS-5-CONFIG_I: Configured from console by " + r.pick(k_users) + " on vty" +
               r.number(0, 4) + " (" + r.ipv4() + ")\r\n";
        break;
      case 4:
        out += "*" + stamp(r) + ": %BGP-5-ADJCHANGE: neighbor " + r.ipv4("192.0.2.") + " " +
               (r.chance(50) ? "Up" : "Down BGP Notification sent") + "\r\n";
        break;
      default:
        out += "*" + stamp(r) + ": %OSPF-5-ADJCHG: Process 1, Nbr " + r.ipv4() + " on " + port +
               " from LOADING to FULL, Loading Done\r\n";
    }
  }
  return out;
}

std::string ios_bgp_summary(Rng& r, const std::string& host) {
  std::string out = host + "#show ip bgp summary\r\nBGP router identifier " + r.ipv4() +
                    ", local AS number 65000\r\nBGP table version is " + r.number(1000, 99999999) +
                    ", main routing table version " + r.number(1000, 99999999) +
                    "\r\n\r\nNeighbor        V           AS MsgRcvd MsgSent   TblVer  InQ OutQ Up/Down  State/PfxRcd\r\n";
  for (std::size_t i = 0, n = r.between(2, 9); i < n; ++i) {
    char line[160];
    // The widest row these ranges give is 83 characters with its line end, well within the buffer.
    // `snprintf` would cut a longer row and lose its line end, so check the sum when widening a
    // column.
    std::snprintf(line, sizeof line, "%-15s 4 %12zu %7zu %7zu %8zu %4zu %4zu %-8s %zu\r\n",
                  r.ipv4("198.51.100.").c_str(), r.between(64512, 65534), r.below(9999999), r.below(9999999),
                  r.below(99999), r.below(3), r.below(3), r.chance(50) ? "2d03h" : "1w2d", r.below(900000));
    out += line;
  }
  return out;
}

std::string arista_interfaces_status(Rng& r, const std::string& host) {
  std::string out =
      host + "#show interfaces status\r\nPort       Name               Status       Vlan     Duplex Speed  Type\r\n";
  for (std::size_t i = 0, n = r.between(6, 24); i < n; ++i) {
    char line[160];
    // The widths are minimums and count bytes: the 26-byte "customer ACME circuit 4471" is not cut
    // to 18 but pushes the later columns right. The string behind `c_str()` is a temporary, which
    // lives until the end of this statement and so outlasts the call.
    std::snprintf(line, sizeof line, "Et%-8zu %-18s %-12s %-8s %-6s %-6s 10GBASE-SR\r\n", i + 1,
                  r.chance(40) ? r.pick(k_descriptions) : "", r.chance(80) ? "connected" : "notconnect",
                  r.chance(30) ? "trunk" : r.number(1, 4094).c_str(), "full", r.chance(70) ? "10G" : "25G");
    out += line;
  }
  return out;
}

std::string junos_terse(Rng& r, const std::string& host) {
  std::string out = "netops@" + host +
                    "> show interfaces terse\nInterface               Admin Link Proto    Local                 Remote\n";
  for (std::size_t i = 0, n = r.between(5, 16); i < n; ++i) {
    const std::string port = std::string(r.pick({"ge-0/0/", "xe-0/1/", "et-0/0/"})) + r.number(0, 47);
    // Pads both rows to column 24; the second row has two fewer spaces because ".0" takes their
    // place. "ge-0/0/47" has 9 characters and gets 15 and 13 spaces. The subtraction is unsigned,
    // so a port name over 22 characters would wrap round to a huge count.
    out += port + std::string(24 - port.size(), ' ') + "up    up\n" + port + ".0" + std::string(22 - port.size(), ' ') +
           "up    up   inet     " + r.ipv4() + "/" + r.number(24, 31) + "\n";
  }
  return out;
}

std::string linux_session(Rng& r) {
  const std::string prompt = r.pick(k_prompts_linux);
  // One of five commands with its output, each ending in a bare newline, where the IOS parts end
  // their lines with a carriage return and a newline.
  switch (r.below(5)) {
    case 0: {
      std::string out =
          prompt + "ip -s link show eth" + r.number(0, 3) +
          "\n2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DEFAULT group default qlen 1000\n    link/ether " +
          r.mac(false) + " brd ff:ff:ff:ff:ff:ff\n    RX:  bytes packets errors dropped  missed   mcast\n    " +
          r.number(1000, 99999999999) + " " + r.number(1000, 99999999) + "      0       " + r.number(0, 99) +
          "       0   " + r.number(0, 99999) + "\n    TX:  bytes packets errors dropped carrier collsns\n    " +
          r.number(1000, 99999999999) + "  " + r.number(1000, 99999999) + "      0       0       0       0\n";
      return out;
    }
    case 1: {
      std::string out = prompt + "ss -tn state established\nRecv-Q Send-Q   Local Address:Port    Peer Address:Port\n";
      for (std::size_t i = 0, n = r.between(3, 15); i < n; ++i) {
        out += r.number(0, 9) + "      " + r.number(0, 999) + "      " + r.ipv4() + ":" + r.number(1024, 65535) +
               "     " + r.ipv4() + ":" + r.pick({"22", "443", "830", "161", "5432"}) + "\n";
      }
      return out;
    }
    case 2: {
      std::string out = prompt + "journalctl -u sshd --since today | tail\n";
      for (std::size_t i = 0, n = r.between(3, 12); i < n; ++i) {
        // Keeps "Mar  7 09:05:02" of the stamp and drops the milliseconds, as syslog lines in this
        // form have none.
        out += stamp(r).substr(0, 15) + " collector sshd[" + r.number(1000, 99999) + "]: " +
               (r.chance(70) ? "Accepted publickey for " + std::string(r.pick(k_users)) + " from " + r.ipv4() +
                                   " port " + r.number(1024, 65535) + " ssh2: ED25519 SHA256:" + r.alnum(43)
                             : "Connection closed by authenticating user " + std::string(r.pick(k_users)) + " " +
                                   r.ipv4() + " port " + r.number(1024, 65535) + " [preauth]") +
               "\n";
      }
      return out;
    }
    case 3: {
      std::string out = prompt + "df -h\nFilesystem      Size  Used Avail Use% Mounted on\n";
      for (const char* mount : {"/", "/boot", "/var", "/srv/captures"}) {
        // The sizes and the percentage are drawn independently and do not add up. Only the shape
        // of the row matters here.
        out += "/dev/sd" + r.of("abc", 1) + r.number(1, 4) + "       " + r.number(1, 900) + "G  " + r.number(1, 400) +
               "G  " + r.number(1, 400) + "G  " + r.number(1, 99) + "% " + mount + "\n";
      }
      return out;
    }
    default: {
      std::string out = prompt + "ping -c 4 " + r.ipv4() + "\n";
      for (int i = 1; i <= 4; ++i) {
        out += "64 bytes from 10.0.0.1: icmp_seq=" + std::to_string(i) + " ttl=" + r.number(50, 64) +
               " time=" + r.number(0, 40) + "." + r.number(100, 999) + " ms\n";
      }
      return out + "--- ping statistics ---\n4 packets transmitted, 4 received, 0% packet loss, time 3004ms\n";
    }
  }
}

// A configuration section with its secrets, in one of several vendors' forms.
std::string configuration(Rng& r, const std::string& host) {
  // Four forms, which differ in how a secret is delimited: bare words up to the line end, quoted
  // values in set commands, bare words again, and values closed by a semicolon inside nested
  // braces.
  switch (r.below(4)) {
    case 0: {
      std::string out = host + "#show running-config\r\nBuilding configuration...\r\n\r\nhostname " + host + "\r\n";
      out += "enable secret 9 " + hash_like(r, "9") + "\r\n";
      for (std::size_t i = 0, n = r.between(1, 3); i < n; ++i) {
        out += "username " + std::string(r.pick(k_users)) + " privilege 15 secret " +
               (r.chance(50) ? "5 " + hash_like(r, "1") : "9 " + hash_like(r, "9")) + "\r\n";
      }
      // This secret stands in the middle of its line, with an access mode and a list number after
      // it, so a mark has to end before the rest of the line.
      if (r.chance(60)) out += "snmp-server community " + r.alnum(r.between(6, 14)) + " RO " + r.number(1, 99) + "\r\n";
      if (r.chance(50)) out += "tacacs-server key 7 " + r.hex(r.between(12, 24)) + "\r\n";
      for (std::size_t i = 0, n = r.between(1, 5); i < n; ++i) {
        out += "interface " + ios_port(r) + "\r\n description " + r.pick(k_descriptions) + "\r\n ip address " +
               r.ipv4() + " 255.255.255." + r.pick({"252", "0", "248", "128"}) + "\r\n";
        if (r.chance(30)) out += " ip ospf message-digest-key 1 md5 " + r.alnum(r.between(6, 16)) + "\r\n";
        out += " no shutdown\r\n!\r\n";
      }
      out += "router bgp 65000\r\n";
      for (std::size_t i = 0, n = r.between(1, 3); i < n; ++i) {
        // Kept in a variable so that the password line, when there is one, belongs to the neighbor
        // declared just before it.
        const auto peer = r.ipv4("192.0.2.");
        out += " neighbor " + peer + " remote-as " + r.number(64512, 65534) + "\r\n";
        if (r.chance(50)) out += " neighbor " + peer + " password " + r.alnum(r.between(8, 16)) + "\r\n";
      }
      if (r.chance(40)) out += "ntp authentication-key 1 md5 " + r.alnum(12) + " 7\r\n";
      return out + "line vty 0 4\r\n transport input ssh\r\nend\r\n";
    }
    case 1: {
      std::string out = "netops@" + host + "> show configuration | display set\n";
      // Here the secrets stand between double quotes, unlike in the IOS form above, and the
      // closing quote is not part of the value.
      out += "set system host-name " + host + "\nset system root-authentication encrypted-password \"" +
             hash_like(r, "6") + "\"\n";
      out += "set system login user " + std::string(r.pick(k_users)) +
             " class super-user authentication encrypted-password \"" + hash_like(r, "6") + "\"\n";
      if (r.chance(60)) out += "set system tacplus-server " + r.ipv4() + " secret \"" + junos_secret(r) + "\"\n";
      if (r.chance(50)) out += "set snmp community \"" + r.alnum(r.between(6, 12)) + "\" authorization read-only\n";
      for (std::size_t i = 0, n = r.between(2, 6); i < n; ++i) {
        // One draw serves both lines, so the description and the address are set on the same port.
        const auto port = "ge-0/0/" + r.number(0, 47);
        out += "set interfaces " + port + " description \"" + r.pick(k_descriptions) + "\"\nset interfaces " + port +
               " unit 0 family inet address " + r.ipv4() + "/" + r.number(24, 31) + "\n";
      }
      if (r.chance(50)) {
        out += "set protocols bgp group transit neighbor " + r.ipv4("198.51.100.") + " authentication-key \"" +
               junos_secret(r) + "\"\n";
      }
      return out;
    }
    case 2: {
      std::string out = host + "#show running-config section username|management\r\n";
      out += "username admin privilege 15 role network-admin secret sha512 " + hash_like(r, "6") + "\r\n";
      if (r.chance(50)) out += "radius-server host " + r.ipv4() + " key 7 " + r.hex(16) + "\r\n";
      return out + "management api http-commands\r\n   no shutdown\r\n";
    }
    default: {
      std::string out = "admin@" + host + "> show config running\n";
      // The hash is followed directly by a semicolon, not by a space or a line end, so that
      // character is what limits the value.
      out += "mgt-config {\n  users {\n    admin {\n      phash " + hash_like(r, "1") +
             ";\n      permissions {\n"
             "        role-based {\n          superuser yes;\n        }\n      }\n    }\n  }\n}\n";
      if (r.chance(50))
        out +=
            "deviceconfig {\n  system {\n    snmp-setting {\n      access-setting {\n        version {\n"
            "          v2c {\n            snmp-community-string " +
            r.alnum(10) +
            ";\n          }\n"
            "        }\n      }\n    }\n  }\n}\n";
      return out;
    }
  }
}

std::string env_and_urls(Rng& r) {
  const std::string prompt = r.pick(k_prompts_linux);
  std::string out = prompt + "env | grep -i -e url -e key\n";
  // The password sits inside a URL, between "app:" and the "@" before the host. The `NETBOX_URL`
  // line at the end is the counterpart, a URL without credentials.
  out += "DATABASE_URL=postgres://app:" + r.alnum(r.between(8, 16)) + "@db" + r.number(1, 9) + ".internal:5432/app\n";
  if (r.chance(50)) out += "AWS_ACCESS_KEY_ID=AKIA" + r.of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 16) + "\n";
  if (r.chance(40)) out += "GITHUB_TOKEN=ghp_" + r.alnum(36) + "\n";
  out += "NETBOX_URL=https://nb.example.net/api/\n";
  return out;
}

// JSON as devices and controllers answer, compact or indented.
std::string json_reply(Rng& r, const std::string& host) {
  // Chosen once for the whole reply. `nl` carries the line break with its indent and `sp` the
  // space after a colon; both are empty in the compact form. An indented reply thus has "\"kind\":
  // \"ConfigMap\"," and then a new line, a compact one runs straight on.
  const bool indented = r.chance(50);
  const std::string nl = indented ? "\n  " : "";
  const std::string sp = indented ? " " : "";
  switch (r.below(4)) {
    case 0:
      return "admin@" + host + "> show system info | display json\n{\"system\":" + sp + "{" + nl +
             "\"hostname\":" + sp + "\"" + host + "\"," + nl + "\"ip-address\":" + sp + "\"" + r.ipv4() + "\"," + nl +
             "\"mac-address\":" + sp + "\"" + r.mac(false) + "\"," + nl + "\"uptime\":" + sp + "\"" + r.number(1, 400) +
             " days, " + r.number(0, 23) + ":0" + r.number(0, 9) + ":" + r.number(10, 59) + "\"," + nl +
             "\"model\":" + sp + "\"" + r.pick({"PA-3220", "PA-440", "PA-5250"}) + "\"," + nl + "\"serial\":" + sp +
             "\"" + r.of("0123456789", 12) + "\"," + nl + "\"sw-version\":" + sp + "\"10." + r.number(0, 2) + "." +
             r.number(0, 12) + "\"}}\n";
    case 1: {
      std::string out = "$ curl -s https://nb.example.net/api/dcim/devices/?site=" +
                        std::string(r.pick({"lon1", "fra2", "nyc3"})) + "\n{\"count\":" + sp;
      // Drawn before the array is written because the reply states it first: "count" must match
      // the number of results that follow.
      const auto n = r.between(1, 5);
      out += std::to_string(n) + ",\"next\":null,\"results\":[";
      for (std::size_t i = 0; i < n; ++i) {
        // The comma goes before each result except the first, which leaves none behind the last
        // one and keeps the array valid JSON.
        out += std::string(i ? "," : "") + nl + "{\"id\":" + sp + r.number(1, 9999) + ",\"name\":" + sp + "\"" +
               r.pick(k_hosts) + "\",\"device_type\":{\"model\":\"" + r.pick({"ISR4331", "MX204", "DCS-7050SX3"}) +
               "\"},\"status\":{\"value\":\"active\",\"label\":\"Active\"},\"primary_ip4\":{\"address\":\"" + r.ipv4() +
               "/32\"},\"custom_fields\":{\"snmp_location\":\"rack " + r.number(1, 40) +
               "\"},\"last_updated\":\"2026-" + r.number(10, 12) + "-1" + r.number(0, 9) + "T22:10:04Z\"}";
      }
      return out + "]}\n";
    }
    case 2:
      return "$ kubectl get configmap " + std::string(r.pick({"app", "collector", "netbox"})) +
             " -o json\n{\"apiVersion\":" + sp + "\"v1\"," + nl + "\"kind\":" + sp + "\"ConfigMap\"," + nl +
             "\"metadata\":" + sp + "{\"name\":" + sp + "\"app\",\"resourceVersion\":" + sp + "\"" +
             r.number(1000, 999999) + "\"}," + nl + "\"data\":" + sp + "{\"LOG_LEVEL\":" + sp + "\"info\"," + nl +
             (r.chance(60) ? "\"api_token\":" + sp + "\"" + r.alnum(r.between(12, 32)) + "\"," + nl : "") +
             "\"listen\":" + sp + "\":" + r.number(1024, 9999) + "\"}}\n";
    default:
      // The key in the command's header is already elided, so the secret is in the body. There
      // "psk" appears twice, first as the value of "authMode" and then as the name of the field
      // holding the passphrase; only the second is followed by a secret.
      return "$ curl -s -H 'X-Cisco-Meraki-API-Key: ...' https://api.meraki.com/api/v1/networks/N_" +
             r.of("0123456789", 8) + "/wireless/ssids/" + r.number(0, 14) + "\n{\"number\":" + sp + r.number(0, 14) +
             ",\"name\":" + sp + "\"" + r.pick({"Corp", "Guest", "IoT"}) + "\",\"enabled\":" + sp +
             "true,\"authMode\":" + sp + "\"psk\"," + nl + "\"psk\":" + sp + "\"" + r.alnum(r.between(8, 20)) +
             "\",\"visible\":" + sp + "true}\n";
  }
}

using Part = std::function<std::string(Rng&, const std::string&)>;

// Parts drawn by weight until the text has `k_size` bytes.
std::string mix(std::uint64_t seed, const std::vector<std::pair<int, Part>>& parts) {
  Rng r(seed);
  int total = 0;
  for (const auto& p : parts) total += p.first;
  std::string text;
  while (text.size() < k_size) {
    const std::string host = r.pick(k_hosts);
    // A number below the sum of the weights, from which the loop takes each weight in turn until
    // it drops below zero. With weights 6, 3, 2, 1 and 1, a draw of 7 becomes 1 and then -2, which
    // selects the second part; draws 0 to 5 select the first.
    int at = static_cast<int>(r.below(static_cast<std::size_t>(total)));
    for (const auto& [weight, part] : parts) {
      if ((at -= weight) < 0) {
        text += part(r, host);
        break;
      }
    }
  }
  // The loop ends at or above the target, so this only ever shortens. The cut can fall anywhere,
  // even inside a secret or a multi-byte character, so the last part may be incomplete.
  text.resize(k_size);
  return text;
}

std::string linux_part(Rng& r, const std::string&) { return linux_session(r); }
std::string env_part(Rng& r, const std::string&) { return env_and_urls(r); }

const std::string& text_of(int which) {
  // All three texts are built together on the first call, about 12 MiB, and kept until the program
  // ends. That makes the first call slow even when a filter selects one benchmark. The index must
  // be 0 to 2 and is not checked. Weights count draws, not bytes: configurations are 4 of 17 draws
  // in the first text but 1 of 21 in the second.
  static const std::string texts[] = {
      mix(1, {{4, configuration},
              {3, ios_show_interface},
              {2, ios_show_route},
              {2, ios_show_logging},
              {1, ios_bgp_summary},
              {1, junos_terse},
              {2, linux_part},
              {1, env_part},
              {1, json_reply}}),
      mix(2, {{4, ios_show_interface},
              {3, ios_show_route},
              {3, ios_show_logging},
              {2, ios_bgp_summary},
              {2, arista_interfaces_status},
              {2, junos_terse},
              {4, linux_part},
              {1, configuration}}),
      mix(3, {{6, json_reply}, {3, configuration}, {2, ios_show_interface}, {1, linux_part}, {1, env_part}}),
  };
  return texts[which];
}

// Counts only the time this thread was running, not the time it waited for a processor. The
// absolute value means little; callers subtract two readings taken on the same thread.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::size_t marks(const std::string& out) {
  std::size_t n = 0;
  // Counts opening texts only, so the rule named in the mark does not matter. Searching on from
  // the next character is enough, because the pattern cannot overlap itself.
  for (auto at = out.find("[REDACTED:"); at != std::string::npos; at = out.find("[REDACTED:", at + 1)) ++n;
  return n;
}

// Each iteration is one round: the redactor and the anchor in turns, timed
// by the redactor.
void redact_in_turns(benchmark::State& state, int which) {
  // The input, the redactor and the rule table are all ready before the loop, so neither side is
  // charged for setting them up.
  const std::string& input = text_of(which);
  const velmora::redaction::Redactor redactor;
  const auto& table = *velmora::redaction::shared_rule_table();
  // Index 0 is the redactor and index 1 the anchor, here and in `out`. Each round adds one entry
  // per side to both lists, which keeps the sums taken at the end comparable.
  std::vector<double> wall[2], cpu[2];
  std::string out[2];
  std::size_t round = 0;
  for (auto _ : state) {
    velmora::bench::round_in_turns(round++, 2, [&](int side) {
      // The wall clock is read first at the start and last at the end, so its span encloses the
      // CPU span. Both sides run through the same lines and carry the same overhead.
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_seconds();
      out[side] = side == 0
                      ? velmora::redaction::redact_text(redactor, input)
                      : velmora::redaction::testing::redact_one_pass_per_rule(table, input, {},
                                                                              velmora::redaction::testing::plain_mark);
      cpu[side].push_back(thread_cpu_seconds() - cpu_start);
      wall[side].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return true;
    });
    // Reports only the redactor's time for this round. This value counts because the benchmarks
    // are registered with `UseManualTime`; without it the library would use its own timing, which
    // takes in the anchor and the comparison.
    state.SetIterationTime(wall[0].back());
    // Compared every round but outside the timed spans. On a difference the function returns
    // before any counter is set, so a wrong result never comes with a speed.
    if (out[0] != out[1]) {
      state.SkipWithError("the redactor's output differs from one pass per rule's");
      return;
    }
  }
  using velmora::bench::sum;
  // The number of recorded times is the number of rounds, so ten rounds give 41,943,040 bytes. The
  // same total serves both sides, as each goes over the whole input once per round.
  const double bytes = static_cast<double>(input.size() * wall[0].size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Divided by hand rather than set as a rate counter, because the library would divide by the
  // reported time, which is the redactor's and not the anchor's.
  state.counters["one_pass_per_rule_bytes_per_second"] = bytes / sum(wall[1]);
  // The anchor's time over the redactor's, so above 1 means the redactor is faster: 2.0 s against
  // 0.5 s gives 4. The CPU ratio below reads the same way.
  state.counters["over_one_pass_per_rule"] = sum(wall[1]) / sum(wall[0]);
  state.counters["cpu_over_one_pass_per_rule"] = sum(cpu[1]) / sum(cpu[0]);
  // Taken from the last round alone, not summed, so the count does not grow with the number of
  // iterations.
  state.counters["marks"] = static_cast<double>(marks(out[0]));
}

void BM_RedactScrollback(benchmark::State& state) { redact_in_turns(state, 0); }
// The iteration count is fixed because the library would otherwise choose it from the reported
// time, which leaves the anchor's share out and could make a run far longer than intended.
BENCHMARK(BM_RedactScrollback)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
void BM_RedactCliOutput(benchmark::State& state) { redact_in_turns(state, 1); }
BENCHMARK(BM_RedactCliOutput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
// The number passed here, as in the two benchmarks above, is the position in the list inside
// `text_of`, so reordering that list would silently give a benchmark another mix.
void BM_RedactJsonOutput(benchmark::State& state) { redact_in_turns(state, 2); }
BENCHMARK(BM_RedactJsonOutput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
