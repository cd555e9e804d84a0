#include "velmora/pcap/live.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/pcap/live_supervisor.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::live {
namespace {

std::string outcome(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error().message; }

std::string filter_outcome(std::string_view text) {
  auto terms = translate_capture_filter(text);
  if (!terms) return "error: " + terms.error().message;
  return outcome(capture_filter_expression(*terms));
}

TEST(CaptureFilter, TheSubsetBecomesOneCheckedExpression) {
  std::string many_tcp = "tcp";
  for (int i = 0; i < 32; ++i) many_tcp += " and tcp";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string or_text =
      "error: `or` in a capture filter is not supported — use a single `and`-joined expression, or filter after "
      "capture.";
  const std::string not_text = "error: `not` in a capture filter is not supported — filter after capture instead.";
  const Case cases[] = {
      {"   ", "ok: "},
      {"TCP PORT 443", "ok: tcp and port 443"},
      {"tcp and tcp port 80", "ok: tcp and port 80"},
      {"host 10.0.0.1 && host 10.0.0.2", "ok: host 10.0.0.1 and host 10.0.0.2"},
      {"port +80 and vlan 10", "ok: vlan 10 and port 80"},
      {"ether host 00:11:22:AA:BB:CC", "ok: ether host 00:11:22:aa:bb:cc"},
      {"host 1.1.1.1 and host 2.2.2.2 and host 3.3.3.3",
       "error: a capture filter with 3 host conditions cannot be expressed exactly (a live capture takes at most two) "
       "— narrow the filter, or capture wider and use the view filter afterwards"},
      {"vlan 10 and vlan 20",
       "error: a capture filter with 2 VLAN conditions cannot be expressed exactly (a live capture takes at most two) "
       "— narrow the filter, or capture wider and use the view filter afterwards"},
      {"tcp and udp", "error: a capture filter cannot require tcp and udp at the same time"},
      {"not host 10.0.0.1", not_text},
      {"host a and not host b", not_text},
      {"!tcp", not_text},
      {"host a or host b", or_text},
      {"port 1||port 2", or_text},
      {"src host 10.0.0.1",
       "error: `src host` is not supported — a live capture cannot filter by direction. Use `host 10.0.0.1` and "
       "filter by direction after capture."},
      {"port 70000", "error: `70000` is not a port number"},
      {"port -1", "error: `-1` is not a port number"},
      {"vlan x", "error: `x` is not a VLAN id"},
      {"tcp port",
       "error: `tcp port` cannot be used as a capture filter. Supported forms are: `host <ip>`, `port <n>`, `tcp`, "
       "`udp`, `icmp`, `tcp port <n>`, `udp port <n>`, `vlan <id>`, `ether host <mac>`, joined with `and`."},
      {many_tcp, "error: a capture filter takes at most 32 terms"},
      {"host 300.1.2.3",
       "error: the capture filter `host 300.1.2.3` is not a valid capture filter: invalid IPv4 address '300.1.2.3'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(filter_outcome(c.text), c.expected);
  }
}

TEST(CaptureFilter, RequestChecks) {
  const std::vector<CaptureInterface> interfaces{{"lo", "lo (interface 1)", true, true}};
  CaptureStartRequest good{"lo", std::nullopt, 65535, 10, 1, 0};
  EXPECT_FALSE(check_request(good, interfaces));
  struct Case {
    CaptureStartRequest request;
    RequestFault fault;
    std::string message;
  };
  const Case cases[] = {
      {{"eth9", std::nullopt, 65535, 10, 1, 0},
       RequestFault::not_found,
       "`eth9` is not a capturable interface on this machine"},
      {{"lo", std::string(1025, 'a'), 65535, 10, 1, 0},
       RequestFault::invalid_input,
       "the capture filter is 1025 characters; the limit is 1024"},
      {{"lo", "host 10.0.0.1 $x", 65535, 10, 1, 0},
       RequestFault::invalid_input,
       "the capture filter contains `$` at position 15, which is not valid in a BPF expression"},
      {{"lo", "host é", 65535, 10, 1, 0},
       RequestFault::invalid_input,
       "the capture filter contains `é` at position 6, which is not valid in a BPF expression"},
      {{"lo", std::nullopt, 65535, 10, 0, 0},
       RequestFault::invalid_input,
       "a capture needs a non-zero rotation size and file count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto bad = check_request(c.request, interfaces);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->fault, c.fault);
    EXPECT_EQ(bad->message, c.message);
  }
}

TEST(LiveCapture, InterfacesListTheLoopback) {
  auto listed = list_interfaces();
  ASSERT_TRUE(listed) << listed.error().message;
  auto lo = std::find_if(listed->begin(), listed->end(), [](const CaptureInterface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, listed->end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->up);
}

TEST(LiveCapture, FileNamesAndLogReading) {
  velmora::testing::TempDir dir;
  const auto path = capture_file_path(dir.path(), capture_stamp(1700000000123456), "abcdef12");
  EXPECT_EQ(path.filename(), "capture-20231114221320123-abcdef12.pcap");
  const auto paths = supervisor_paths(path);
  EXPECT_EQ(paths.sentinel.filename(), "capture-20231114221320123-abcdef12.running");
  EXPECT_EQ(paths.heartbeat.filename(), "capture-20231114221320123-abcdef12.beat");
  EXPECT_EQ(paths.log.filename(), "capture-20231114221320123-abcdef12.supervisor.log");

  EXPECT_FALSE(supervisor_log_done(path));
  EXPECT_FALSE(supervisor_log_tail(path));
  velmora::testing::write_file(paths.log, "  \n\t\n");
  EXPECT_FALSE(supervisor_log_tail(path));
  std::string log;
  for (int i = 1; i <= 20; ++i) log += "[t] note " + std::to_string(i) + "\r\n";
  velmora::testing::write_file(paths.log, log);
  EXPECT_FALSE(supervisor_log_failed(path));
  // Line breaks are among the characters the display-safe form replaces.
  EXPECT_EQ(*supervisor_log_tail(path),
            "[t] note 9.[t] note 10.[t] note 11.[t] note 12.[t] note 13.[t] note 14.[t] note 15.[t] note 16.[t] "
            "note 17.[t] note 18.[t] note 19.[t] note 20");
  velmora::testing::write_file(paths.log, log + "[t] dumpcap failed (exit 1)\n");
  EXPECT_TRUE(supervisor_log_failed(path));
  EXPECT_FALSE(supervisor_log_done(path));
  velmora::testing::write_file(paths.log, log + "[t] done\n");
  EXPECT_TRUE(supervisor_log_done(path));
}

TEST(LiveCapture, SupervisorArgumentsRoundTripEachValueAlone) {
  SupervisorArgs args;
  args.interface = "lo";
  args.snaplen = 96;
  args.filter = "host 10.0.0.1 and port 80";
  args.output = "/tmp/a b/capture's.pcap";
  args.sentinel = "/tmp/a b/x.running";
  args.heartbeat = "/tmp/a b/x.beat";
  args.log = "/tmp/a b/x.supervisor.log";
  args.stale_secs = 7;
  args.max_file_kb = 5000;
  auto back = parse_supervisor_arguments(supervisor_arguments(args));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->filter, args.filter);
  EXPECT_EQ(back->output, args.output);
  EXPECT_EQ(back->stale_secs, 7u);
  EXPECT_EQ(back->max_file_kb, 5000u);
  EXPECT_EQ(dumpcap_arguments(*back), (std::vector<std::string>{"-i", "lo", "-s", "96", "-P", "-q", "-w", "-", "-a",
                                                                "filesize:5000", "-f", "host 10.0.0.1 and port 80"}));
  EXPECT_FALSE(parse_supervisor_arguments({"--interface"}));
  EXPECT_FALSE(parse_supervisor_arguments({"--interface", "lo"}));
}

}  // namespace
}  // namespace velmora::pcap::live

namespace velmora::pcap::live {
namespace {

// The supervisor writes only the capture file made for it: it never creates
// one and never follows a link put in its place.
TEST(LiveCapture, TheSupervisorWritesOnlyTheFileItWasGiven) {
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir.path() / "precious.txt", "keep");
  std::filesystem::create_symlink(dir.path() / "precious.txt", dir.path() / "linked.pcap");
  for (const char* name : {"missing.pcap", "linked.pcap"}) {
    SCOPED_TRACE(name);
    SupervisorArgs args;
    args.dumpcap = "/bin/true";
    args.interface = "lo";
    args.output = dir.path() / name;
    args.sentinel = dir.path() / "c.running";
    args.heartbeat = dir.path() / "c.beat";
    args.log = dir.path() / (std::string(name) + ".supervisor.log");
    EXPECT_EQ(run_capture_supervisor(args), 3);
    const auto log = velmora::testing::read_file(args.log);
    EXPECT_NE(log.find("FAILED: the capture file cannot be opened"), std::string::npos) << log;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.pcap"));
  EXPECT_EQ(velmora::testing::read_file(dir.path() / "precious.txt"), "keep");
}

}  // namespace
}  // namespace velmora::pcap::live
