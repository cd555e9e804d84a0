// Redaction of a whole 4 MiB scrollback: device configurations of several
// vendors with their secrets, show output between them. The anchor is the
// same rules applied one pass per rule over the whole text (what the
// differential test compares against), measured in the same run.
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

void BM_RedactScrollback(benchmark::State& state) {
  const std::string input = mixed_configuration(4u << 20);
  const velmora::redaction::Redactor redactor;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::redaction::redact_text(redactor, input));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RedactScrollback)->Unit(benchmark::kMillisecond);

void BM_RedactScrollbackOnePassPerRule(benchmark::State& state) {
  const std::string input = mixed_configuration(4u << 20);
  const auto& table = *velmora::redaction::shared_rule_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::redaction::testing::redact_one_pass_per_rule(
        table, input, {}, velmora::redaction::testing::plain_mark));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RedactScrollbackOnePassPerRule)->Unit(benchmark::kMillisecond);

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
void print_figure() {
  const std::string input = mixed_configuration(4u << 20);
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
        "redaction of 4 MiB of session text (%s, median of 7 in turn): one pass per rule %.1f MB/s, "
        "anchored at each place a match can start %.1f MB/s, ratio %.2fx\n",
        clock, old_rate, new_rate, new_rate / old_rate);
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
  print_figure();
  return 0;
}
