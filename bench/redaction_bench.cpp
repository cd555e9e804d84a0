// Redaction of a whole 4 MiB scrollback: device configurations of several
// vendors with their secrets, show output between them.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
