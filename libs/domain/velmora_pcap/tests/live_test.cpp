/*
 * Checks live packet capture from the request to the files left on disk: filter text and start
 * requests are accepted or refused with exact messages, settings become argument lists for a
 * supervisor and then for dumpcap, and the supervisor's log is read back into a done, failed or
 * summary answer. One capture file path ties the parts together, since the log, sentinel,
 * heartbeat and ring file names are derived from its stem. Tests that touch the disk each make
 * their own temporary directory, so they share no state and can run in any order. The single
 * supervisor run is given /bin/true in place of dumpcap, so no test captures packets.
 */
#include "velmora/pcap/live.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/pcap/live_supervisor.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::live {
namespace {

// Flattens the three results of compiling a filter into one string, so a table row can state its
// outcome as text. The outer value is success or error and the inner one is optional: blank text
// succeeds with no filter and gives "none", which differs from an accepted filter.
std::string filter_outcome(std::string_view text) {
  auto compiled = compile_capture_filter(text);
  if (!compiled) return "error: " + compiled.error().message;
  return *compiled ? "ok: " + **compiled : "none";
}

// Any BPF that libpcap compiles is taken as written; what it refuses keeps
// libpcap's own words.
TEST(CaptureFilter, LibpcapCompilesTheWholeLanguage) {
  // Joins 39 host terms, 689 characters in all, to show that a long chain of alternatives is
  // accepted while still under the 1024 character limit that check_request applies.
  std::string many_hosts = "host 10.0.0.1";
  for (int i = 2; i < 40; ++i) many_hosts += " or host 10.0.0." + std::to_string(i);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Accepted text comes back with only its outer blanks trimmed: " tcp port 443 " gives "tcp port
  // 443", while operators such as && and || are not rewritten. Refusals quote the filter first and
  // then give libpcap's reason.
  const Case cases[] = {
      {"   ", "none"},
      {" tcp port 443 ", "ok: tcp port 443"},
      {"port 8443 or port 8001 or icmp", "ok: port 8443 or port 8001 or icmp"},
      {"not host 10.0.0.1", "ok: not host 10.0.0.1"},
      {"!tcp && (udp port 53 || src host 10.0.0.1)", "ok: !tcp && (udp port 53 || src host 10.0.0.1)"},
      {"host 1.1.1.1 or host 2.2.2.2 or host 3.3.3.3", "ok: host 1.1.1.1 or host 2.2.2.2 or host 3.3.3.3"},
      {"vlan 10 and vlan 20", "ok: vlan 10 and vlan 20"},
      {many_hosts, "ok: " + many_hosts},
      {"tcp[tcpflags] & tcp-syn != 0", "ok: tcp[tcpflags] & tcp-syn != 0"},
      {"host 300.1.2.3",
       "error: the capture filter `host 300.1.2.3` is not a valid capture filter: invalid IPv4 address '300.1.2.3'"},
      {"port 70000",
       "error: the capture filter `port 70000` is not a valid capture filter: illegal port number 70000 > "
       "65535"},
      {"tcp and udp",
       "error: the capture filter `tcp and udp` is not a valid capture filter: expression rejects all packets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(filter_outcome(c.text), c.expected);
  }
  // Only the prefix and the words "syntax error" are matched here, which leaves the rest of the
  // parser's message free to vary.
  const auto syntax = filter_outcome("tcp &&");
  EXPECT_TRUE(syntax.starts_with("error: the capture filter `tcp &&` is not a valid capture filter: ")) << syntax;
  EXPECT_NE(syntax.find("syntax error"), std::string::npos) << syntax;
}

TEST(CaptureFilter, RequestChecks) {
  const std::vector<CaptureInterface> interfaces{{"lo", "lo (interface 1)", true, true}};
  // check_request returns an empty optional when it accepts. The second request sits exactly on
  // the three dumpcap limits, so the bounds are inclusive. A file of 4294967 MB is 4294967000 kB,
  // which still fits in 32 bits (at most 4294967295); one more MB gives 4294968000, which does
  // not.
  for (const CaptureStartRequest& good : {CaptureStartRequest{"lo", std::nullopt, 65535, 10, 1, 0},
                                          CaptureStartRequest{"lo", std::nullopt, 262144, 4294967, 100000, 0}}) {
    EXPECT_FALSE(check_request(good, interfaces));
  }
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
      {{"lo", std::nullopt, 262145, 10, 1, 0},
       RequestFault::invalid_input,
       "a packet size of 262145 bytes is over dumpcap's limit of 262144 bytes"},
      {{"lo", std::nullopt, 65535, 4294968, 1, 0},
       RequestFault::invalid_input,
       "a capture file of 4294968 MB is over dumpcap's limit of 4294967 MB"},
      {{"lo", std::nullopt, 65535, 10, 100001, 0},
       RequestFault::invalid_input,
       "100001 capture files are over dumpcap's limit of 100000 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto bad = check_request(c.request, interfaces);
    // Stops the test here if the request was accepted, because the lines below dereference the
    // optional.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->fault, c.fault);
    EXPECT_EQ(bad->message, c.message);
  }
}

// Reads the real interfaces of the machine, so it needs a loopback that is named lo and is up.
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
  // The stamp is microseconds since the epoch written as UTC down to milliseconds: 1700000000
  // seconds is 2023-11-14 22:13:20, and of the remaining 123456 microseconds only 123 is kept.
  const auto path = capture_file_path(dir.path(), capture_stamp(1700000000123456), "abcdef12");
  EXPECT_EQ(path.filename(), "capture-20231114221320123-abcdef12.pcap");
  const auto paths = supervisor_paths(path);
  EXPECT_EQ(paths.sentinel.filename(), "capture-20231114221320123-abcdef12.running");
  EXPECT_EQ(paths.heartbeat.filename(), "capture-20231114221320123-abcdef12.beat");
  EXPECT_EQ(paths.log.filename(), "capture-20231114221320123-abcdef12.supervisor.log");

  // No log exists yet, and a missing log reads as not done and without a summary. A log of nothing
  // but white space has no summary either.
  EXPECT_FALSE(supervisor_log_done(path));
  EXPECT_FALSE(supervisor_log_summary(path));
  velmora::testing::write_file(paths.log, "  \n\t\n");
  EXPECT_FALSE(supervisor_log_summary(path));
  std::string log;
  // Twenty ordinary notes with CRLF endings come before the deciding one, so the readers have to
  // find the outcome at the end of a longer log.
  for (int i = 1; i <= 20; ++i) log += "[t] note " + std::to_string(i) + "\r\n";
  velmora::testing::write_file(paths.log, log);
  EXPECT_FALSE(supervisor_log_failed(path));
  velmora::testing::write_file(paths.log, log + "[t] dumpcap failed (exit 1)\n");
  EXPECT_TRUE(supervisor_log_failed(path));
  EXPECT_FALSE(supervisor_log_done(path));
  velmora::testing::write_file(paths.log, log + "[t] done\n");
  EXPECT_TRUE(supervisor_log_done(path));
}

TEST(LiveCapture, TheLogSummaryGivesTheLastNoteAndWhyTheCaptureProgramEnded) {
  // What dumpcap writes when the user may not capture: its reason first,
  // then twenty lines of advice.
  const std::string refused =
      "[2026-12-17T17:21:18.1+00:00] supervisor starting\n"
      "[2026-12-17T17:21:18.2+00:00] capture started\n"
      "Capturing on 'Loopback: lo'\n"
      "dumpcap: You do not have permission to capture on device \"lo\".\n"
      "(socket: Operation not permitted)\n"
      "Please check to make sure you have sufficient permissions.\n\n"
      "On Debian and Debian derivatives such as Ubuntu, if you have installed Wireshark from a package, try running\n\n"
      "    sudo dpkg-reconfigure wireshark-common\n\n"
      "[2026-12-17T17:21:18.4+00:00] dumpcap failed (exit 1)\n";
  // A summary is the last note without its bracketed time, then a colon and the program's own
  // words joined by spaces. In the refused log the "Capturing on" line is left out and the reason
  // stops at the first blank line, which drops the advice. If either half is absent the other
  // stands alone. A note with no closing bracket is kept whole, and the escape byte 0x1b becomes a
  // dot.
  const struct {
    const char* what;
    std::string log;
    std::string summary;
  } cases[] = {
      {"dumpcap's reason, not its advice", refused,
       "dumpcap failed (exit 1): dumpcap: You do not have permission to capture on device \"lo\". (socket: Operation "
       "not permitted) Please check to make sure you have sufficient permissions."},
      {"notes only", "[t] supervisor starting\r\n[t] FAILED: dumpcap cannot be started: No such file or directory\r\n",
       "FAILED: dumpcap cannot be started: No such file or directory"},
      {"the program's words only", "  dumpcap: no such device\n", "dumpcap: no such device"},
      {"a note without its time's end", "[t dumpcap failed (exit 2)\n", "[t dumpcap failed (exit 2)"},
      {"control characters made safe", "[t] dumpcap failed (exit 1)\nbad\x1b[31mred\n",
       "dumpcap failed (exit 1): bad.[31mred"},
  };
  velmora::testing::TempDir dir;
  const auto path = dir.path() / "capture.pcap";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses the same log path, so each write must replace the previous log completely.
    velmora::testing::write_file(supervisor_paths(path).log, c.log);
    auto summary = supervisor_log_summary(path);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, c.summary);
  }
}

TEST(LiveCapture, SupervisorArgumentsRoundTripEachValueAlone) {
  SupervisorArgs args;
  args.interface = "lo";
  args.snaplen = 96;
  args.filter = "host 10.0.0.1 and port 80";
  // The space and the apostrophe would break if the arguments were joined into a shell command.
  // They survive because each value travels as its own list element.
  args.output = "/tmp/a b/capture's.pcap";
  args.sentinel = "/tmp/a b/x.running";
  args.heartbeat = "/tmp/a b/x.beat";
  args.log = "/tmp/a b/x.supervisor.log";
  args.stale_secs = 7;
  args.ring_file_kb = 4294967000;
  args.ring_files = 8;
  auto back = parse_supervisor_arguments(supervisor_arguments(args));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->filter, args.filter);
  EXPECT_EQ(back->output, args.output);
  EXPECT_EQ(back->stale_secs, 7u);
  EXPECT_EQ(back->ring_file_kb, 4294967000u);
  EXPECT_EQ(back->ring_files, 8u);
  EXPECT_EQ(back->duration_secs, 0u);
  // The whole filter is one argument after -f, spaces included. The duration was left at zero,
  // which means no time limit, so no -a option appears.
  EXPECT_EQ(dumpcap_arguments(*back),
            (std::vector<std::string>{"-i", "lo", "-s", "96", "-P", "-q", "-w", "/tmp/a b/capture's.pcap", "-b",
                                      "filesize:4294967000", "-b", "files:8", "-f", "host 10.0.0.1 and port 80"}));
  // The opposite choice of both optional settings: without a filter -f disappears, and 3600
  // seconds adds -a duration:3600.
  args.filter.reset();
  args.duration_secs = 3600;
  back = parse_supervisor_arguments(supervisor_arguments(args));
  ASSERT_TRUE(back);
  EXPECT_EQ(dumpcap_arguments(*back),
            (std::vector<std::string>{"-i", "lo", "-s", "96", "-P", "-q", "-w", "/tmp/a b/capture's.pcap", "-b",
                                      "filesize:4294967000", "-b", "files:8", "-a", "duration:3600"}));
  // A flag with no value is refused, and so is a well-formed list that lacks the other required
  // settings.
  EXPECT_FALSE(parse_supervisor_arguments({"--interface"}));
  EXPECT_FALSE(parse_supervisor_arguments({"--interface", "lo"}));
}

}  // namespace
}  // namespace velmora::pcap::live

namespace velmora::pcap::live {
namespace {

// The supervisor's log is never written through a link put in its place.
TEST(LiveCapture, TheSupervisorNeverWritesItsLogThroughALink) {
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir.path() / "precious.txt", "keep");
  // The link has exactly the name given as the log path, so opening that path in the ordinary way
  // would write into precious.txt.
  std::filesystem::create_symlink(dir.path() / "precious.txt", dir.path() / "c.supervisor.log");
  SupervisorArgs args;
  args.dumpcap = "/bin/true";
  args.interface = "lo";
  args.output = dir.path() / "c.pcap";
  args.sentinel = dir.path() / "c.running";
  args.heartbeat = dir.path() / "c.beat";
  args.log = dir.path() / "c.supervisor.log";
  // /bin/true exits with 0, so the 3 is the supervisor's own refusal and not a status passed on
  // from the program.
  EXPECT_EQ(run_capture_supervisor(args), 3);
  EXPECT_EQ(velmora::testing::read_file(dir.path() / "precious.txt"), "keep");
}

// The files that hold packets, newest first: dumpcap's ring files of this
// capture alone, never its control files, a header alone or a link.
TEST(LiveCapture, LatestCaptureFilesAreTheRingFilesWithPackets) {
  velmora::testing::TempDir dir;
  const auto path = dir.path() / "capture-1-abcdef12.pcap";
  const std::string packets(100, 'p');
  // Sets the modification time after writing, since the write itself would reset it. Explicit ages
  // keep the newest-first order independent of how fast the files are created.
  auto write_at = [&](const std::string& name, const std::string& bytes, int age_secs) {
    velmora::testing::write_file(dir.path() / name, bytes);
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_secs);
    std::filesystem::last_write_time(dir.path() / name, when);
  };
  write_at("capture-1-abcdef12_00002_20260101000001.pcap", packets, 20);
  write_at("capture-1-abcdef12_00003_20260101000002.pcap", packets, 10);
  // A pcap file header is 24 bytes long, so a file of that size holds no packets. It is the newest
  // ring file of this capture and must still be skipped.
  write_at("capture-1-abcdef12_00004_20260101000003.pcap", std::string(24, 'h'), 0);
  write_at("capture-1-abcdef12.supervisor.log", packets, 0);
  write_at("capture-1-abcdef12.running", packets, 0);
  // Shares the abcdef12 ending but has another stem, so matching on that ending alone would
  // wrongly include it. The link below has a matching name and leads to real packets, yet is left
  // out because it is a link.
  write_at("capture-2-abcdef12_00001_20260101000009.pcap", packets, 0);
  std::filesystem::create_symlink(dir.path() / "capture-2-abcdef12_00001_20260101000009.pcap",
                                  dir.path() / "capture-1-abcdef12_00005_20260101000004.pcap");
  EXPECT_EQ(latest_capture_files(path),
            (std::vector<std::filesystem::path>{dir.path() / "capture-1-abcdef12_00003_20260101000002.pcap",
                                                dir.path() / "capture-1-abcdef12_00002_20260101000001.pcap"}));
  EXPECT_TRUE(latest_capture_files(dir.path() / "capture-3-abcdef12.pcap").empty());

  // The decision rests on the name alone, as none of these files exist. It takes both the capture-
  // prefix and a .running or .beat ending: the supervisor log fails on its ending and
  // notes.running on its prefix.
  for (const auto& [name, control] : std::vector<std::pair<std::string, bool>>{{"capture-1-a.running", true},
                                                                               {"capture-1-a.beat", true},
                                                                               {"capture-1-a.pcap", false},
                                                                               {"capture-1-a.supervisor.log", false},
                                                                               {"notes.running", false}}) {
    EXPECT_EQ(is_capture_control_file(name), control) << name;
  }
}

}  // namespace
}  // namespace velmora::pcap::live
