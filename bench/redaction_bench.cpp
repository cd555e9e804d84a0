// Redaction of a whole 4 MiB scrollback: device configurations of several
// vendors with their secrets, show output between them; then CLI output as
// most sessions hold it, once without quotes and once with JSON replies and
// quoted configuration. The anchor is the same rules applied one pass per
// rule over the whole text (what the differential test compares against),
// measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "one_pass_per_rule.hpp"
#include "velmora/redaction/redactor.hpp"

namespace {

std::string mixed_configuration(std::size_t size) {
  const std::string block =
      "hostname core-rtr-1\r\n"
      "enable secret 9 $9$nhEmQVczB7dqsO$X.HsgL6x1il0RxkOSSvyQYwucySCt7qFm4v7pqCxkKM\r\n"
      "username admin privilege 15 secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0\r\n"
      "snmp-server community N3tw0rkRO RO 10\r\n"
      "tacacs-server key 7 1511021F0725\r\n"
      "interface GigabitEthernet0/0/1\r\n"
      " description uplink to dist-sw-2 \xE2\x86\x92 r\xC3\xA9seau\r\n"
      " ip address 10.0.0.1 255.255.255.252\r\n"
      " ip ospf message-digest-key 1 md5 Md5OspfKey\r\n"
      "router bgp 65000\r\n"
      " neighbor 192.0.2.1 remote-as 65001\r\n"
      " neighbor 192.0.2.1 password Bgp5ecret\r\n"
      "set system tacplus-server 10.1.1.1 secret \"$9$Hk5FCA0IhruOBEhSeW8\"\n"
      "set snmp community \"Publ1cRO\" authorization read-only\n"
      "set mgt-config users admin phash $1$xyzxyzxy$abcdefghijkLMNOP\n"
      "Router#show ip interface brief\r\n"
      "Interface              IP-Address      OK? Method Status                Protocol\r\n"
      "GigabitEthernet0/0/0   192.0.2.1       YES NVRAM  up                    up\r\n"
      "GigabitEthernet0/0/1   10.0.0.1        YES manual up                    up\r\n"
      "Loopback0              10.255.0.1      YES manual up                    up\r\n"
      "  5 minute input rate 2000 bits/sec, 3 packets/sec\r\n"
      "     1234567 packets input, 98765432 bytes, 0 no buffer\r\n"
      "DATABASE_URL=postgres://app:S3cretPw@db.internal:5432/app\n"
      "{\"api_key\": \"LUFRPT1abcdefgh\", \"name\": \"fw1\", \"serial\": \"0123456789\"}\n";
  std::string text;
  while (text.size() < size) text += block;
  text.resize(size);
  return text;
}

std::string repeated(const std::string& block, std::size_t size) {
  std::string text;
  while (text.size() < size) text += block;
  text.resize(size);
  return text;
}

// Show output and logs, one configuration secret in about 2 KB.
std::string cli_output(std::size_t size) {
  return repeated(
      "Router#show interfaces GigabitEthernet0/0/1\r\n"
      "GigabitEthernet0/0/1 is up, line protocol is up\r\n"
      "  Hardware is ISR4331-3x1GE, address is 00a3.d1f4.2b01 (bia 00a3.d1f4.2b01)\r\n"
      "  Description: uplink to dist-sw-2\r\n"
      "  Internet address is 10.0.0.1/30\r\n"
      "  MTU 1500 bytes, BW 1000000 Kbit/sec, DLY 10 usec,\r\n"
      "     reliability 255/255, txload 1/255, rxload 1/255\r\n"
      "  Encapsulation ARPA, loopback not set\r\n"
      "  Keepalive not supported\r\n"
      "  Full Duplex, 1000Mbps, link type is auto, media type is RJ45\r\n"
      "  5 minute input rate 2000 bits/sec, 3 packets/sec\r\n"
      "  5 minute output rate 1000 bits/sec, 2 packets/sec\r\n"
      "     1234567 packets input, 98765432 bytes, 0 no buffer\r\n"
      "     Received 12345 broadcasts (0 IP multicasts)\r\n"
      "     0 runts, 0 giants, 0 throttles\r\n"
      "     0 input errors, 0 CRC, 0 frame, 0 overrun, 0 ignored\r\n"
      "Router#show ip route 10.20.0.0\r\n"
      "Routing entry for 10.20.0.0/16\r\n"
      "  Known via ospf 1, distance 110, metric 20, type intra area\r\n"
      "  Last update from 10.0.0.2 on GigabitEthernet0/0/1, 2d03h ago\r\n"
      "  Routing Descriptor Blocks:\r\n"
      "  * 10.0.0.2, from 10.255.0.2, 2d03h ago, via GigabitEthernet0/0/1\r\n"
      "      Route metric is 20, traffic share count is 1\r\n"
      "Router#show logging | include LINK\r\n"
      "Dec 16 02:11:09.123: %LINK-3-UPDOWN: Interface GigabitEthernet0/0/2, changed state to up\r\n"
      "Dec 16 02:11:10.456: %LINEPROTO-5-UPDOWN: Line protocol on Interface GigabitEthernet0/0/2, changed "
      "state to up\r\n"
      "Router#show running-config | section router bgp\r\n"
      "router bgp 65000\r\n"
      " bgp log-neighbor-changes\r\n"
      " neighbor 192.0.2.1 remote-as 65001\r\n"
      " neighbor 192.0.2.1 password Bgp5ecret\r\n"
      " neighbor 192.0.2.1 update-source Loopback0\r\n"
      "Router#show ip bgp summary\r\n"
      "Neighbor        V           AS MsgRcvd MsgSent   TblVer  InQ OutQ Up/Down  State/PfxRcd\r\n"
      "192.0.2.1       4        65001  123456  123400     4567    0    0 2d03h         812\r\n"
      "198.51.100.7    4        65002   98765   98760     4567    0    0 1w2d          455\r\n"
      "admin@host:~$ ip -s link show eth0\n"
      "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DEFAULT group default qlen 1000\n"
      "    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n"
      "    RX:  bytes packets errors dropped  missed   mcast\n"
      "    9876543210 12345678      0       0       0   23456\n"
      "    TX:  bytes packets errors dropped carrier collsns\n"
      "    1234567890  9876543      0       0       0       0\n",
      size);
}

// JSON replies and quoted configuration, a few secrets in about 2 KB.
std::string json_output(std::size_t size) {
  return repeated(
      "admin@fw1> show system info | display json\n"
      "{\"system\": {\"hostname\": \"fw1\", \"ip-address\": \"10.0.0.5\", \"netmask\": \"255.255.255.0\",\n"
      "  \"default-gateway\": \"10.0.0.1\", \"mac-address\": \"00:1b:17:00:01:10\", \"uptime\": \"12 days, "
      "3:04:05\",\n"
      "  \"model\": \"PA-3220\", \"serial\": \"0123456789\", \"sw-version\": \"10.2.4\", \"app-version\": "
      "\"8766-8347\"}}\n"
      "$ curl -s https://nb.example.net/api/dcim/devices/?name=core-rtr-1\n"
      "{\"count\": 1, \"next\": null, \"previous\": null, \"results\": [{\"id\": 17, \"name\": \"core-rtr-1\",\n"
      "  \"device_type\": {\"id\": 3, \"manufacturer\": {\"id\": 1, \"name\": \"Cisco\", \"slug\": \"cisco\"},\n"
      "  \"model\": \"ISR4331\", \"slug\": \"isr4331\"}, \"role\": {\"id\": 2, \"name\": \"Core\"},\n"
      "  \"status\": {\"value\": \"active\", \"label\": \"Active\"}, \"primary_ip4\": {\"address\": "
      "\"10.255.0.1/32\"},\n"
      "  \"custom_fields\": {\"snmp_location\": \"rack 4\"}, \"last_updated\": \"2026-12-15T22:10:04Z\"}]}\n"
      "root@mx1> show configuration system | display set\n"
      "set system host-name mx1\n"
      "set system domain-name example.net\n"
      "set system time-zone UTC\n"
      "set system root-authentication encrypted-password \"$6$z8sL1$k0pQ9rT2vX\"\n"
      "set system name-server 10.0.0.53\n"
      "set system services ssh protocol-version v2\n"
      "set system syslog host 10.0.0.9 any notice\n"
      "set system ntp server 10.0.0.123\n"
      "set interfaces ge-0/0/0 description \"uplink to core-rtr-1\"\n"
      "set interfaces ge-0/0/0 unit 0 family inet address 10.0.1.1/30\n"
      "set snmp location \"rack 4, row 2\"\n"
      "set snmp community \"Publ1cRO\" authorization read-only\n"
      "$ kubectl get configmap app -o json\n"
      "{\"apiVersion\": \"v1\", \"kind\": \"ConfigMap\", \"metadata\": {\"name\": \"app\", \"namespace\": "
      "\"default\",\n"
      "  \"resourceVersion\": \"123456\", \"uid\": \"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"},\n"
      "  \"data\": {\"LOG_LEVEL\": \"info\", \"api_token\": \"t0k3nValue\", \"listen\": \":8080\"}}\n",
      size);
}

const std::string& text_of(int which) {
  static const std::string texts[] = {mixed_configuration(4u << 20), cli_output(4u << 20), json_output(4u << 20)};
  return texts[which];
}

void redact_text_of(benchmark::State& state, int which) {
  const std::string& input = text_of(which);
  const velmora::redaction::Redactor redactor;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::redaction::redact_text(redactor, input));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void one_pass_per_rule_of(benchmark::State& state, int which) {
  const std::string& input = text_of(which);
  const auto& table = *velmora::redaction::shared_rule_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::redaction::testing::redact_one_pass_per_rule(
        table, input, {}, velmora::redaction::testing::plain_mark));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_RedactScrollback(benchmark::State& state) { redact_text_of(state, 0); }
BENCHMARK(BM_RedactScrollback)->Unit(benchmark::kMillisecond);
void BM_RedactScrollbackOnePassPerRule(benchmark::State& state) { one_pass_per_rule_of(state, 0); }
BENCHMARK(BM_RedactScrollbackOnePassPerRule)->Unit(benchmark::kMillisecond);
void BM_RedactCliOutput(benchmark::State& state) { redact_text_of(state, 1); }
BENCHMARK(BM_RedactCliOutput)->Unit(benchmark::kMillisecond);
void BM_RedactCliOutputOnePassPerRule(benchmark::State& state) { one_pass_per_rule_of(state, 1); }
BENCHMARK(BM_RedactCliOutputOnePassPerRule)->Unit(benchmark::kMillisecond);
void BM_RedactJsonOutput(benchmark::State& state) { redact_text_of(state, 2); }
BENCHMARK(BM_RedactJsonOutput)->Unit(benchmark::kMillisecond);
void BM_RedactJsonOutputOnePassPerRule(benchmark::State& state) { one_pass_per_rule_of(state, 2); }
BENCHMARK(BM_RedactJsonOutputOnePassPerRule)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Took {
  double wall = 0;
  double cpu = 0;
};

// Wall time, and this thread's CPU time, which a loaded machine disturbs less.
template <class F>
Took seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          thread_cpu_seconds() - cpu_start};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both ways in turn, so that a change in the machine's load hits both alike.
void print_figure(int which, const char* label) {
  const std::string& input = text_of(which);
  const auto& table = *velmora::redaction::shared_rule_table();
  const velmora::redaction::Redactor redactor;
  std::vector<double> before_wall, after_wall, before_cpu, after_cpu;
  bool same = true;
  for (int run = 0; run < 7; ++run) {
    std::string old_out, new_out;
    const Took before = seconds([&] {
      old_out = velmora::redaction::testing::redact_one_pass_per_rule(table, input, {},
                                                                      velmora::redaction::testing::plain_mark);
    });
    const Took after = seconds([&] { new_out = velmora::redaction::redact_text(redactor, input); });
    before_wall.push_back(before.wall);
    after_wall.push_back(after.wall);
    before_cpu.push_back(before.cpu);
    after_cpu.push_back(after.cpu);
    same = same && old_out == new_out;
  }
  const double mb = static_cast<double>(input.size()) / 1e6;
  const auto line = [&](const char* clock, const std::vector<double>& before, const std::vector<double>& after) {
    const double old_rate = mb / median(before);
    const double new_rate = mb / median(after);
    std::printf(
        "redaction of 4 MiB of %s (%s, median of 7 in turn): one pass per rule %.1f MB/s, "
        "anchored at each place a match can start %.1f MB/s, ratio %.2fx\n",
        label, clock, old_rate, new_rate, new_rate / old_rate);
  };
  line("wall clock", before_wall, after_wall);
  line("thread CPU time", before_cpu, after_cpu);
  std::printf("redaction outputs of both ways: %s\n", same ? "identical" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figure(0, "session text");
  print_figure(1, "CLI output without quotes");
  print_figure(2, "CLI output with JSON and quoted configuration");
  return 0;
}
