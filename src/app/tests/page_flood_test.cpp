// Many pages on one session's flood, through the served program's page
// socket (`velmora --serve` as a child): a page that reads and says what it
// has drawn keeps getting output, and its interrupt's answer, whatever a
// second page connection does: read nothing, report a mark that does not
// move or creeps, or report under a hundred page ids. A page that stalls
// and reads again ends with the same bytes as the one that kept up; one
// that never reads is closed after the long wait, named in the log. The
// session is a local bash, and for a page that reads nothing also a shell
// over SSH on a real sshd and one at the far end of a serial cable (a socat
// pseudo-terminal pair).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_page.hpp"
#include "sshd_fixture.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t k_flooded = 16u << 20;  // what the reading page gets beside the other one
// Beside a page that reads all of it too: well past the pages' pause and
// stall thresholds, and half the reading the client does.
constexpr std::size_t k_flooded_beside_reader = 4u << 20;
// Over SSH and a serial cable, kept small for the sanitizers on two busy
// cores: still twice what the reading page gets (under 4 MiB) while a page
// that reads nothing holds the session.
constexpr std::size_t k_flooded_remote = 8u << 20;
constexpr std::string_view k_flood = "yes flood-line-0123456789abcdefghijklmnopqrstuvwxyz\n";
constexpr std::string_view k_marker_command = "echo flood-done-$((6*7))\n";
constexpr std::string_view k_marker = "flood-done-42";
constexpr auto k_wait = 120s;

// A page that reads its socket as messages come and has drawn each chunk
// once it has it: it reports the mark under its own page id now and then,
// and on `pty:<id>:skipped` takes the session again from `terminal_replay`.
class ReadingPage {
 public:
  explicit ReadingPage(std::string page_id) : page_id_(std::move(page_id)) {
    client.on_event = [this](const std::string& name, const Json&) {
      if (name == "pty:" + session_ + ":skipped") ask_replay();
    };
    client.on_raw = [this](std::string_view message) {
      if (session_.empty() || message.find(output_key_) == std::string_view::npos) return false;
      const auto json = Json::parse(message, nullptr, false);
      const auto& payload = json["payload"];
      auto bytes = core::base64_decode_unpadded(payload["data_b64"].get<std::string>());
      if (!bytes) return !client.fail("an output event that does not decode");
      const auto end = payload["end"].get<std::uint64_t>();
      if (replayed_to_) {
        if (end <= *replayed_to_) return true;
        const auto fresh = end - *replayed_to_;
        if (fresh < bytes->size()) bytes->erase(0, bytes->size() - fresh);
        replayed_to_.reset();
      }
      screen += *bytes;
      arrived += bytes->size();
      end_ = end;
      return true;
    };
    client.on_reply = [this](int id, const Json& reply) {
      if (id == replay_call_) {
        replay_call_ = -1;
        if (!reply.contains("ok")) return !client.fail("terminal_replay failed: " + reply.dump());
        const auto& kept = reply["ok"];
        screen = core::base64_decode_unpadded(kept["data_b64"].get<std::string>()).value_or("<bad base64>");
        end_ = kept["end"].get<std::uint64_t>();
        replayed_to_ = end_;
        ++replays;
        if (replay_again_) {
          replay_again_ = false;
          ask_replay();
        }
        return true;
      }
      return reports_.erase(id) > 0;
    };
    client.on_turn = [this] { report(); };
  }

  bool open(const velmora::bench::ServedProgram& program, int receive_buffer = 0) {
    return client.open(program.port(), program.token(), receive_buffer);
  }
  void follow(const std::string& session) {
    session_ = session;
    output_key_ = "\"event\":\"pty:" + session + ":output\"";
  }
  std::uint64_t end() const { return end_; }
  // Draws at most `bytes` once a second, as a tab the browser throttles in
  // the background does (its timers run once a second); 0: all it gets, as
  // it gets it.
  void draw_once_a_second(std::uint64_t bytes) { draw_limit_ = bytes; }
  std::uint64_t drawn() const { return reported_; }

  velmora::bench::PageClient client;
  std::string screen;        // what its terminal has been given, from its last replay on
  std::uint64_t arrived = 0;  // output bytes taken from live events
  int replays = 0;

 private:
  // As the page does: one replay at a time, and one more for a skip told meanwhile.
  void ask_replay() {
    if (replay_call_ != -1) {
      replay_again_ = true;
      return;
    }
    replay_call_ = client.send("terminal_replay", Json{{"sessionId", session_}});
  }

  void report() {
    if (session_.empty() || end_ == reported_) return;
    const auto now = Clock::now();
    auto mark = end_;
    if (draw_limit_ > 0) {
      if (now - reported_at_ < 1s) return;
      mark = std::min(end_, reported_ + draw_limit_);
    } else if (end_ - reported_ < 64 * 1024 && now - reported_at_ < 100ms) {
      return;
    }
    reported_ = mark;
    reported_at_ = now;
    reports_.insert(client.send("terminal_output_drawn",
                                Json{{"sessionId", session_}, {"pageId", page_id_}, {"end", mark}}));
  }

  std::string page_id_;
  std::string session_;
  std::string output_key_;
  std::uint64_t end_ = 0;
  std::uint64_t reported_ = 0;
  std::uint64_t draw_limit_ = 0;
  Clock::time_point reported_at_{};
  std::optional<std::uint64_t> replayed_to_;
  int replay_call_ = -1;
  bool replay_again_ = false;
  std::set<int> reports_;
};

// A page connection that reads everything and reports marks that say
// nothing of what it drew, ten times a second.
class LyingPage {
 public:
  enum class Lie { stays_at_zero, creeps, hundred_ids };

  explicit LyingPage(Lie lie) : lie_(lie) {
    client.on_raw = [](std::string_view) { return true; };
    // Refusals (ids past its share) are what a liar gets.
    client.on_reply = [](int, const Json&) { return true; };
    client.on_turn = [this] {
      if (session_.empty() || Clock::now() - reported_at_ < 100ms) return;
      reported_at_ = Clock::now();
      const int ids = lie_ == Lie::hundred_ids ? 100 : 1;
      for (int i = 0; i < ids; ++i) {
        const std::uint64_t end = lie_ == Lie::creeps ? ++creep_ : 0;
        client.send("terminal_output_drawn",
                    Json{{"sessionId", session_}, {"pageId", "liar-" + std::to_string(i)}, {"end", end}});
      }
    };
  }
  void follow(const std::string& session) { session_ = session; }

  velmora::bench::PageClient client;

 private:
  Lie lie_;
  std::string session_;
  std::uint64_t creep_ = 0;
  Clock::time_point reported_at_{};
};

enum class Kind { local, ssh, serial };

class PageFloodTest : public ::testing::Test {
 protected:
  // A fresh program in its own folder, with the long wait before a socket
  // that reads nothing is closed cut to `closed_after`; for an SSH session
  // a real sshd with the program's key, for a serial console a cable whose
  // far end is an interactive bash on a terminal of its own, as a device's
  // console is.
  void start(const std::string& name, std::chrono::milliseconds closed_after = 1h, Kind kind = Kind::local) {
    program_.reset();
    sshd_.reset();
    cable_.reset();
    kind_ = kind;
    folder_ = root_.path() / name;
    for (const char* d : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(folder_ / d);
    std::ofstream inventory(folder_ / "velmora.toml");
    if (kind == Kind::ssh) {
      const auto key = velmora::ssh::testing::make_key(folder_, "id", "ed25519");
      fs::create_directories(folder_ / "sshd");
      sshd_ = std::make_unique<velmora::ssh::testing::Sshd>(folder_ / "sshd");
      sshd_->authorize(key);
      inventory << "[auth.lab]\nusername = \"" << velmora::ssh::testing::current_user()
                << "\"\nsecret = { backend = \"ssh_key\", path = \"" << key.string()
                << "\" }\n\n[[device]]\nid = \"flood\"\nhost = \"127.0.0.1\"\nport = " << sshd_->port()
                << "\nvendor = \"linux\"\nauth = \"lab\"\n";
    } else if (kind == Kind::serial) {
      cable_ = std::make_unique<velmora::testing::Process>(std::vector<std::string>{
          "socat", "pty,raw,echo=0,link=" + cable_path().string(),
          "EXEC:bash --norc --noprofile -i,pty,setsid,ctty,stderr"});
      ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(cable_path()); }, 60s))
          << "socat made no " << cable_path();
    }
    inventory.close();
    program_ = std::make_unique<velmora::bench::ServedProgram>();
    ASSERT_TRUE(program_->start(folder_, VELMORA_BIN,
                                {"VELMORA_PAGE_CLOSED_MS=" + std::to_string(closed_after.count()),
                                 "VELMORA_LOG_TO_FILE=1"}))
        << program_->problem();
  }

  // The session of the kind `start` prepared, opened through `page`; its id.
  std::string open_session(ReadingPage& page) const {
    std::optional<Json> reply;
    switch (kind_) {
      case Kind::local:
        reply = page.client.call("open_local_shell", Json{{"params", Json{{"program", "bash"}, {"label", "flood"}}}},
                                 60s);
        break;
      case Kind::ssh: reply = page.client.call("connect_device", Json{{"deviceId", "flood"}}, 60s); break;
      case Kind::serial:
        reply = page.client.call(
            "connect_console_cable",
            Json{{"args", Json{{"port_path", cable_path().string()}, {"baud", 115200}, {"vendor", "linux"}}}}, 60s);
        break;
    }
    if (!reply) return {};
    std::string id;
    if (reply->is_string()) {
      id = reply->get<std::string>();
    } else if (reply->is_object() && (*reply)["session_id"].is_string()) {
      id = (*reply)["session_id"].get<std::string>();
    } else {
      return {};
    }
    page.follow(id);
    return id;
  }

  // The reading page on the session, and beside it a page connection that
  // reads nothing (a small receive buffer).
  void open_beside_silent(ReadingPage& page, std::string& session, velmora::bench::PageClient& silent) {
    ASSERT_TRUE(page.open(*program_)) << page.client.problem();
    session = open_session(page);
    ASSERT_FALSE(session.empty()) << page.client.problem();
    ASSERT_TRUE(silent.open(program_->port(), program_->token(), 4096)) << silent.problem();
  }

  static void type(ReadingPage& page, const std::string& session, std::string_view text) {
    page.client.send("send_input", Json{{"sessionId", session}, {"dataB64", core::base64_encode_unpadded(text)}});
  }

  // Pumps every page in turns until `done` holds; false after `limit` or a page's failure.
  static bool pump(const std::vector<velmora::bench::PageClient*>& pages, const std::function<bool()>& done,
                   Clock::duration limit = k_wait) {
    const auto until = Clock::now() + limit;
    for (int turn = 0; turn < 10'000'000; ++turn) {
      if (done()) return true;
      if (Clock::now() >= until) return false;
      for (auto* page : pages) {
        if (!page->pump(2ms, {})) return false;
      }
    }
    return false;
  }

  std::string log_text() const {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) {
      if (e.is_regular_file() && e.path().string().find("log") != std::string::npos) {
        out += velmora::testing::read_file(e.path());
      }
    }
    return out;
  }

  // The flood, then Ctrl-C and the marker, on the reading page beside the
  // others (pumped too, when given). The flood runs until the reading page
  // has `flooded` bytes of it, or until `enough` holds when given.
  void flood_and_interrupt(ReadingPage& page, const std::string& session,
                           const std::vector<velmora::bench::PageClient*>& others, std::size_t flooded = k_flooded,
                           const std::function<bool()>& enough = {}) {
    std::vector<velmora::bench::PageClient*> all{&page.client};
    all.insert(all.end(), others.begin(), others.end());
    type(page, session, k_flood);
    const auto before = page.arrived;
    ASSERT_TRUE(pump(all, [&] { return enough ? enough() : page.arrived >= before + flooded; }))
        << "the reading page (port " << page.client.local_port() << ") got " << page.arrived - before << " bytes; "
        << page.client.problem() << "\n"
        << log_text();
    type(page, session, "\x03");
    type(page, session, k_marker_command);
    EXPECT_TRUE(pump(all, [&] { return page.screen.find(k_marker) != std::string::npos; }))
        << "the interrupt's answer did not come; " << page.client.problem();
  }

  fs::path cable_path() const { return folder_ / "ttyS0"; }

  velmora::testing::TempDir root_;
  fs::path folder_;
  Kind kind_ = Kind::local;
  std::unique_ptr<velmora::ssh::testing::Sshd> sshd_;
  std::unique_ptr<velmora::testing::Process> cable_;
  std::unique_ptr<velmora::bench::ServedProgram> program_;
};

TEST_F(PageFloodTest, APageThatLiesAboutWhatItDrewCostsTheReadingPageNothing) {
  const std::pair<const char*, LyingPage::Lie> lies[] = {{"stays-at-zero", LyingPage::Lie::stays_at_zero},
                                                         {"creeps", LyingPage::Lie::creeps},
                                                         {"hundred-ids", LyingPage::Lie::hundred_ids}};
  for (const auto& [name, lie] : lies) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(start(name));
    ReadingPage page("honest");
    ASSERT_TRUE(page.open(*program_)) << page.client.problem();
    const auto session = open_session(page);
    ASSERT_FALSE(session.empty()) << page.client.problem();
    LyingPage liar(lie);
    ASSERT_TRUE(liar.client.open(program_->port(), program_->token())) << liar.client.problem();
    liar.follow(session);
    ASSERT_NO_FATAL_FAILURE(flood_and_interrupt(page, session, {&liar.client}, k_flooded_beside_reader));
  }
}

// Each kind of session beside a page connection that reads nothing, which
// stays open (its long wait is not cut short) for the whole flood.
TEST_F(PageFloodTest, APageThatReadsNothingCostsTheReadingPageNothingOnEveryKindOfSession) {
  const struct {
    const char* name;
    Kind kind;
    std::size_t flooded;
  } kinds[] = {{"local", Kind::local, k_flooded},
               {"ssh", Kind::ssh, k_flooded_remote},
               {"serial", Kind::serial, k_flooded_remote}};
  for (const auto& [name, kind, flooded] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(start(std::string("silent-") + name, 1h, kind));
    ReadingPage page("honest");
    std::string session;
    velmora::bench::PageClient silent;
    ASSERT_NO_FATAL_FAILURE(open_beside_silent(page, session, silent));
    ASSERT_NO_FATAL_FAILURE(flood_and_interrupt(page, session, {}, flooded));
  }
}

TEST_F(PageFloodTest, APageThatReadsNothingIsClosedAfterTheLongWaitNamedInTheLog) {
  ASSERT_NO_FATAL_FAILURE(start("closed", 5s));
  ReadingPage page("honest");
  std::string session;
  velmora::bench::PageClient silent;
  ASSERT_NO_FATAL_FAILURE(open_beside_silent(page, session, silent));
  // Far more than its socket holds: output waits for it.
  type(page, session, "seq 1 300000\n");
  const auto line = "closing page connection 127.0.0.1:" + std::to_string(silent.local_port()) + " that read nothing";
  auto looked_at = Clock::now();
  EXPECT_TRUE(pump({&page.client}, [&] {
    if (Clock::now() - looked_at < 200ms) return false;
    looked_at = Clock::now();
    return log_text().find(line) != std::string::npos;
  })) << log_text();
}

// A page that reads everything and reports, but draws far slower than the
// output, in bursts that catch up with what it was sent: the page that
// keeps up runs far past what the slow one has drawn (more than the session
// is ever let run ahead of a page that sets the pace). How far is the goal,
// not a byte count: a slow machine's flood through a debug build is slow.
TEST_F(PageFloodTest, APageThatDrawsSlowlyDoesNotSetThePaceOfOneThatKeepsUp) {
  ASSERT_NO_FATAL_FAILURE(start("throttled"));
  ReadingPage page("honest");
  ASSERT_TRUE(page.open(*program_)) << page.client.problem();
  const auto session = open_session(page);
  ASSERT_FALSE(session.empty()) << page.client.problem();
  ReadingPage slow("throttled");
  ASSERT_TRUE(slow.open(*program_)) << slow.client.problem();
  slow.follow(session);
  slow.draw_once_a_second(128 * 1024);
  const auto far_past_the_slow_page = [&] { return page.end() > slow.drawn() + (4u << 20); };
  ASSERT_NO_FATAL_FAILURE(flood_and_interrupt(page, session, {&slow.client}, 0, far_past_the_slow_page))
      << "the slow page set the pace: it drew " << slow.drawn() << " bytes, the reading page " << page.end();
}

TEST_F(PageFloodTest, APageThatStallsAndReadsAgainEndsWithTheSameBytesAsThePageThatKeptUp) {
  ASSERT_NO_FATAL_FAILURE(start("stalled"));
  ReadingPage page("honest");
  ASSERT_TRUE(page.open(*program_)) << page.client.problem();
  const auto session = open_session(page);
  ASSERT_FALSE(session.empty()) << page.client.problem();
  ReadingPage stalled("stalled");
  ASSERT_TRUE(stalled.open(*program_, 4096)) << stalled.client.problem();
  stalled.follow(session);
  // Not read while the flood runs.
  ASSERT_NO_FATAL_FAILURE(flood_and_interrupt(page, session, {}));
  ASSERT_TRUE(pump({&page.client, &stalled.client}, [&] {
    return stalled.screen.find(k_marker) != std::string::npos && stalled.end() == page.end();
  })) << stalled.client.problem();
  EXPECT_GE(stalled.replays, 1) << "it missed output and took the session again";
  const auto n = std::min(stalled.screen.size(), page.screen.size());
  EXPECT_GT(n, 100'000u);
  EXPECT_TRUE(stalled.screen.compare(stalled.screen.size() - n, n, page.screen, page.screen.size() - n, n) == 0)
      << "the same bytes end both";
}

}  // namespace
}  // namespace velmora::app
