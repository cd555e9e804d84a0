// The packet capture commands through the bridge: captures the test writes
// with the capture builder, opened, paged, filtered, dissected and closed;
// and live captures with the real supervisor and dumpcap on the loopback
// interface, with traffic the test sends to 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/pcap/pcap_agent.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/cache.hpp"
#include "velmora/pcap/format.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/process_log.hpp"
#include "velmora/testing/testing.hpp"

#ifndef VELMORA_CAPTURE_SUPERVISOR
#error "the test needs the supervisor program's path"
#endif

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
namespace pt = velmora::pcap::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using namespace std::chrono_literals;

// Takes the place of the real folder opener, so that no file manager starts during a test. A
// folder is recorded before `refuse` is looked at, so a refused call adds to `opened` too.
class RecordingOpener final : public config::FolderOpener {
 public:
  Result<void> open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    if (refuse) return fail("no file manager");
    return {};
  }
  std::vector<fs::path> opened;
  bool refuse = false;
};

void write_bytes(const fs::path& path, const pt::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The Ethernet addresses are the same for every frame built here, whichever way the IP packet
// goes: destination ...02 first, then source ...01. The tests rely on it, since a filter on
// eth.addr 00:00:00:00:00:01 then matches each packet of the small capture. 0x0800 is the
// EtherType of IPv4.
pt::Bytes eth_ip(std::string_view src, std::string_view dst, std::uint8_t proto, const pt::Bytes& payload) {
  return pt::ethernet(pt::mac("00:00:00:00:00:02"), pt::mac("00:00:00:00:00:01"), 0x0800,
                      pt::ipv4(src, dst, proto, payload));
}

// A TCP handshake and a request, two DNS-port datagrams, and an ARP request
// (no IP addresses: its rows show the Ethernet addresses).
pt::Bytes small_capture() {
  pt::PcapWriter w;
  // After the ports come the sequence number, the acknowledgement, the flags and the window. A SYN
  // takes up one sequence number, so the SYN with 1000 is acknowledged as 1001, and the answer's
  // 5000 as 5001. The flags are 0x02 for SYN, 0x12 for SYN with ACK, 0x10 for ACK and 0x18 for PSH
  // with ACK. The last two numbers of each add() are the time in seconds and microseconds.
  w.add(eth_ip("10.0.0.1", "10.0.0.2", 6, pt::tcp(40000, 80, 1000, 0, 0x02, 64240, {})), 100, 0);
  w.add(eth_ip("10.0.0.2", "10.0.0.1", 6, pt::tcp(80, 40000, 5000, 1001, 0x12, 65160, {})), 100, 1000);
  w.add(eth_ip("10.0.0.1", "10.0.0.2", 6, pt::tcp(40000, 80, 1001, 5001, 0x10, 502, {})), 100, 2000);
  w.add(eth_ip("10.0.0.1", "10.0.0.2", 6,
               pt::tcp(40000, 80, 1001, 5001, 0x18, 502, pt::bytes_of("GET / HTTP/1.1\r\nHost: a\r\n\r\n"))),
        100, 3000);
  // The two datagrams swap addresses and ports, so they count as one flow. With the TCP connection
  // that makes the two flows the tests expect; the ARP frame adds none.
  w.add(eth_ip("10.0.0.1", "10.0.0.9", 17, pt::udp(5353, 9999, pt::bytes_of("hello"))), 101, 0);
  w.add(eth_ip("10.0.0.9", "10.0.0.1", 17, pt::udp(9999, 5353, pt::bytes_of("world!"))), 101, 500000);
  // The fixed part of an ARP message: Ethernet, IPv4, address lengths 6 and 4, and operation 1, a
  // request. With two address pairs of 10 bytes it is 28 bytes long, and 42 with the Ethernet
  // header. The frame is not padded, and it must stay the last record, because a test compares it
  // with the last 42 bytes of the file.
  pt::Bytes arp{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
  arp = pt::cat({arp, pt::mac("00:00:00:00:00:01"), pt::ipv4_addr("10.0.0.1"), pt::mac("00:00:00:00:00:00"),
                 pt::ipv4_addr("10.0.0.2")});
  w.add(pt::ethernet(pt::mac("ff:ff:ff:ff:ff:ff"), pt::mac("00:00:00:00:00:01"), 0x0806, arp), 102, 0);
  return w.bytes();
}

// Runs each test against its own folder, environment, pool and state, with the commands called
// through the harness as the page would call them. The test and the commands share one PcapState,
// so a test can look into the running captures or change the programs they use between two calls.
class PcapCommandsTest : public ::testing::Test {
 protected:
  PcapCommandsTest() {
    // Configuration and captures all go below the temporary folder. The two switches are unset so
    // that a value in the environment of whoever runs the tests cannot turn the commands off. The
    // captures folder is not created here, which leaves that to the commands.
    env_.set("XDG_CONFIG_HOME", (tmp_ / "config").string())
        .set("VELMORA_CONFIG", (tmp_ / "config.toml").string())
        .set("VELMORA_PCAP_DIR", (tmp_ / "captures").string())
        .unset("VELMORA_PCAP_ENABLED")
        .unset("VELMORA_PCAP_AGENT_ACCESS");
    state->supervisor_program = VELMORA_CAPTURE_SUPERVISOR;
    h.states().manage(state);
    register_pcap_commands(h.registry(), pool_, opener);
    write_bytes(tmp_ / "small.pcap", small_capture());
  }

  // This body runs before the members are destroyed, so the harness's runtime is still there to
  // carry out the stop.
  ~PcapCommandsTest() override {
    // A capture a failed test left running ends with it.
    if (!state->live.empty()) drive(stop_captures_on_exit(state));
  }

  // A refusal is recorded as a test failure, but the test goes on with a null value. Null is also
  // the proper answer of commands such as pcap_close, so a comparison with Json() passes in both
  // cases and the failure shows through the expectation in here.
  Json ok(std::string_view command, Json args) {
    const Reply r = h.call(command, std::move(args), 30s);
    EXPECT_TRUE(r.ok) << command << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // Gives back the reply's text even if the command unexpectedly succeeded, so the caller's
  // comparison then fails as well and shows what came instead.
  std::string rejected(std::string_view command, Json args) {
    const Reply r = h.call(command, std::move(args), 30s);
    EXPECT_FALSE(r.ok) << command << ": " << r.text;
    return r.text;
  }
  // Each call opens the same file anew under an id of its own. If the open fails, the id is null
  // and its conversion to a string throws, which ends the test at this point.
  std::string open_small() { return ok("pcap_open_file", {{"path", (tmp_ / "small.pcap").string()}})["capture_id"]; }

  // Runs the harness's runtime until `done` holds, at most `limit`.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::seconds limit = 30s) {
    // The steady clock keeps the limit right when the system time is changed. The cap on the
    // rounds is a second bound: 100,000 sleeps of 5 ms are 500 seconds, so with the limits used
    // here the deadline comes first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < 100'000 && std::chrono::steady_clock::now() < deadline; ++i) {
      h.run_ready();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // Asked once more after the deadline, so a condition that came true during the last sleep
    // still counts.
    return done();
  }
  // Work spawned on the harness's runtime needs that runtime to be run, so this pumps it until the
  // task has finished. It gets 40 seconds, more than the usual 30, as stopping captures means
  // waiting for other processes.
  void drive(boost::asio::awaitable<void> work) {
    auto task = runtime::spawn(h.runtime().get_executor(), std::move(work));
    EXPECT_TRUE(pump_until([&] { return task.is_finished(); }, 40s));
  }

  // The harness keeps the events of every capture, so they are picked by event name and capture
  // id, in the order in which they came. Many tests call back() on the result, which needs at
  // least one update; waiting for capturing() first makes sure of that.
  std::vector<Json> updates(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& e : h.events()) {
      if (e.name != "pcap:capture:update") continue;
      auto payload = Json::parse(e.payload_json);
      if (payload["capture_id"] == id) out.push_back(payload);
    }
    return out;
  }
  // dumpcap's ring files of a capture: <stem>_<number>_<time>.pcap.
  std::vector<fs::path> ring_files(const std::string& id) const {
    std::vector<fs::path> out;
    std::error_code ec;
    // For an id that begins with deadbeef the mark is "-deadbeef_", which finds
    // capture-<time>-deadbeef_00001_<time>.pcap. The path kept in the state ends in
    // "-deadbeef.pcap", without the underscore, so it is not taken for a ring file. A missing
    // folder gives an empty list, because the error code keeps the iterator from throwing.
    const auto mark = "-" + id.substr(0, 8) + "_";
    for (const auto& e : fs::directory_iterator(tmp_ / "captures", ec)) {
      const auto name = e.path().filename().string();
      if (name.starts_with("capture-") && name.find(mark) != std::string::npos && name.ends_with(".pcap")) {
        out.push_back(e.path());
      }
    }
    // The file number is padded with zeros to five digits, so the order of the names is the order
    // of age and back() is the newest file.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The "capture wrote" line of a stopped capture names its files newest
  // first and sums their sizes.
  void expect_capture_wrote_logged(const std::string& id) const {
    // Must run after the stop, when the set of files no longer changes, and needs the process log
    // installed before the capture began. The expected end of the line is rebuilt from the folder
    // itself. The ASSERT leaves only this helper, not the test that called it.
    const auto files = ring_files(id);
    std::string names;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
      names += (names.empty() ? "" : ", ") + it->filename().string();
    const auto line = velmora::testing::logged_line({"pcap: capture wrote", "capture=" + id});
    ASSERT_TRUE(line.has_value()) << velmora::testing::process_log();
    const auto fields = " files=" + std::to_string(files.size()) + " names=" + names +
                        " bytes=" + std::to_string(capture_file_size(id));
    EXPECT_TRUE(line->ends_with(fields)) << *line << "\n" << fields;
  }
  // Adds up the ring files that exist at this moment, so files that dumpcap has already dropped
  // from the ring do not count.
  std::uint64_t capture_file_size(const std::string& id) const {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& f : ring_files(id)) total += fs::file_size(f, ec);
    return total;
  }
  // Lets a test check that the end of a capture was told exactly once, both when it ends by itself
  // and when it is stopped.
  std::size_t stopped_events(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& e : updates(id)) n += e["state"] == "stopped" ? 1 : 0;
    return n;
  }
  // Copies the path while holding the lock. The id must belong to a capture that is still in the
  // live map: at() throws for another one, so the path has to be fetched before the stop.
  fs::path live_capture_path(const std::string& id) {
    std::lock_guard lock(state->live_mutex);
    return state->live.at(id).capture_path;
  }
  // Waits until dumpcap has written the capture file's header, so that the
  // interface is open. Progress reports no bytes until a packet follows it.
  bool capturing(const std::string& id) {
    // The header of a pcap file is 24 bytes long, so a total of 24 means that it is complete.
    // Waiting for an update as well lets the callers use updates(id).back() straight away.
    return pump_until([&] { return !updates(id).empty() && capture_file_size(id) >= 24; });
  }

  // Members are destroyed in reverse order: the harness goes first, then the state, the opener and
  // the pool, and the folder last, after everything that may still use paths inside it. A new
  // member that works with these files belongs below tmp_.
  velmora::testing::TempDir tmp_;
  velmora::testing::EnvGuard env_;
  runtime::BlockingPool pool_{2};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<PcapState> state = std::make_shared<PcapState>();
  bridge::testing::Harness h;
};

TEST_F(PcapCommandsTest, OpensListsAndClosesCapturesInOpenOrder) {
  const auto a = open_small();
  const auto b = open_small();
  const auto c = open_small();
  EXPECT_NE(a, b);
  const Json listed = ok("pcap_list_open", Json::object());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["capture_id"], a);
  EXPECT_EQ(listed[0]["name"], "small.pcap");
  EXPECT_EQ(listed[0]["packets"], 7);
  EXPECT_EQ(listed[0]["link_type"], "EN10MB");
  EXPECT_EQ(listed[0]["live"], false);
  // Times are in microseconds since 1970: the first packet is at 100 seconds and the last at 102,
  // which leaves a duration of 2,000,000.
  EXPECT_EQ(listed[0]["first_ts"], 100'000'000);
  EXPECT_EQ(listed[0]["last_ts"], 102'000'000);
  EXPECT_EQ(listed[0]["duration_us"], 2'000'000);
  EXPECT_EQ(listed[0]["flows"], 2);

  // Closing can be repeated: a capture that is already closed and an id that was never open both
  // get the same null answer as a real close.
  EXPECT_EQ(ok("pcap_close", {{"captureId", b}}), Json());
  EXPECT_EQ(ok("pcap_close", {{"captureId", b}}), Json());
  EXPECT_EQ(ok("pcap_close", {{"captureId", "never-open"}}), Json());
  const Json after = ok("pcap_list_open", Json::object());
  ASSERT_EQ(after.size(), 2u);
  // Taking out the middle capture leaves the other two in the order in which they were opened.
  EXPECT_EQ(after[0]["capture_id"], a);
  EXPECT_EQ(after[1]["capture_id"], c);
  for (const char* command : {"pcap_overview", "pcap_findings", "pcap_protocol_tree"}) {
    EXPECT_EQ(rejected(command, {{"captureId", b}}), "no capture is open with id " + b) << command;
  }
}

TEST_F(PcapCommandsTest, EightOpenCapturesAreTheLimitOfOpeningFiles) {
  // The limit counts open captures and not different files, so the same file eight times is enough
  // to reach it.
  for (int i = 0; i < 8; ++i) open_small();
  EXPECT_EQ(rejected("pcap_open_file", {{"path", (tmp_ / "small.pcap").string()}}),
            "8 captures are already open, which is the limit — each one keeps its index in memory. Close a capture "
            "tab and try again.");
  const auto first = ok("pcap_list_open", Json::object())[0]["capture_id"].get<std::string>();
  // One close makes room for exactly one more, and the count is back at eight.
  ok("pcap_close", {{"captureId", first}});
  open_small();
  EXPECT_EQ(ok("pcap_list_open", Json::object()).size(), 8u);
}

// Opens that run side by side hold their room from the check until the
// capture is in: ten at once with five open leave exactly eight.
TEST_F(PcapCommandsTest, OpensSideBySideStayWithinTheLimit) {
  for (int i = 0; i < 5; ++i) open_small();
  std::vector<std::shared_ptr<bridge::testing::PendingReply>> calls;
  for (int i = 0; i < 10; ++i) {
    // start() does not wait for the reply, so all ten calls are under way before the runtime is
    // pumped. Called one after another through ok(), they would not show whether the check and the
    // opening can overlap.
    calls.push_back(h.start("pcap_open_file", bridge::Payload(Json{{"path", (tmp_ / "small.pcap").string()}})));
  }
  ASSERT_TRUE(pump_until([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c->ready(); }); }));
  std::size_t opened = 0;
  for (const auto& call : calls) {
    const Reply r = call->get().value_or(Reply{});
    if (r.ok) {
      ++opened;
    } else {
      EXPECT_NE(r.text.find("captures are already open, which is the limit"), std::string::npos) << r.text;
    }
  }
  // Five captures are open already and eight are allowed, so three of the ten succeed and seven
  // get the message about the limit, in whatever order they finish.
  EXPECT_EQ(opened, 3u);
  EXPECT_EQ(ok("pcap_list_open", Json::object()).size(), 8u);
}

TEST_F(PcapCommandsTest, RowsPageAndFilterTheOpenCapture) {
  const auto id = open_small();
  // A filter of blanks counts as no filter, so all seven packets match.
  const Json all = ok("pcap_rows", {{"captureId", id}, {"filter", "  "}, {"offset", 0}, {"limit", 1000}});
  EXPECT_EQ(all["total_matched"], 7);
  ASSERT_EQ(all["rows"].size(), 7u);
  EXPECT_EQ(all["rows"][0]["number"], 1);
  EXPECT_EQ(all["rows"][0]["src"], "10.0.0.1");
  EXPECT_EQ(all["rows"][0]["dst"], "10.0.0.2");
  EXPECT_EQ(all["rows"][0]["protocol"], "tcp");
  // 100 seconds after the start of 1970 is one minute and 40 seconds past midnight, so the time is
  // shown in UTC and does not depend on the zone of the machine.
  EXPECT_EQ(all["rows"][0]["time"], "1970-01-01 00:01:40.000");
  EXPECT_EQ(all["rows"][6]["src"], "00:00:00:00:00:01");
  EXPECT_EQ(all["rows"][6]["dst"], "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(all["rows"][6]["protocol"], "arp");

  struct Case {
    const char* filter;
    std::uint32_t offset, limit;
    std::uint64_t total;
    std::vector<std::uint64_t> numbers;
  };
  // The total counts all matches, whatever part of them the page shows. With four TCP packets,
  // offset 2 and limit 2 skip packets 1 and 2 and show 3 and 4. An offset at or past the end gives
  // an empty page and no error, and a limit of 0 gives just the count. The numbers are those of
  // the packets in the capture and not places in the page: the two UDP packets stay 5 and 6.
  const Case cases[] = {
      {"tcp", 0, 2, 4, {1, 2}},
      {"tcp", 2, 2, 4, {3, 4}},
      {"tcp", 4, 2, 4, {}},
      {"tcp", 9, 2, 4, {}},
      {"tcp", 0, 0, 4, {}},
      {"udp.port == 9999", 0, 10, 2, {5, 6}},
      {"tcp.flags.syn == 1 && tcp.flags.ack == 0", 0, 10, 1, {1}},
      {"arp", 0, 10, 1, {7}},
      {"http.request.method == \"GET\"", 0, 10, 1, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + std::string(" offset ") + std::to_string(c.offset));
    const Json page = ok("pcap_rows",
                         {{"captureId", id}, {"filter", c.filter}, {"offset", c.offset}, {"limit", c.limit}});
    EXPECT_EQ(page["total_matched"], c.total);
    EXPECT_EQ(page["offset"], c.offset);
    std::vector<std::uint64_t> numbers;
    for (const auto& row : page["rows"]) numbers.push_back(row["number"]);
    EXPECT_EQ(numbers, c.numbers);
  }
  const auto bad = rejected("pcap_rows", {{"captureId", id}, {"filter", "tcp &&"}, {"offset", 0}, {"limit", 10}});
  EXPECT_NE(bad.find("(at character "), std::string::npos) << bad;
  // The offset is an unsigned number, so -1 is refused while the arguments are read. The text must
  // begin with the name of the bad argument, hence the position 0.
  EXPECT_EQ(rejected("pcap_rows", {{"captureId", id}, {"offset", -1}, {"limit", 10}}).find("invalid args `offset`"), 0u);
}

TEST_F(PcapCommandsTest, PagesOfOneFilterReuseItsMatchList) {
  const auto id = open_small();
  const std::string filter = "http.request.method == \"GET\" || udp";
  const Json first = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 0}, {"limit", 1}});
  EXPECT_EQ(first["total_matched"], 3);
  EXPECT_EQ(first["rows"][0]["number"], 4);
  // The request becomes a PUT in the file: a filter run again would match
  // two packets, the kept match list still holds three.
  auto bytes = velmora::testing::read_file(tmp_ / "small.pcap");
  const auto at = bytes.find("GET / HTTP");
  ASSERT_NE(at, std::string::npos);
  // PUT is as long as GET, so every record keeps its place and length, and the index built when
  // the file was opened still fits the changed file.
  bytes.replace(at, 3, "PUT");
  velmora::testing::write_file(tmp_ / "small.pcap", bytes);
  // The blanks around the filter must not make it a different one: the kept list is found all the
  // same. Offset 1 skips packet 4 and shows 5 and 6.
  const Json second = ok("pcap_rows", {{"captureId", id}, {"filter", " " + filter + " "}, {"offset", 1}, {"limit", 2}});
  EXPECT_EQ(second["total_matched"], 3);
  ASSERT_EQ(second["rows"].size(), 2u);
  EXPECT_EQ(second["rows"][0]["number"], 5);
  // Another filter is matched afresh, on the file as it is now.
  const Json other = ok("pcap_rows",
                        {{"captureId", id}, {"filter", "http.request.method == \"GET\""}, {"offset", 0}, {"limit", 5}});
  // Packet 4 now carries a PUT, which proves that the change reached the file and that the second
  // page really came from the kept list.
  EXPECT_EQ(other["total_matched"], 0);
  // Going back to the first filter finds its matches still kept.
  const Json back = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 0}, {"limit", 5}});
  // The filter in between did not push out the first one's list, so the matches of more than one
  // filter are kept at a time.
  EXPECT_EQ(back["total_matched"], 3);
}

TEST_F(PcapCommandsTest, AFilterCheckedAsItIsTypedIsCompiledOnceForItsRowsToo) {
  const auto id = open_small();
  // This store comes from a free function and not from the fixture's state, so a filter that
  // another test used could already be in it. The text below therefore has to be one that no other
  // test uses, or the first expectation fails.
  auto& compiled = pcap::filter::shared_compiled_filters();
  const std::string filter = "http.request.method == \"GET\" && tcp.port == 80 && frame.number < 1000";
  EXPECT_FALSE(compiled.holds(filter));
  EXPECT_EQ(ok("pcap_validate_filter", {{"expr", filter}}), Json());
  ASSERT_TRUE(compiled.holds(filter));
  const auto checked = compiled.compile(filter);
  const Json rows = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 0}, {"limit", 5}});
  EXPECT_EQ(rows["total_matched"], 1);
  // Compiling the same text again gives what the check got, so fetching the rows did not replace
  // the compiled filter.
  EXPECT_EQ(compiled.compile(filter), checked);
}

TEST_F(PcapCommandsTest, AFilteredPageDissectsEachPacketOnce) {
  const auto id = open_small();
  const std::string filter = "http.request.method == \"GET\" || udp";
  auto numbers_of = [](const Json& page) {
    std::vector<std::uint64_t> out;
    for (const auto& row : page["rows"]) out.push_back(row["number"]);
    return out;
  };
  // The filter reads the HTTP request (4) again for its method and the page
  // shows that dissection; the UDP rows (5, 6) match from the index and are
  // dissected only to be shown.
  auto before = pcap::detailed_dissections();
  const Json first = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 0}, {"limit", 5}});
  EXPECT_EQ(numbers_of(first), (std::vector<std::uint64_t>{4, 5, 6}));
  // One dissection each for packets 4, 5 and 6. A fourth would mean that packet 4 was dissected
  // once for the filter and once more for its row.
  EXPECT_EQ(pcap::detailed_dissections() - before, 3u);
  // A later page comes from the kept matches: only its rows are dissected.
  before = pcap::detailed_dissections();
  const Json second = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 1}, {"limit", 5}});
  EXPECT_EQ(numbers_of(second), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(pcap::detailed_dissections() - before, 2u);
}

TEST_F(PcapCommandsTest, PacketDetailBytesAndTheCaptureTables) {
  const auto id = open_small();
  const Json layers = ok("pcap_packet_detail", {{"captureId", id}, {"number", 4}});
  std::vector<std::string> protocols;
  for (const auto& l : layers) protocols.push_back(l["protocol"]);
  // The layers come from the outermost to the innermost, so index 1 below is the IPv4 layer.
  EXPECT_EQ(protocols, (std::vector<std::string>{"eth", "ipv4", "tcp", "http"}));
  bool saw_src = false;
  for (const auto& f : layers[1]["fields"]) saw_src = saw_src || (f["name"] == "ip.src" && f["value"] == "10.0.0.1");
  EXPECT_TRUE(saw_src) << layers[1];

  const auto frames = small_capture();
  const Json bytes = ok("pcap_packet_bytes", {{"captureId", id}, {"number", 7}});
  ASSERT_TRUE(bytes.is_array());
  const std::vector<std::uint8_t> got = bytes.get<std::vector<std::uint8_t>>();
  EXPECT_EQ(got.size(), 42u);
  // The capture is built again in memory, and the ARP frame is its last record, so the last 42
  // bytes of the file are exactly the bytes of packet 7.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), frames.end() - 42));
  // Packets are numbered from 1 and there are seven, so 0 and 8 are the nearest numbers on either
  // side that do not exist. Both commands must refuse them with the same words.
  for (std::uint64_t number : {0ull, 8ull}) {
    const auto want = "packet " + std::to_string(number) + " is not in this capture";
    EXPECT_EQ(rejected("pcap_packet_detail", {{"captureId", id}, {"number", number}}), want);
    EXPECT_EQ(rejected("pcap_packet_bytes", {{"captureId", id}, {"number", number}}), want);
  }

  // The sort key is written with a capital here and in small letters below, and both must be
  // accepted. By packets the TCP flow leads with 4 against 2; by start it leads because it begins
  // at second 100 and the UDP flow at 101.
  const Json flows = ok("pcap_conversations", {{"captureId", id}, {"by", "Packets"}, {"limit", 600}});
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0]["protocol"], "tcp");
  EXPECT_EQ(flows[0]["packets"], 4);
  const Json by_start = ok("pcap_conversations", {{"captureId", id}, {"by", "start"}, {"limit", 1}});
  ASSERT_EQ(by_start.size(), 1u);
  EXPECT_EQ(by_start[0]["protocol"], "tcp");
  EXPECT_EQ(ok("pcap_conversations", {{"captureId", id}, {"by", "bytes"}, {"limit", 0}}), Json::array());

  const Json tree = ok("pcap_protocol_tree", {{"captureId", id}});
  ASSERT_FALSE(tree.empty());
  for (const auto& row : tree) EXPECT_NE(row[0], "data");
  // A row of the tree is an array with the protocol first and its packet count second. All seven
  // frames are Ethernet, ARP included, so the first row counts 7.
  EXPECT_EQ(tree[0][0], "eth");
  EXPECT_EQ(tree[0][1], 7);

  EXPECT_TRUE(ok("pcap_findings", {{"captureId", id}}).is_array());
  const auto digest = ok("pcap_overview", {{"captureId", id}}).get<std::string>();
  EXPECT_NE(digest.find("small.pcap"), std::string::npos) << digest;

  const Json fields = ok("pcap_filter_fields", Json::object());
  // The number of fields is checked here and again in the test of the switch, so a new filter
  // field means changing both.
  EXPECT_EQ(fields.size(), 90u);
  EXPECT_EQ(fields[0], (Json{"frame.number", "Packet number in the capture"}));
}

TEST_F(PcapCommandsTest, FilterChecksCountFromTheFirstCharacter) {
  EXPECT_EQ(ok("pcap_validate_filter", {{"expr", ""}}), Json());
  EXPECT_EQ(ok("pcap_validate_filter", {{"expr", "   "}}), Json());
  EXPECT_EQ(ok("pcap_validate_filter", {{"expr", "ip.src == 10.0.0.1"}}), Json());
  const auto plain = rejected("pcap_validate_filter", {{"expr", "tcp.nosuch == 1"}});
  const auto spaced = rejected("pcap_validate_filter", {{"expr", "   tcp.nosuch == 1"}});
  // Positions count from 1 in the text as it was typed. The unknown field begins at character 1
  // here and at character 4 behind three blanks, so a mark in the input box lands in the right
  // place.
  EXPECT_NE(plain.find("(at character 1)"), std::string::npos) << plain;
  EXPECT_NE(spaced.find("(at character 4)"), std::string::npos) << spaced;
}

TEST_F(PcapCommandsTest, TheCaptureFolderAndTheSwitch) {
  const auto folder = tmp_ / "captures" / "deep";
  // The commands are registered already at this point, so this works because the variable is read
  // at each call. Neither folder of this path exists yet; asking for the captures folder creates
  // both.
  env_.set("VELMORA_PCAP_DIR", folder.string());
  EXPECT_EQ(ok("pcap_captures_dir", Json::object()), folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ok("pcap_open_captures_dir", Json::object()), Json());
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0], folder);
  opener->refuse = true;
  EXPECT_EQ(rejected("pcap_open_captures_dir", Json::object()), "could not open the capture folder: no file manager");
  env_.set("VELMORA_PCAP_DIR", "relative/captures");
  EXPECT_EQ(rejected("pcap_captures_dir", Json::object()), "the capture folder must be an absolute path");
  env_.unset("VELMORA_PCAP_DIR");
  // Without the variable the folder falls back to Velmora/captures below the configuration home,
  // which the fixture put inside the temporary folder.
  EXPECT_EQ(ok("pcap_captures_dir", Json::object()), (tmp_ / "config" / "Velmora" / "captures").string());

  // Opened before the switch goes off, because the test needs an open capture to show what remains
  // possible afterwards.
  const auto id = open_small();
  env_.set("VELMORA_PCAP_ENABLED", "off");
  const std::string off = "packet capture is disabled on this installation";
  EXPECT_EQ(rejected("pcap_open_file", {{"path", (tmp_ / "small.pcap").string()}}), off);
  EXPECT_EQ(rejected("pcap_captures_dir", Json::object()), off);
  EXPECT_EQ(rejected("pcap_list_interfaces", Json::object()), off);
  EXPECT_EQ(rejected("pcap_rows", {{"captureId", id}, {"offset", 0}, {"limit", 1}}), off);
  // With the switch off, the list of open captures, the filter fields and closing still work, so a
  // capture that was open before can be seen and put away.
  EXPECT_EQ(ok("pcap_list_open", Json::object()).size(), 1u);
  EXPECT_EQ(ok("pcap_filter_fields", Json::object()).size(), 90u);
  EXPECT_EQ(ok("pcap_close", {{"captureId", id}}), Json());
}

TEST_F(PcapCommandsTest, FilesThatAreNotCapturesAreRefusedAndNothingOpens) {
  velmora::testing::write_file(tmp_ / "notes.txt", "interface Gi0/1\n shutdown\n");
  velmora::testing::write_file(tmp_ / "empty.pcap", "");
  // A text file, an empty file and a path that does not exist fail for different reasons, so the
  // test asks for some text and not for one wording. What counts is that none of them shows up in
  // the list.
  for (const auto& name : {"notes.txt", "empty.pcap", "missing.pcap"}) {
    SCOPED_TRACE(name);
    const auto text = rejected("pcap_open_file", {{"path", (tmp_ / name).string()}});
    EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(ok("pcap_list_open", Json::object()), Json::array());
}

// A compressed capture is inflated into the capture folder while it is open,
// never into the temporary folder every program shares, and goes with it.
TEST_F(PcapCommandsTest, ACompressedCaptureIsInflatedIntoTheCaptureFolder) {
  // TMPDIR points to an empty folder of the test's own, so that a copy put into the usual
  // temporary folder would be seen there.
  const auto shared = tmp_ / "shared-tmp";
  fs::create_directory(shared);
  env_.set("TMPDIR", shared.string());
  write_bytes(tmp_ / "small.pcap.gz", pt::gzip(small_capture()));
  const std::string id = ok("pcap_open_file", {{"path", (tmp_ / "small.pcap.gz").string()}})["capture_id"];
  EXPECT_EQ(ok("pcap_rows", {{"captureId", id}, {"offset", 0}, {"limit", 10}})["total_matched"], 7);
  // The captures folder holds nothing else in this test, so the single file found in it is the
  // inflated copy.
  const auto inflated = velmora::testing::file_names(tmp_ / "captures");
  ASSERT_EQ(inflated.size(), 1u);
  EXPECT_TRUE(inflated[0].starts_with("velmora-pcap-")) << inflated[0];
  EXPECT_TRUE(velmora::testing::file_names(shared).empty());
  ok("pcap_close", {{"captureId", id}});
  // The copy may still be there when the reply to the close arrives, so the test pumps the runtime
  // until the folder is empty.
  EXPECT_TRUE(pump_until([&] { return velmora::testing::file_names(tmp_ / "captures").empty(); }));
}

// A FIFO with no writer, a link to one and a folder are refused at once, more
// of them than the limit of open captures, and leave room for a real file.
TEST_F(PcapCommandsTest, PathsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  std::vector<fs::path> paths;
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a plain
  // open would hang here. Nine is one more than the limit: if each refusal kept the place it had
  // reserved, the ninth call would get the message about the limit and not the expected one.
  for (int i = 0; i < 9; ++i) {
    paths.push_back(tmp_ / ("pipe" + std::to_string(i) + ".pcap"));
    ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0);
  }
  fs::create_symlink(paths.front(), tmp_ / "link.pcap");
  paths.push_back(tmp_ / "link.pcap");
  fs::create_directory(tmp_ / "folder.pcap");
  paths.push_back(tmp_ / "folder.pcap");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(rejected("pcap_open_file", {{"path", path.string()}}), "i/o error: not a regular file");
  }
  EXPECT_EQ(ok("pcap_list_open", Json::object()), Json::array());
  // Shows that the eleven refusals left no place taken.
  open_small();
  EXPECT_EQ(ok("pcap_list_open", Json::object()).size(), 1u);
}

// A packet whose record was damaged after the capture was opened is left out
// of every filtered scan that reads packets again; the others still match.
TEST_F(PcapCommandsTest, APacketThatCannotBeReadAgainIsSkippedByFilteredScans) {
  const auto id = open_small();
  {
    // The rows are counted from 0 and the packets from 1, so rows[1] is packet 2. A pcap record
    // begins with two time fields of 4 bytes each, and the captured length follows at byte 8.
    const auto offset = get_capture(*state, id)->index.rows[1].record_offset;
    std::fstream file(tmp_ / "small.pcap", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset + 8));
    // As a little-endian number this is 0x7FFFFFFF, over two billion bytes, far more than the file
    // holds, so the record can no longer be read. The file object ends with this block, which puts
    // the bytes in the file before the query runs.
    const char huge[4] = {'\xff', '\xff', '\xff', '\x7f'};
    file.write(huge, sizeof huge);
  }
  const std::string filter = "eth.addr == 00:00:00:00:00:01";
  const Json rows = ok("pcap_rows", {{"captureId", id}, {"filter", filter}, {"offset", 0}, {"limit", 10}});
  // Every frame comes from this Ethernet address, so without the damage all seven would match. The
  // second row is packet 3, so the scan went on behind the damaged record.
  EXPECT_EQ(rows["total_matched"], 6);
  ASSERT_EQ(rows["rows"].size(), 6u);
  EXPECT_EQ(rows["rows"][1]["number"], 3);

  auto source = make_capture_source(state);
  using namespace agent::capture_query;
  struct Case {
    agent::CaptureQueryWire query;
    std::uint64_t total;
    std::string shows;
  };
  // The first second holds packets 1, 3 and 4 of the handshake's four.
  const Case cases[] = {{Packets{filter, 0, 100}, 6, "\n3      "},
                        {Timeline{1000, filter}, 3, "00:00:00.000         3"}};
  // For the packets the total counts matches, but for the timeline it counts buckets. With buckets
  // of 1000 ms, packets 1, 3 and 4 fall into the first, 5 and 6 into the second and 7 into the
  // third, which makes 3; the first bucket also shows 3 because packet 2 is left out.
  for (const auto& c : cases) {
    auto answer = source->query(id, c.query);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->total_matched, c.total) << answer->text;
    EXPECT_NE(answer->text.find(c.shows), std::string::npos) << answer->text;
  }
}

TEST_F(PcapCommandsTest, AMovedFileStillServesWhatIsInMemory) {
  const auto id = open_small();
  // Conversations and the overview come from what was kept when the file was opened. Rows and
  // packet bytes have to read the file at its old path, so they fail, even though the capture is
  // still open.
  fs::rename(tmp_ / "small.pcap", tmp_ / "moved.pcap");
  EXPECT_FALSE(ok("pcap_conversations", {{"captureId", id}, {"by", "bytes"}, {"limit", 5}}).empty());
  EXPECT_FALSE(ok("pcap_overview", {{"captureId", id}}).get<std::string>().empty());
  EXPECT_FALSE(rejected("pcap_rows", {{"captureId", id}, {"offset", 0}, {"limit", 5}}).empty());
  EXPECT_FALSE(rejected("pcap_packet_bytes", {{"captureId", id}, {"number", 1}}).empty());
}

// ---- the agent's capture queries -------------------------------------------------

// 600 datagrams a quarter second apart (150 seconds), an unanswered SYN and a
// SYN answered by a reset.
pt::Bytes long_capture() {
  pt::PcapWriter w;
  for (std::uint32_t i = 0; i < 600; ++i) {
    // Four datagrams share each second: number 5, counted from 0, is at 1001 seconds and 250,000
    // microseconds. The last one is at 1149.75, so the datagrams fill 150 whole seconds.
    w.add(eth_ip("10.0.1.1", "10.0.1.2", 17, pt::udp(3000, 514, pt::bytes_of("x"))), 1000 + i / 4, (i % 4) * 250000);
  }
  w.add(eth_ip("10.0.2.1", "10.0.2.2", 6, pt::tcp(41000, 443, 1, 0, 0x02, 64240, {})), 1200, 0);
  w.add(eth_ip("10.0.3.1", "10.0.3.2", 6, pt::tcp(42000, 22, 1, 0, 0x02, 64240, {})), 1200, 10);
  // The flags 0x14 are RST with ACK, and the acknowledgement 2 is the SYN's sequence number 1 plus
  // one, so this is a proper refusal of that SYN and not a stray packet.
  w.add(eth_ip("10.0.3.2", "10.0.3.1", 6, pt::tcp(22, 42000, 0, 2, 0x14, 0, {})), 1200, 20);
  return w.bytes();
}

TEST_F(PcapCommandsTest, AgentQueriesAnswerInBoundedTextTables) {
  auto source = make_capture_source(state);
  using namespace agent::capture_query;
  auto ask = [&](std::optional<std::string> id, agent::CaptureQueryWire q) { return source->query(id, q); };
  auto text_of = [&](std::optional<std::string> id, agent::CaptureQueryWire q) {
    auto answer = ask(std::move(id), std::move(q));
    return answer ? answer->text : "error: " + answer.error();
  };
  EXPECT_EQ(text_of(std::nullopt, List{}), "No packet captures are open.");
  // With no capture open, the list is still an answer, but a query about a capture is an error.
  EXPECT_EQ(text_of(std::nullopt, Overview{}), "error: no captures are open");

  write_bytes(tmp_ / "long.pcap", long_capture());
  const std::string id = ok("pcap_open_file", {{"path", (tmp_ / "long.pcap").string()}})["capture_id"];
  EXPECT_EQ(source->list().size(), 1u);
  // The last packet is at 1200.00002 seconds and the first at 1000, so the length is shown as 3
  // minutes and 20 seconds.
  EXPECT_EQ(text_of(std::nullopt, List{}), "OPEN CAPTURES\n  " + id + "  long.pcap  603 packets  " +
                                               pcap::format_byte_size(get_capture(*state, id)->index.total_bytes) +
                                               "  00:03:20.000\n");
  // No id is given, and the one open capture is taken.
  EXPECT_NE(text_of(std::nullopt, Overview{}).find("long.pcap"), std::string::npos);

  struct RowsCase {
    Packets query;
    std::size_t rows;
    std::uint64_t total;
    bool truncated;
  };
  // A limit of 0 is raised to one row, and a limit of 10000 is cut to 500. The third case shows
  // the last 10 of the 600 UDP packets and still counts as truncated, because the 590 before them
  // are not in the text.
  const RowsCase rows_cases[] = {
      {{std::nullopt, 0, 0}, 1, 603, true},
      {{std::nullopt, 0, 10000}, 500, 603, true},
      {{"udp", 590, 100}, 10, 600, true},
      {{"tcp", 0, 100}, 3, 3, false},
  };
  for (const auto& c : rows_cases) {
    SCOPED_TRACE(c.query.filter.value_or("all") + " limit " + std::to_string(c.query.limit));
    auto answer = ask(id, c.query);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->total_matched, c.total);
    EXPECT_EQ(answer->truncated, c.truncated);
    const auto lines = std::count(answer->text.begin(), answer->text.end(), '\n');
    // A table has one heading line, and a cut one has two more lines for its notice. The UDP case
    // therefore has 1 + 10 + 2 = 13 lines.
    EXPECT_EQ(static_cast<std::size_t>(lines), 1 + c.rows + (c.truncated ? 2 : 0)) << answer->text;
    EXPECT_EQ(answer->text.find("[showing") != std::string::npos, c.truncated);
  }
  EXPECT_TRUE(text_of(id, Packets{"udp.port ==", 0, 10}).starts_with("error: filter error: "))
      << text_of(id, Packets{"udp.port ==", 0, 10});

  // An unknown sort key is not an error: it gives the same table as "bytes". The flow of 600
  // datagrams then comes before the small ones.
  const auto by_foo = text_of(id, Conversations{"foo", 100});
  EXPECT_EQ(by_foo, text_of(id, Conversations{"bytes", 100}));
  EXPECT_NE(by_foo.find("10.0.1.1:3000"), std::string::npos) << by_foo;
  EXPECT_LT(by_foo.find("10.0.1.1"), by_foo.find("10.0.3.1")) << by_foo;
  const auto one = text_of(id, Conversations{"start", 1});
  EXPECT_NE(one.find("[showing 1 of 3 conversations]"), std::string::npos) << one;

  EXPECT_EQ(text_of(id, Flow{7}), "error: no conversation with id f7");
  std::string verdicts;
  // The verdicts of all three flows are joined before the search, so the test does not depend on
  // which flow gets which id. The unanswered SYN and the refused one must lead to different
  // verdicts.
  for (const auto& flow : get_capture(*state, id)->index.flows) verdicts += text_of(id, Flow{flow.flow_id});
  EXPECT_NE(verdicts.find("  VERDICT: no reply at all — a dropped SYN, a black-holed route, or a silently-discarding "
                          "firewall.\n"),
            std::string::npos)
      << verdicts;
  EXPECT_NE(verdicts.find("  VERDICT: connection refused — something answered and declined.\n"), std::string::npos)
      << verdicts;

  // The 600 datagrams come first, so packet 601 is the unanswered SYN. Its decoded fields are
  // shown, and the closing line says that the payload is withheld.
  const auto packet = text_of(id, Packet{601});
  EXPECT_TRUE(packet.starts_with("PACKET 601\n")) << packet;
  EXPECT_NE(packet.find("    ip.src = 10.0.2.1\n"), std::string::npos) << packet;
  EXPECT_TRUE(packet.ends_with("  (packet payload is not available through this tool)\n"));
  EXPECT_EQ(text_of(id, Packet{0}), "error: packet 0 is not in this capture");

  EXPECT_EQ(text_of(id, Findings{"HIGH", 100}), text_of(id, Findings{std::nullopt, 100}));
  EXPECT_EQ(text_of(id, Findings{"medium", 100}), text_of(id, Findings{"med", 100}));

  // A bucket of 0 ms is answered and not refused, and the heading repeats the 0 that was asked
  // for.
  const auto timeline = ask(id, Timeline{0, "udp"});
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->text.starts_with("TIMELINE  bucket=0ms\n  offset    packets    bytes\n")) << timeline->text;
  const auto seconds = ask(id, Timeline{1000, "udp"});
  ASSERT_TRUE(seconds);
  // The 150 seconds of UDP traffic make 150 buckets with 4 packets each. The text shows 120 of
  // them, and the total still gives the full count.
  EXPECT_EQ(seconds->total_matched, 150u);
  EXPECT_TRUE(seconds->truncated);
  EXPECT_NE(seconds->text.find("\n[showing 120 of 150 buckets — use a larger bucket_ms]\n"), std::string::npos);
  EXPECT_NE(seconds->text.find("  00:00:00.000         4"), std::string::npos) << seconds->text;

  // Both switches must be on.
  env_.set("VELMORA_PCAP_AGENT_ACCESS", "off");
  EXPECT_EQ(text_of(std::nullopt, List{}),
            "error: the assistant's access to packet captures is disabled on this installation");
  // The capture is still open and the commands still serve it. With the second switch off the
  // assistant is not even told that it exists, because both ways of listing captures come back
  // empty.
  EXPECT_TRUE(source->list().empty());
  EXPECT_TRUE(agent_capture_entries(*state).empty());
}

// ---- live capture ------------------------------------------------------------

// A UDP socket on loopback that sends datagrams to itself.
class UdpLoop {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads back which one it
  // was. Tests can then filter on a port that nothing else on the machine is using. Sending to a
  // bound socket also keeps the system from answering with ICMP errors, even though the datagrams
  // are not read.
  UdpLoop() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = a;
  }
  ~UdpLoop() { ::close(fd_); }
  std::uint16_t port() const { return ntohs(address_.sin_port); }
  // Datagrams "probe <i>" from i = `first`, each padded with dots to at
  // least `size` bytes.
  void send(int count, std::size_t size = 0, int first = 0) const {
    for (int i = first; i < first + count; ++i) {
      std::string text = "probe " + std::to_string(i);
      // The text is padded but not cut, so a `size` of 0 sends it as it is. The dot right after
      // the number lets a search tell "probe 21." from "probe 210.".
      if (text.size() < size) text.resize(size, '.');
      ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// The command wants every field of the request to be present, so a capture without a filter
// carries an explicit null for it. A duration of 0 sets no time limit, and such a capture runs
// until something stops it.
Json capture_request(const std::string& interface, std::optional<std::string> bpf, std::uint64_t max_duration_secs = 0) {
  Json r{{"interface", interface},
         {"snaplen", 65535},
         {"max_file_mb", 10},
         {"max_files", 1},
         {"max_duration_secs", max_duration_secs}};
  r["bpf"] = bpf ? Json(*bpf) : Json();
  return r;
}

TEST_F(PcapCommandsTest, LiveCaptureOnLoopbackRecordsTheTrafficSentAndOpensAfterItsStop) {
  // Installed before the capture begins, so that the line about the files written is in the log
  // when the test looks for it at the end.
  velmora::testing::install_process_log();
  UdpLoop udp;
  // Any BPF that libpcap compiles: `or`, `not` and parentheses included.
  const auto filter = "udp and (port " + std::to_string(udp.port()) + " or port 9) and not icmp";
  const auto id = ok("pcap_capture_start", {{"request", capture_request("lo", filter)}}).get<std::string>();
  ASSERT_TRUE(capturing(id));
  // A report taken wholly after the header landed still counts nothing
  // written: that is what tells the user the filter matches no traffic.
  const auto seen = updates(id).size();
  // Two more reports are needed, because the first of them may have been measured before the
  // header was there. The second was certainly taken after it.
  ASSERT_TRUE(pump_until([&] { return updates(id).size() >= seen + 2; }));
  EXPECT_EQ(updates(id).back()["file_bytes"], 0);
  udp.send(5);
  ASSERT_TRUE(pump_until([&] { return updates(id).back()["file_bytes"].get<std::uint64_t>() > 24; }));
  // Progress comes every second: at least three ticks, counted 1, 2, 3.
  ASSERT_TRUE(pump_until([&] { return updates(id).size() >= 4; }));
  const auto events = updates(id);
  EXPECT_EQ(events[0]["state"], "running");
  std::vector<std::uint64_t> elapsed;
  for (const auto& e : events) elapsed.push_back(e["elapsed_secs"]);
  // The first update comes at the start with 0 seconds and the others one second apart. The test
  // compares the first four and leaves out any that came later.
  EXPECT_EQ(std::vector<std::uint64_t>(elapsed.begin(), elapsed.begin() + 4), (std::vector<std::uint64_t>{0, 1, 2, 3}));

  // The capture's files are for the user alone, in a folder of the user's
  // alone, beside their control files.
  const auto folder = tmp_ / "captures";
  // This path is the stem that the capture's other names come from: dumpcap adds a number and a
  // time for its ring files, and the control files and the log replace the extension. It has to be
  // read now, as the stop takes the capture out of the live map.
  const auto capture_file = live_capture_path(id);
  EXPECT_EQ(capture_file.parent_path(), folder);
  EXPECT_TRUE(capture_file.filename().string().ends_with("-" + id.substr(0, 8) + ".pcap")) << capture_file;
  ASSERT_EQ(ring_files(id).size(), 1u);
  auto mode_of = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(ring_files(id)[0]), 0600u);
  EXPECT_EQ(mode_of(fs::path(capture_file).replace_extension("running")), 0600u);
  EXPECT_EQ(mode_of(fs::path(capture_file).replace_extension("beat")), 0600u);

  // The stop opens what was recorded as an ordinary capture with an id of its own. The rows below
  // are therefore asked for with the summary's id, and the old id is refused when it is stopped
  // again.
  const Json summary = ok("pcap_capture_stop", {{"captureId", id}});
  EXPECT_EQ(summary["packets"], 5);
  EXPECT_EQ(summary["live"], false);
  EXPECT_NE(summary["capture_id"], id);
  EXPECT_FALSE(fs::exists(fs::path(capture_file).replace_extension("running")));
  EXPECT_FALSE(fs::exists(fs::path(capture_file).replace_extension("beat")));
  // The stop removes the two control files but leaves the supervisor's log, whose last line shows
  // that it ended in good order and was not killed.
  const auto log = velmora::testing::read_file(fs::path(capture_file).replace_extension("supervisor.log"));
  EXPECT_TRUE(log.ends_with("] done\n")) << log;
  EXPECT_EQ(updates(id).back()["state"], "stopped");
  EXPECT_EQ(stopped_events(id), 1u);
  expect_capture_wrote_logged(id);

  const Json rows = ok("pcap_rows", {{"captureId", summary["capture_id"]},
                                     {"filter", "udp.dstport == " + std::to_string(udp.port())},
                                     {"offset", 0},
                                     {"limit", 10}});
  EXPECT_EQ(rows["total_matched"], 5);
  EXPECT_EQ(rejected("pcap_capture_stop", {{"captureId", id}}), "no capture is recording with id " + id);
}

// A capture with a time limit ends by itself, tells the page once why, and
// its stop opens what it recorded.
TEST_F(PcapCommandsTest, ACaptureEndsAtItsTimeLimitAndIsReportedOnce) {
  UdpLoop udp;
  const auto id = ok("pcap_capture_start",
                     {{"request", capture_request("lo", "udp and port " + std::to_string(udp.port()), 3)}})
                      .get<std::string>();
  ASSERT_TRUE(capturing(id));
  udp.send(4);
  // Nothing asks for a stop here: the test just pumps until the capture reports its own end.
  ASSERT_TRUE(pump_until([&] { return stopped_events(id) == 1; }));
  const auto stopped = updates(id).back();
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_EQ(stopped["reason"], "the capture reached its time limit of 3 seconds");
  // An end that was asked for is given as a reason and leaves the error empty, so the page can
  // tell it from a failure.
  EXPECT_TRUE(stopped["error"].is_null()) << stopped;
  EXPECT_EQ(stopped["file_bytes"], capture_file_size(id));
  // A capture that has ended by itself can still be stopped, and this is what opens its file. It
  // must not send a second "stopped" event.
  const Json summary = ok("pcap_capture_stop", {{"captureId", id}});
  EXPECT_EQ(summary["packets"], 4);
  EXPECT_EQ(stopped_events(id), 1u);
}

// The size limit keeps the newest packets: dumpcap's ring keeps the newest
// files of the size asked, and the stop opens the newest of them.
TEST_F(PcapCommandsTest, ARingOfFilesKeepsTheNewestPacketsAndTheNewestFileOpens) {
  velmora::testing::install_process_log();
  UdpLoop udp;
  auto request = capture_request("lo", "udp and port " + std::to_string(udp.port()));
  request["max_file_mb"] = 1;
  request["max_files"] = 2;
  const auto id = ok("pcap_capture_start", {{"request", request}}).get<std::string>();
  ASSERT_TRUE(capturing(id));
  // Until dumpcap has begun a fourth file of 1 MB: more than two files hold.
  int sent = 0;
  auto fourth_file = [&] {
    const auto files = ring_files(id);
    return !files.empty() && files.back().filename().string().find("_00004_") != std::string::npos;
  };
  // Each round sends 100 datagrams of 1400 bytes, about 146 kB with the headers, so the fourth
  // file begins after somewhat more than twenty rounds. The 400 are a bound for the case that
  // dumpcap does not change files. The wait of up to a second in each round gives it time to
  // write.
  for (int round = 0; round < 400 && !fourth_file(); ++round) {
    udp.send(100, 1400, sent);
    sent += 100;
    pump_until(fourth_file, 1s);
  }
  ASSERT_TRUE(fourth_file());
  // One more datagram after the change of files makes sure that the newest file holds a packet,
  // and that this packet has the highest number of all.
  udp.send(1, 1400, sent);
  ++sent;
  ASSERT_TRUE(pump_until([&] { return updates(id).back()["file_bytes"].get<std::uint64_t>() > 0; }));
  const Json summary = ok("pcap_capture_stop", {{"captureId", id}});
  EXPECT_LE(ring_files(id).size(), 2u);
  const auto packets = summary["packets"].get<std::uint64_t>();
  EXPECT_GT(packets, 0u);
  // Three files were filled before the fourth began, so the one file that is opened must hold less
  // than half of what was sent.
  EXPECT_LT(packets, static_cast<std::uint64_t>(sent) / 2);
  // Packets are numbered from 1, so the count is also the number of the last one. Its payload must
  // be that of the last datagram sent, sent - 1.
  const auto last = ok("pcap_packet_bytes", {{"captureId", summary["capture_id"]}, {"number", packets}});
  std::string payload;
  for (const auto& b : last) payload += static_cast<char>(b.get<int>());
  EXPECT_NE(payload.find("probe " + std::to_string(sent - 1) + "."), std::string::npos);
  const auto stopped = updates(id).back();
  EXPECT_EQ(stopped["state"], "stopped");
  // The size covers every file left in the ring, the full older one of about 1 MB included, and
  // not just the file that was opened.
  EXPECT_GT(stopped["file_bytes"].get<std::uint64_t>(), 1'000'000u);
  expect_capture_wrote_logged(id);
}

// A heartbeat replaced by a link is never written through: the refresh fails
// and the ticker ends, and the link's target stays as it was.
TEST_F(PcapCommandsTest, TheHeartbeatIsNeverWrittenThroughALink) {
  const auto id = ok("pcap_capture_start", {{"request", capture_request("lo", "udp and port 9")}}).get<std::string>();
  ASSERT_TRUE(capturing(id));
  const auto heartbeat = fs::path(live_capture_path(id)).replace_extension("beat");
  velmora::testing::write_file(tmp_ / "target", "keep");
  fs::remove(heartbeat);
  // The link takes the heartbeat's place while the capture runs, so the next refresh meets it. Its
  // target has known contents, and those would change if the refresh followed the link.
  fs::create_symlink(tmp_ / "target", heartbeat);
  ASSERT_TRUE(pump_until([&] { return state->live.at(id).ticker.is_finished(); }));
  EXPECT_EQ(velmora::testing::read_file(tmp_ / "target"), "keep");
}

TEST_F(PcapCommandsTest, BadLiveCaptureRequestsLeaveNoFile) {
  const auto folder = tmp_ / "captures";
  // Control files of captures that a program which ended without stopping
  // them left behind go at the next start.
  fs::create_directories(folder);
  for (const auto& name : {"capture-20260101000000000-deadbeef.running", "capture-20260101000000000-deadbeef.beat"}) {
    velmora::testing::write_file(folder / name, "1");
  }
  // The sweep has to remove the link itself. The file it points to must still be there at the end
  // of the checks.
  fs::create_symlink(tmp_ / "small.pcap", folder / "capture-20260101000000000-feedbeef.beat");
  struct Case {
    Json request;
    std::string error;
  };
  const Case cases[] = {
      {capture_request("no-such-if0", std::nullopt),
       "i/o error: `no-such-if0` is not a capturable interface on this machine"},
      {capture_request("lo", "host 10.0.0.1 or"),
       "the capture filter `host 10.0.0.1 or` is not a valid capture filter: can't parse filter expression: syntax "
       "error"},
      {[] {
         auto r = capture_request("lo", std::nullopt);
         r["snaplen"] = 262145;
         return r;
       }(),
       "i/o error: a packet size of 262145 bytes is over dumpcap's limit of 262144 bytes"},
      {capture_request("lo", "host 10.0.0.1 $x"),
       "i/o error: the capture filter contains `$` at position 15, which is not valid in a BPF expression"},
      {[] {
         auto r = capture_request("lo", std::nullopt);
         r["max_files"] = 0;
         return r;
       }(),
       "i/o error: a capture needs a non-zero rotation size and file count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(rejected("pcap_capture_start", {{"request", c.request}}), c.error);
  }
  // An empty folder shows two things: the refused starts left no files of their own, and the
  // leftovers planted above were removed.
  EXPECT_EQ(velmora::testing::file_names(folder), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(tmp_ / "small.pcap"));
  EXPECT_TRUE(state->live.empty());
  EXPECT_EQ(rejected("pcap_capture_start", {{"request", {{"interface", "lo"}}}}).find("invalid args `request`"), 0u);
  // Without the helper beside the program, the path looked for is named.
  const auto missing = tmp_ / "no-such-folder" / "velmora-capture-supervisor";
  // This start gets past the checks of the request and fails when the program is launched, so it
  // also shows that a failure this late leaves no file behind.
  state->supervisor_program = missing;
  EXPECT_EQ(rejected("pcap_capture_start", {{"request", capture_request("lo", std::nullopt)}}),
            "could not start the capture supervisor " + missing.string() + ": No such file or directory");
  EXPECT_EQ(velmora::testing::file_names(folder), std::vector<std::string>{});
  // Put back so that the last request fails because of its interface and not because of the
  // missing program.
  state->supervisor_program = VELMORA_CAPTURE_SUPERVISOR;
  // The array form, values in their declared order.
  EXPECT_EQ(rejected("pcap_capture_start", {{"request", Json::array({"no-such-if0", nullptr, 65535, 10, 1, 0})}}),
            "i/o error: `no-such-if0` is not a capturable interface on this machine");
}

TEST_F(PcapCommandsTest, AKilledSupervisorIsReportedAndItsFileNeverOpened) {
  const auto id = ok("pcap_capture_start", {{"request", capture_request("lo", "udp and port 9")}}).get<std::string>();
  ASSERT_TRUE(capturing(id));
  pid_t pid = 0;
  {
    std::lock_guard lock(state->live_mutex);
    pid = state->live.at(id).process->pid();
  }
  // SIGKILL cannot be caught, so the supervisor gets no chance to finish its log or report
  // anything. The application has to notice the end by itself.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return updates(id).back()["state"] == "stopped"; }));
  const auto last = updates(id).back();
  EXPECT_TRUE(last["error"].get<std::string>().starts_with("the capture process ended while the capture should still run"))
      << last;
  // No packet was recorded, so the stop is refused, and its text quotes what the supervisor had
  // logged before it was killed.
  const auto text = rejected("pcap_capture_stop", {{"captureId", id}});
  EXPECT_TRUE(text.starts_with("the capture stopped but wrote no packets to ")) << text;
  EXPECT_NE(text.find("capture started"), std::string::npos) << text;
  EXPECT_EQ(ok("pcap_list_open", Json::object()), Json::array());
}

TEST_F(PcapCommandsTest, AStaleHeartbeatStopsTheCaptureOnTheSupervisorsSide) {
  UdpLoop udp;
  const auto id = ok("pcap_capture_start",
                     {{"request", capture_request("lo", "udp and port " + std::to_string(udp.port()))}})
                      .get<std::string>();
  ASSERT_TRUE(capturing(id));
  udp.send(3);
  // The application stops refreshing the heartbeat, as if it had died, and
  // the heartbeat is made older than the supervisor's limit.
  std::shared_ptr<SupervisorProcess> process;
  fs::path capture_path;
  fs::path heartbeat;
  {
    std::lock_guard lock(state->live_mutex);
    auto& entry = state->live.at(id);
    // The process and the paths are copied under the same lock, since the test needs them while
    // the entry stays in the map for the stop at the end.
    entry.ticker.abort();
    process = entry.process;
    capture_path = entry.capture_path;
    heartbeat = entry.heartbeat_path;
  }
  // The abort may not take effect at once. A last refresh after the time is set back would make
  // the heartbeat fresh again, so the test waits until the ticker has ended.
  ASSERT_TRUE(pump_until([&] { return state->live.at(id).ticker.is_finished(); }));
  const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, heartbeat.c_str(), old, 0), 0);
  ASSERT_TRUE(velmora::testing::eventually([&] { return process->try_reap().has_value(); }, 20s));
  const auto log = velmora::testing::read_file(fs::path(capture_path).replace_extension("supervisor.log"));
  EXPECT_NE(log.find("heartbeat went stale; stopping"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("] done\n")) << log;
  // The supervisor ended on its own and the test has already reaped it, yet the stop still opens
  // the file with the three packets sent before.
  EXPECT_EQ(ok("pcap_capture_stop", {{"captureId", id}})["packets"], 3);
}

// A run that ended without stopping its capture (a crash) left the
// capture's control files and its supervisor behind. The next start removes
// those files, which stops that supervisor at once rather than when the
// heartbeat goes stale; the capture's own files and other names stay.
TEST_F(PcapCommandsTest, StartUpRemovesTheControlFilesOfCapturesAnEarlierRunLeft) {
  // With a limit of an hour the heartbeat cannot go stale during the test, so an early end of the
  // supervisor must come from the removed files.
  state->heartbeat_stale_secs = 3600;
  const auto id = ok("pcap_capture_start", {{"request", capture_request("lo", "udp and port 9")}}).get<std::string>();
  ASSERT_TRUE(capturing(id));
  LiveCapture orphan;
  {
    std::lock_guard lock(state->live_mutex);
    // Moving the entry out of the map leaves the state as it would be in a new run: it knows
    // nothing of the capture, while the supervisor is still working. The test keeps the process so
    // that it can reap it.
    orphan = std::move(state->live.at(id));
    state->live.erase(id);
  }
  orphan.ticker.abort();
  const auto folder = tmp_ / "captures";
  velmora::testing::write_file(folder / "notes.running", "kept");
  fs::create_symlink(tmp_ / "small.pcap", folder / "capture-20260101000000000-feedbeef.beat");
  ASSERT_TRUE(fs::exists(orphan.sentinel_path));
  ASSERT_TRUE(fs::exists(orphan.heartbeat_path));

  // The three are the orphan's two control files and the planted link. The file notes.running has
  // a matching extension but not the name of a capture, so it is kept.
  EXPECT_EQ(clean_captures_left_behind(), 3u);
  const bool stopped = velmora::testing::eventually([&] { return orphan.process->try_reap().has_value(); }, 60s);
  if (!stopped) {
    // Handed back, so that the fixture's end stops it.
    std::lock_guard lock(state->live_mutex);
    // The fixture's destructor stops what it finds in the live map, so without this the supervisor
    // would go on running after the test.
    state->live.emplace(id, std::move(orphan));
    FAIL() << "the orphaned capture's supervisor did not stop";
  }
  const auto log = velmora::testing::read_file(fs::path(orphan.capture_path).replace_extension("supervisor.log"));
  EXPECT_TRUE(log.ends_with("] done\n")) << log;
  std::vector<std::string> left;
  for (const auto& name : velmora::testing::file_names(folder)) {
    // The recorded files have a time in their names that the test cannot foretell, so they are
    // left out here and checked on their own.
    if (!name.ends_with(".pcap")) left.push_back(name);
  }
  const auto log_name = fs::path(orphan.capture_path).replace_extension("supervisor.log").filename().string();
  EXPECT_EQ(left, (std::vector<std::string>{log_name, "notes.running"}));
  EXPECT_FALSE(ring_files(id).empty());
  EXPECT_TRUE(fs::exists(tmp_ / "small.pcap"));
  EXPECT_EQ(clean_captures_left_behind(), 0u);

  // A capture folder that is not there yet is not made.
  env_.set("VELMORA_PCAP_DIR", (tmp_ / "not-yet").string());
  EXPECT_EQ(clean_captures_left_behind(), 0u);
  EXPECT_FALSE(fs::exists(tmp_ / "not-yet"));
}

TEST_F(PcapCommandsTest, ACaptureThatFailsToStartEndsWithTheCaptureProgramsOwnWords) {
  // A dumpcap that cannot capture (as for a user without the right to) ends
  // at once with a failure status, its reason first and advice after it.
  const auto refusing = tmp_ / "dumpcap";
  velmora::testing::write_file(refusing,
                               "#!/bin/sh\necho \"Capturing on 'Loopback: lo'\" >&2\n"
                               "echo 'dumpcap: You do not have permission to capture on device \"lo\".' >&2\n"
                               "echo '(socket: Operation not permitted)' >&2\necho >&2\n"
                               "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"advice $i\" >&2; done\nexit 1\n");
  // The script needs the right to execute before it can stand in for dumpcap.
  fs::permissions(refusing, fs::perms::owner_all);
  state->dumpcap_program = refusing;
  // The start itself succeeds and returns an id, because the supervisor did start. The failure of
  // dumpcap comes later, as an update.
  const auto id = ok("pcap_capture_start", {{"request", capture_request("lo", std::nullopt)}}).get<std::string>();
  ASSERT_TRUE(pump_until([&] {
    const auto events = updates(id);
    return !events.empty() && events.back()["state"] == "stopped";
  }));
  const auto error = updates(id).back()["error"].get<std::string>();
  // The line "Capturing on" is left out, as it is no reason, and so is the empty line. The text
  // begins with dumpcap's own message and stops after three lines, so one line of the advice gets
  // in and the other eleven do not.
  EXPECT_EQ(error,
            "the capture process ended while the capture should still run: dumpcap failed (exit 1): dumpcap: You do "
            "not have permission to capture on device \"lo\". (socket: Operation not permitted) advice 1");
  const auto text = rejected("pcap_capture_stop", {{"captureId", id}});
  EXPECT_TRUE(text.starts_with("the capture stopped but wrote no packets to " + (tmp_ / "captures").string())) << text;
  EXPECT_NE(text.find("\n\nThe capture process reported:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dumpcap failed (exit 1)"), std::string::npos) << text;
  // The failure is told once, and no empty capture file stays behind.
  EXPECT_EQ(stopped_events(id), 1u);
  for (const auto& name : velmora::testing::file_names(tmp_ / "captures")) {
    EXPECT_FALSE(name.ends_with(".pcap")) << name;
  }
}

TEST_F(PcapCommandsTest, ExitStopsEveryRunningCaptureTogether) {
  const auto a = ok("pcap_capture_start", {{"request", capture_request("lo", "udp and port 9")}}).get<std::string>();
  const auto b = ok("pcap_capture_start", {{"request", capture_request("lo", "udp and port 7")}}).get<std::string>();
  ASSERT_TRUE(capturing(a));
  ASSERT_TRUE(capturing(b));
  // Stopping on exit empties the live map, so the processes and the paths are collected before it.
  std::vector<std::shared_ptr<SupervisorProcess>> processes;
  std::vector<fs::path> paths;
  {
    std::lock_guard lock(state->live_mutex);
    for (const auto& id : {a, b}) {
      processes.push_back(state->live.at(id).process);
      paths.push_back(state->live.at(id).capture_path);
    }
  }
  drive(stop_captures_on_exit(state));
  EXPECT_TRUE(state->live.empty());
  for (std::size_t i = 0; i < 2; ++i) {
    // Each process must have ended by the time the stop returns, because nothing waits for it
    // after the application has gone.
    EXPECT_TRUE(processes[i]->try_reap().has_value());
    const auto log = velmora::testing::read_file(fs::path(paths[i]).replace_extension("supervisor.log"));
    EXPECT_TRUE(log.ends_with("] done\n")) << log;
  }
  // Their files stay in the folder, unopened.
  EXPECT_EQ(ok("pcap_list_open", Json::object()), Json::array());
  EXPECT_FALSE(ring_files(a).empty());
}

TEST_F(PcapCommandsTest, InterfacesListTheLoopback) {
  const Json listed = ok("pcap_list_interfaces", Json::object());
  bool loopback = false;
  // The other interfaces differ from machine to machine, so the test looks for the loopback alone.
  for (const auto& row : listed) loopback = loopback || (row["name"] == "lo" && row["loopback"] == true);
  EXPECT_TRUE(loopback) << listed;
}

}  // namespace
}  // namespace velmora::commands
