// Sequential read and dissection of a generated 1M-packet capture of a mixed
// access link, beside tshark reading the same file (`tshark -r file -T fields
// -e frame.number`); the index pass over it, alone and in turns with that
// tshark run and with the same tshark run over a capture without packets,
// its start-up, which is left out of tshark's pass; and display filters, on
// index fields and on fields that need the packets dissected, over the built
// index in turns with `tshark -Y` of the same filter on the same file and on
// the empty one, each filter's matches checked against tshark's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/select.hpp"
#include "velmora/pcap/reader.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"

#include "bench_turns.hpp"

namespace {

using namespace velmora::pcap;
using namespace velmora::pcap::testing;

// The size of the generated capture. BM_Tshark also takes it as the number of packets tshark read,
// without counting them, so it must stay the number written to the file.
constexpr std::size_t k_packets = 1000000;

// A mix of what a capture on a busy access link holds: a few hundred
// conversations at a time from thousands of hosts, interleaved. Web sessions
// over TLS (handshake, a request, a response in segments, an occasional
// retransmission, FIN), DNS lookups with their replies, plain HTTP, NTP,
// pings and IPv6 sessions.
class TrafficMix {
 public:
  // Picks a slot at random and hands out its next frame, so the conversations interleave while
  // each keeps its own frame order. A slot with nothing left is refilled first; this also covers
  // the first use, when a slot is empty and 0 == 0. The frame is moved out, which is fine because
  // the cursor passes it and start() clears the list before it is filled again.
  Bytes next() {
    auto& slot = active_[rng_() % active_.size()];
    if (slot.next == slot.frames.size()) start(slot);
    return std::move(slot.frames[slot.next++]);
  }

 private:
  // Prepared frames with a cursor. The conversation is over when next equals frames.size(), which
  // also holds for a default-constructed one.
  struct Conversation {
    std::vector<Bytes> frames;
    std::size_t next = 0;
  };

  // Gives a value from 0 to n - 1; n must not be 0, as it is the divisor.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  std::string client() {
    auto i = pick(4096);
    return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  }
  std::string server() {
    auto i = pick(400);
    return i == 0 ? "192.0.2.1" : "198.51." + std::to_string(100 + i / 200) + "." + std::to_string(i % 200 + 1);
  }
  // A client port from 32768 to 60767, which stays inside 16 bits and above the server ports used
  // here.
  std::uint16_t ephemeral() { return static_cast<std::uint16_t>(32768 + pick(28000)); }

  // Wraps a transport segment in IP and Ethernet. The EtherType has to agree with the IP version:
  // 0x86DD for IPv6, 0x0800 for IPv4. The MAC addresses are the same in both directions; only the
  // IP addresses tell who sends.
  static Bytes frame(bool v6, const std::string& src, const std::string& dst, std::uint8_t proto, const Bytes& l4) {
    return v6 ? ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x86DD, ipv6(src, dst, proto, l4))
              : ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x0800, ipv4(src, dst, proto, l4));
  }

  // A TCP session: handshake, the client's request, the server's answer in
  // segments with an ACK every second one, then FIN both ways.
  void tcp_session(Conversation& c, bool v6, const std::string& cl, const std::string& sv, std::uint16_t port,
                   const Bytes& request, std::vector<Bytes> answer) {
    const std::uint16_t cp = ephemeral();
    // The next sequence number of the client and of the server, from random starting points. Both
    // are unsigned 32-bit, so they wrap around past the top as TCP sequence numbers do.
    std::uint32_t cs = rng_(), ss = rng_();
    // Appends one segment and advances the sender's sequence number. The acknowledgement is the
    // other side's next number, so each segment acknowledges everything the peer has sent so far;
    // the order of the calls below therefore decides the numbers in the frames.
    auto seg = [&](bool from_client, std::uint8_t flags, const Bytes& payload) {
      std::uint32_t& seq = from_client ? cs : ss;
      const std::uint32_t ack = from_client ? ss : cs;
      c.frames.push_back(frame(v6, from_client ? cl : sv, from_client ? sv : cl, 6,
                               tcp(from_client ? cp : port, from_client ? port : cp, seq, ack, flags, 64240, payload)));
      // SYN (0x02) and FIN (0x01) each take up one sequence number besides the payload: the
      // opening SYN moves cs by 1, a request of 150 bytes moves it by 150, and a bare ACK leaves
      // it alone.
      seq += static_cast<std::uint32_t>(payload.size()) + ((flags & 0x03) ? 1 : 0);
    };
    // SYN, SYN-ACK, ACK, then the request with PSH and ACK set.
    seg(true, 0x02, {});
    seg(false, 0x12, {});
    seg(true, 0x10, {});
    seg(true, 0x18, request);
    for (std::size_t i = 0; i < answer.size(); ++i) {
      seg(false, 0x18, answer[i]);
      // The client acknowledges after answer[1], answer[3] and so on. When the number of segments
      // is odd, the last one is acknowledged by the client's FIN.
      if (i % 2 == 1) seg(true, 0x10, {});
      if (pick(50) == 0) {  // the same segment again
        // Stepping back by the payload size makes the copy carry the sequence number of the first
        // sending. seg() then adds the size again, so the following segments continue as if
        // nothing had been repeated.
        ss -= static_cast<std::uint32_t>(answer[i].size());
        seg(false, 0x18, answer[i]);
      }
    }
    seg(true, 0x11, {});
    seg(false, 0x11, {});
    seg(true, 0x10, {});
  }

  // Builds one TLS application data record (type 0x17, version bytes 3, 3) with filler as its
  // body. The size includes the 5 header bytes and must be at least 5; the length field holds the
  // rest, high byte first: size 300 gives 295, written as 0x01 0x27.
  static Bytes tls_record(std::size_t size) {
    Bytes r(size, 0x5A);
    const Bytes header = {0x17, 3, 3, static_cast<std::uint8_t>((size - 5) >> 8), static_cast<std::uint8_t>(size - 5)};
    std::copy(header.begin(), header.end(), r.begin());
    return r;
  }

  // Refills a finished slot with a whole new conversation. Each branch adds at least two frames,
  // which next() relies on when it indexes the list right after this call. The limits on kind are
  // shares of conversations, not of packets: 45% TLS over IPv4, 25% DNS, 10% HTTP, 5% NTP, 5% ping
  // and 10% TLS over IPv6. A TLS session with two answer segments makes at least 10 frames, a DNS
  // lookup two.
  void start(Conversation& c) {
    c.frames.clear();
    c.next = 0;
    auto kind = pick(100);
    if (kind < 45) {
      std::vector<Bytes> answer(2 + pick(5));
      for (auto& a : answer) a = tls_record(60 + pick(500));
      tcp_session(c, false, client(), server(), 443, tls_record(120 + pick(200)), std::move(answer));
    } else if (kind < 70) {
      const std::string cl = client(), sv = "198.51.100.53";
      const std::uint16_t cp = ephemeral(), id = static_cast<std::uint16_t>(rng_());
      const std::string name = "host" + std::to_string(pick(20000)) + ".example.com";
      // The 12-byte DNS header of the query: the id, flags with recursion desired, one question
      // and no other records.
      Bytes q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
      Bytes qname;
      // Turns the dotted name into length-prefixed labels: host7.example.com becomes 5 host7, 7
      // example, 3 com. After the last dot, find() returns npos and min() cuts it to the end of
      // the name; at then becomes size + 1, which ends the loop. The zero byte pushed afterwards
      // closes the name.
      for (std::size_t at = 0; at <= name.size();) {
        auto dot = std::min(name.find('.', at), name.size());
        qname.push_back(static_cast<std::uint8_t>(dot - at));
        qname.insert(qname.end(), name.begin() + static_cast<std::ptrdiff_t>(at),
                     name.begin() + static_cast<std::ptrdiff_t>(dot));
        at = dot + 1;
      }
      qname.push_back(0);
      Bytes question = cat({qname, {0, 1, 0, 1}});
      // One lookup in twenty is answered with code 3, no such name. Such a reply announces zero
      // answers and carries none, so the count in the header and the body agree.
      const std::uint8_t rcode = pick(20) == 0 ? 3 : 0;
      Bytes r = {q[0], q[1], 0x81, static_cast<std::uint8_t>(0x80 | rcode),
                 0,    1,    0,    rcode ? std::uint8_t{0} : std::uint8_t{1},
                 0,    0,    0,    0};
      // The answer's name is a compression pointer (0xC0, 12) to offset 12, where the question's
      // name starts, so the question must directly follow the 12-byte header. Then come type A,
      // class IN, a lifetime of 256 seconds, the length 4 and the address.
      Bytes answer = rcode ? Bytes{} : Bytes{0xC0, 12, 0, 1, 0,   1, 0,   0,
                                             1,    0,  0, 4, 203, 0, 113, static_cast<std::uint8_t>(pick(250))};
      c.frames.push_back(frame(false, cl, sv, 17, udp(cp, 53, cat({q, question}))));
      c.frames.push_back(frame(false, sv, cl, 17, udp(53, cp, cat({r, question, answer}))));
    } else if (kind < 80) {
      const auto site = pick(300);
      const std::string host = "www" + std::to_string(site) + ".example.com";
      // A quarter of the sites get a path with /api in it, the text k_http_filter looks for: site
      // 8 asks for /api/v2/items?page=8, site 9 for /index.html.
      const std::string path = site % 4 == 0 ? "/api/v2/items?page=" + std::to_string(site) : "/index.html";
      // The header goes in a segment of its own; the two body segments of 450 bytes add up to the
      // Content-Length of 900, so the two must change together.
      std::vector<Bytes> answer = {bytes_of("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 900\r\n\r\n"),
                                   Bytes(450, 'x'), Bytes(450, 'y')};
      tcp_session(c, false, client(), server(), 80,
                  bytes_of("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: bench\r\n\r\n"),
                  std::move(answer));
    } else if (kind < 85) {
      const std::string cl = client(), sv = server();
      // The first byte of an NTP packet holds version and mode: 0x23 is version 4 from a client,
      // 0x24 version 4 from a server. The remaining bytes merely repeat it.
      c.frames.push_back(frame(false, cl, sv, 17, udp(123, 123, Bytes(48, 0x23))));
      c.frames.push_back(frame(false, sv, cl, 17, udp(123, 123, Bytes(48, 0x24))));
    } else if (kind < 90) {
      const std::string cl = client(), sv = server();
      // Type 8 is the echo request and type 0 its reply. Both carry the same identifier and
      // sequence number, which is what pairs them.
      for (std::uint8_t type : {8, 0}) {
        Bytes echo = {type, 0, 0, 0, 0x12, 0x34, 0, 1};
        echo.resize(64, 0x61);
        c.frames.push_back(frame(false, type == 8 ? cl : sv, type == 8 ? sv : cl, 1, echo));
      }
    } else {
      // The decimal digits are put into the address as a hexadecimal group: i = 2047 gives
      // 2001:db8:1::2048. With at most four digits the group stays valid, and different values
      // give different addresses.
      auto i = pick(2048);
      std::vector<Bytes> answer(1 + pick(4));
      for (auto& a : answer) a = tls_record(100 + pick(900));
      tcp_session(c, true, "2001:db8:1::" + std::to_string(i + 1), "2001:db8:2::" + std::to_string(pick(64) + 1), 443,
                  tls_record(150), std::move(answer));
    }
  }

  // The fixed seed makes the generator draw the same numbers in each run, so timings of different
  // runs rest on the same random choices.
  std::mt19937 rng_{20261215};
  // The number of conversations open at once. A larger array spreads the packets of one
  // conversation further apart in the capture.
  std::array<Conversation, 384> active_{};
};

std::filesystem::path g_capture_dir;  // set once the capture exists

// Generates the capture on the first call and returns the same path afterwards, so the benchmarks
// share one file. They call it before their timing loop, which keeps the generation out of the
// measurements.
const std::filesystem::path& capture_file() {
  static const std::filesystem::path path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "velmora-pcap-bench-XXXXXX").string();
    // mkdtemp() writes the unique name over the X characters in place, hence the modifiable
    // string.
    if (!::mkdtemp(dir.data())) std::abort();
    g_capture_dir = dir;
    auto p = g_capture_dir / "1m.pcap";
    TrafficMix mix;
    PcapWriter w;
    // A thousand packets per second of capture time: i = 2500 gets second 1700000002 and the
    // fraction 500000. The fraction never exceeds 999000.
    for (std::size_t i = 0; i < k_packets; ++i)
      w.add(mix.next(), static_cast<std::uint32_t>(1700000000 + i / 1000), static_cast<std::uint32_t>(i % 1000 * 1000));
    // The stream is a temporary that closes at the end of this statement, so the data has been
    // handed over before a reader or tshark opens the path.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));
    return p;
  }();
  return path;
}

// A capture file with its header and no packet: what tshark does with it is
// its start-up.
const std::filesystem::path& empty_capture_file() {
  static const std::filesystem::path path = [] {
    // Going through capture_file() makes sure the directory exists, and remove_capture() deletes
    // this file along with it.
    auto p = capture_file().parent_path() / "empty.pcap";
    PcapWriter w;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));
    return p;
  }();
  return path;
}

// Does nothing when no benchmark asked for the capture. The error code overload keeps a failed
// deletion from throwing at the end of the run.
void remove_capture() {
  std::error_code ec;
  if (!g_capture_dir.empty()) std::filesystem::remove_all(g_capture_dir, ec);
}

// How much work read_capture() does per packet: reading alone, or reading plus dissect_frame()
// without or with its detail flag. The differences between the runs show what the dissection
// costs.
enum class Mode { read_only, summary, detail };

void read_capture(benchmark::State& state, Mode mode) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  std::size_t packets = 0;
  for (auto _ : state) {
    // A new reader for each iteration starts again at the first record; opening it is part of the
    // measured time.
    auto reader = open_packet_reader(cap->path, cap->format);
    std::size_t n = 0;
    std::uint64_t protocols = 0;
    while (true) {
      auto o = reader->next_record();
      // An error ends the pass just as the end of the file does. Outcomes other than Packet are
      // passed over and do not count towards the rate.
      if (!o || *o == ReadOutcome::End) break;
      if (*o != ReadOutcome::Packet) continue;
      ++n;
      // Gathering the protocol bits and handing them to DoNotOptimize() below keeps the compiler
      // from dropping the dissection as unused work.
      if (mode != Mode::read_only) protocols |= dissect_frame(reader->current(), mode == Mode::detail).protocols;
    }
    benchmark::DoNotOptimize(protocols);
    packets += n;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_ReadOnly(benchmark::State& state) { read_capture(state, Mode::read_only); }
void BM_ReadSummaryDissection(benchmark::State& state) { read_capture(state, Mode::summary); }
void BM_ReadDetailDissection(benchmark::State& state) { read_capture(state, Mode::detail); }

// Times a complete tshark process, start-up included, by wall clock. The work happens in a child
// process, so the time is taken by hand and reported through SetIterationTime().
void BM_Tshark(benchmark::State& state) {
  std::string cmd = "tshark -r '" + capture_file().string() + "' -T fields -e frame.number > /dev/null 2>&1";
  std::size_t packets = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tshark failed (is it installed?)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    packets += k_packets;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

// Runs the index pass alone. It is registered with 500000 and with 0, so comparing the two shows
// what the detail dissection for the summaries adds to the pass.
void BM_IndexPass(benchmark::State& state) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  // The argument is the number of packets that get the detail dissection for the summaries.
  analysis::FlowPassLimits limits;
  limits.max_summarised_packets = static_cast<std::uint64_t>(state.range(0));
  std::size_t packets = 0;
  for (auto _ : state) {
    auto index = analysis::build_flow_table(*cap, limits);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      return;
    }
    packets += index->rows.size();
    benchmark::DoNotOptimize(index->flows.size());
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

std::string tshark_fields(const std::filesystem::path& file) {
  return "tshark -r '" + file.string() + "' -T fields -e frame.number > /dev/null 2>&1";
}

// The index pass (default limits), tshark reading the same file as a whole
// process, and tshark reading a capture without packets, in turns, so all
// three meet the same load, each first in one of the three rounds. tshark's
// pass is its whole run less its start-up; medians of the rounds.
void BM_IndexPassBesideTshark(benchmark::State& state) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  const std::string whole = tshark_fields(capture_file());
  const std::string start_up = tshark_fields(empty_capture_file());
  std::vector<double> pass_s, tshark_s, start_up_s;
  std::size_t packets = 0;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    // Side 0 is the index pass, side 1 tshark on the full capture, side 2 tshark on the empty one.
    // The callback returns false once a problem is recorded, and the benchmark is then skipped
    // with that message.
    const bool ok = velmora::bench::round_in_turns(round++, 3, [&](int side) {
      const auto start = std::chrono::steady_clock::now();
      if (side == 0) {
        // The index lives only in this block, so freeing it falls before the clock is read and
        // counts as part of the pass.
        auto index = analysis::build_flow_table(*cap, {});
        if (!index) problem = index.error().message();
        if (index) packets = index->rows.size();
      } else if (std::system((side == 1 ? whole : start_up).c_str()) != 0) {
        problem = "tshark failed (is it installed?)";
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (side == 0 ? pass_s : side == 1 ? tshark_s : start_up_s).push_back(took);
      return problem.empty();
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    // Only the index pass becomes the benchmark's own time; tshark's times appear as counters.
    state.SetIterationTime(pass_s.back());
  }
  using velmora::bench::median;
  const double pass = median(pass_s), anchor_whole = median(tshark_s), anchor_start_up = median(start_up_s);
  // With a whole run of 5 s, a start-up of 1 s and a pass of 0.5 s, x_tshark_whole is 10 and
  // x_tshark is 8.
  const double anchor = anchor_whole - anchor_start_up;
  const double million = static_cast<double>(packets) / 1e6;
  state.counters["Mpkt/s"] = million / pass;
  velmora::bench::spread_counters(state, "pass_ms", pass_s, 1e3);
  velmora::bench::spread_counters(state, "tshark_whole_ms", tshark_s, 1e3);
  velmora::bench::spread_counters(state, "tshark_startup_ms", start_up_s, 1e3);
  state.counters["tshark_whole_Mpkt/s"] = million / anchor_whole;
  state.counters["x_tshark_whole"] = anchor_whole / pass;
  // On a small or noisy measurement the start-up can come out as long as the whole run; the
  // counters based on the difference are then left out.
  if (anchor > 0) {
    state.counters["tshark_Mpkt/s"] = million / anchor;
    state.counters["x_tshark"] = anchor / pass;
  }
  state.counters["MB"] = static_cast<double>(cap->size) / 1e6;
  std::printf(
      "index pass, %zu packets (%.0f MB): median %.0f ms = %.2f Mpkt/s; tshark -T fields median %.0f ms, of which "
      "start-up %.0f ms; %.1fx tshark's pass, %.1fx tshark as a whole\n",
      packets, static_cast<double>(cap->size) / 1e6, pass * 1e3, million / pass, anchor_whole * 1e3,
      anchor_start_up * 1e3, anchor / pass, anchor_whole / pass);
}

// One on index fields, answered from the rows; two on fields that only the
// packets' dissection holds.
constexpr const char* k_index_filter = "tcp.port == 443 && tcp.len > 0 && ip.src == 192.0.2.1";
// Matches queries and replies alike, since both repeat the question and the generated names all
// end in example.com.
constexpr const char* k_dns_filter = "dns.qry.name contains \"example\"";
constexpr const char* k_http_filter = "http.request.uri contains \"/api\"";

// How many packets tshark -Y selects: the lines of its frame.number column.
std::size_t count_lines(const std::filesystem::path& file) {
  // A file that cannot be opened gives 0, because the first getline() already fails.
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The filter compiled and run over the built index (re-reading the packets a
// dissecting filter needs), `tshark -Y` with it over the same file, and the
// same tshark run over the capture without packets, its start-up, in turns.
// tshark's pass is its whole run less the median start-up. Each side's
// min/median/max over the rounds; the matches must equal tshark's.
void BM_FilterBesideTshark(benchmark::State& state, const char* text) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  // Built once before the loop, so the rounds time the filter and not the index.
  auto index = analysis::build_flow_table(*cap, {});
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  // Needs the directory set by capture_file(), which has run by this point; the list is removed
  // together with the capture.
  const auto listed = g_capture_dir / "tshark-matches.txt";
  // The filter stands in single quotes so that its own double quotes reach tshark; a filter text
  // must therefore not contain a single quote. -n turns off name resolution.
  auto tshark = [&](const std::filesystem::path& file) {
    return "tshark -n -r '" + file.string() + "' -Y '" + text + "' -T fields -e frame.number > '" + listed.string() +
           "' 2>/dev/null";
  };
  const std::string whole = tshark(capture_file()), start_up = tshark(empty_capture_file());
  std::vector<double> ours_s, tshark_s, start_up_s;
  std::size_t matched = 0, tshark_matched = 0;
  bool needs_dissection = false;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 3, [&](int side) {
      const auto start = std::chrono::steady_clock::now();
      if (side == 0) {
        // Compiling is repeated in each round and belongs to the measured time, as tshark also has
        // to compile its filter in each run.
        auto compiled = filter::compile_filter(text);
        if (const auto* f = std::get_if<filter::DisplayFilter>(&compiled)) {
          needs_dissection = f->needs_dissection;
          auto selected = filter::select_packets(*f, *index, *cap);
          if (selected) matched = selected->size();
          if (!selected) problem = selected.error().message();
        } else {
          problem = "the filter does not compile";
        }
      } else if (std::system((side == 1 ? whole : start_up).c_str()) != 0) {
        problem = "tshark failed (is it installed?)";
      } else if (side == 1) {
        // The list has to be counted right after this run, because the start-up run writes to the
        // same file and replaces it.
        tshark_matched = count_lines(listed);
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (side == 0 ? ours_s : side == 1 ? tshark_s : start_up_s).push_back(took);
      return problem.empty();
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(ours_s.back());
  }
  // A mismatch turns the result into an error, so no speed is reported for a filter that selects a
  // different number of packets. The comparison is of counts, taken from the last round.
  if (matched != tshark_matched) {
    const auto message = "the filter matched " + std::to_string(matched) + " packets, tshark " +
                         std::to_string(tshark_matched);
    state.SkipWithError(message.c_str());
    return;
  }
  using velmora::bench::spread_of;
  const auto ours = spread_of(ours_s), whole_run = spread_of(tshark_s), tshark_start_up = spread_of(start_up_s);
  const double pass = whole_run.median - tshark_start_up.median;
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["tshark_matched"] = static_cast<double>(tshark_matched);
  state.counters["needs_dissection"] = needs_dissection ? 1 : 0;
  state.counters["min_ms"] = ours.min * 1e3;
  state.counters["median_ms"] = ours.median * 1e3;
  state.counters["max_ms"] = ours.max * 1e3;
  state.counters["tshark_whole_min_ms"] = whole_run.min * 1e3;
  state.counters["tshark_whole_median_ms"] = whole_run.median * 1e3;
  state.counters["tshark_whole_max_ms"] = whole_run.max * 1e3;
  state.counters["tshark_startup_ms"] = tshark_start_up.median * 1e3;
  state.counters["tshark_pass_ms"] = pass * 1e3;
  state.counters["x_tshark_whole"] = whole_run.median / ours.median;
  if (pass > 0) state.counters["x_tshark"] = pass / ours.median;
  std::printf(
      "filter %s, %zu packets, %zu matched (tshark %zu): ours min/median/max %.1f/%.1f/%.1f ms; tshark -Y "
      "%.0f/%.0f/%.0f ms, of which start-up %.0f ms (min %.0f, max %.0f); %.1fx tshark's pass, %.1fx tshark as a "
      "whole\n",
      text, index->rows.size(), matched, tshark_matched, ours.min * 1e3, ours.median * 1e3, ours.max * 1e3,
      whole_run.min * 1e3, whole_run.median * 1e3, whole_run.max * 1e3, tshark_start_up.median * 1e3,
      tshark_start_up.min * 1e3, tshark_start_up.max * 1e3, pass > 0 ? pass / ours.median : 0,
      whole_run.median / ours.median);
}

BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSummaryDissection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDetailDissection)->Unit(benchmark::kMillisecond)->UseRealTime();
// A single iteration, as each one is a full tshark run over the capture.
BENCHMARK(BM_Tshark)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IndexPass)->Arg(500000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Three iterations for three sides, so that each side can go first once; a change to one number
// calls for a change to the other.
BENCHMARK(BM_IndexPassBesideTshark)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_FilterBesideTshark, index, k_index_filter)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_FilterBesideTshark, dns, k_dns_filter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_FilterBesideTshark, http, k_http_filter)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

// Written out instead of using BENCHMARK_MAIN() so that the capture can be removed after the last
// benchmark; they share the files, so none may delete them earlier.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  remove_capture();
  benchmark::Shutdown();
  return 0;
}
