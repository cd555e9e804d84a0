#include "velmora/shell/page_server.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "fake_calls.hpp"
#include "velmora/core/log.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Ends a socket's blocking reads once nothing has been read for `limit`, so a
// read that would wait longer fails the test instead of hanging it. A receive
// timeout would not: Asio's blocking read polls again without one.
class ReadDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReadDeadline(tcp::socket& socket, std::chrono::seconds limit = 120s)
      : thread_([this, &socket, limit](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          for (;;) {
            cv.wait_for(lock, stop, 1s, [] { return false; });
            if (stop.stop_requested()) return;
            if (Clock::now() - last_.load() > limit) break;
          }
          ::shutdown(socket.native_handle(), SHUT_RDWR);
        }) {}

  // A read came back: the wait starts afresh.
  void touch() { last_.store(Clock::now()); }

 private:
  std::atomic<Clock::time_point> last_{Clock::now()};
  std::jthread thread_;
};

class PageServerTest : public ::testing::Test {
 protected:
  // No socket stalls in a test that does not ask for it.
  virtual PageServer::Options options() const {
    PageServer::Options out;
    out.times = {std::chrono::hours(1), std::chrono::hours(1)};
    return out;
  }

  void SetUp() override {
    auto started = PageServer::start(runtime_.get_executor(), embedded_assets(),
                                     "default-src 'self'; script-src 'self'", calls_, options());
    ASSERT_TRUE(started) << started.error().message;
    server_ = *started;
    thread_ = std::thread([this] { runtime_.run(); });
  }
  void TearDown() override {
    calls_->finish();
    if (server_) server_->stop();
    server_.reset();
    work_.reset();
    runtime_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Opens a socket with the given target and headers; the error when refused.
  struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    ReadDeadline deadline{ws.next_layer()};
  };
  beast::error_code open(Client& c, const std::string& target, const std::string& host_header,
                         const std::optional<std::string>& origin, std::optional<int> receive_buffer = std::nullopt) {
    beast::error_code ec;
    if (receive_buffer) {
      c.ws.next_layer().open(tcp::v4(), ec);
      if (!ec) c.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(*receive_buffer), ec);
      if (ec) return ec;
    }
    c.ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()), ec);
    if (ec) return ec;
    c.ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    c.ws.handshake(host_header, target, ec);
    return ec;
  }

  static std::string read_text(Client& c) {
    beast::flat_buffer buffer;
    c.ws.read(buffer);
    c.deadline.touch();
    return beast::buffers_to_string(buffer.data());
  }
  static nlohmann::json read_json(Client& c) { return nlohmann::json::parse(read_text(c)); }

  // Opens the page socket; a call answered registers it for events.
  void open_for_events(Client& client, std::optional<int> receive_buffer = std::nullopt) {
    ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt, receive_buffer));
    client.ws.text(true);
    client.ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"echo","args":0})")));
    ASSERT_EQ(read_json(client), nlohmann::json::parse(R"({"id":1,"ok":0})"));
  }

  std::shared_ptr<test::FakeCalls> calls_ = std::make_shared<test::FakeCalls>();
  asio::io_context runtime_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{runtime_.get_executor()};
  std::shared_ptr<PageServer> server_;
  std::thread thread_;
};

TEST_F(PageServerTest, UrlCarriesPortAndToken) {
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/#token=" + server_->token());
  EXPECT_EQ(server_->token().size(), 64u);
}

TEST_F(PageServerTest, ServesThePageWithItsPolicy) {
  asio::io_context io;
  tcp::socket s(io);
  const ReadDeadline deadline(s);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  for (const std::string target : {"/", "/settings?x=1", "/index"}) {
    SCOPED_TRACE(target);
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host());
    http::write(s, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/html");
    EXPECT_TRUE(
        std::string(res["Content-Security-Policy"]).starts_with("default-src 'self'; script-src 'self' 'sha256-"));
    EXPECT_NE(res.body().find("id=\"root\""), std::string::npos);
  }
  http::request<http::empty_body> post(http::verb::post, "/", 11);
  post.set(http::field::host, host());
  http::write(s, post);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(s, buffer, res);
  EXPECT_EQ(res.result(), http::status::method_not_allowed);
}

TEST_F(PageServerTest, SocketRefusedWithoutTheRightTokenHostOrOrigin) {
  const auto p = std::to_string(server_->port());
  const auto good = "/ipc?token=" + server_->token();
  struct Case {
    const char* name;
    std::string target;
    std::string host;
    std::optional<std::string> origin;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no token", "/ipc", host(), std::nullopt, false},
      {"empty token", "/ipc?token=", host(), std::nullopt, false},
      {"wrong token", "/ipc?token=" + std::string(64, 'a'), host(), std::nullopt, false},
      {"token cut short", good.substr(0, good.size() - 1), host(), std::nullopt, false},
      {"foreign origin", good, host(), "http://evil.example", false},
      {"origin on another port", good, host(), "http://127.0.0.1:1", false},
      {"https origin", good, host(), "https://127.0.0.1:" + p, false},
      {"foreign host", good, "evil.example:" + p, std::nullopt, false},
      {"host without port", good, "127.0.0.1", std::nullopt, false},
      {"other path", "/socket?token=" + server_->token(), host(), std::nullopt, false},
      {"script without origin", good, host(), std::nullopt, true},
      {"served origin", good, host(), "http://127.0.0.1:" + p, true},
      {"localhost form", good, "localhost:" + p, "http://localhost:" + p, true},
      {"token among other parameters", "/ipc?a=1&token=" + server_->token() + "&b", host(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    const auto ec = open(client, c.target, c.host, c.origin);
    EXPECT_EQ(!ec, c.accepted) << ec.message();
  }
}

TEST_F(PageServerTest, CallsAreAnsweredAndEventsDelivered) {
  Client client;
  ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt));
  client.ws.text(true);
  client.ws.write(asio::buffer(std::string(R"({"id":7,"cmd":"echo","args":{"a":[1,"x"]}})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":7,"ok":{"a":[1,"x"]}})"));
  client.ws.write(asio::buffer(std::string(R"({"id":8,"cmd":"nope","args":{}})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":8,"err":"Command nope not found"})"));
  // Frames that are not calls: the one with an id is answered, the rest ignored.
  client.ws.write(asio::buffer(std::string("not json")));
  client.ws.write(asio::buffer(std::string(R"({"cmd":"echo"})")));
  client.ws.write(asio::buffer(std::string(R"({"id":9})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":9,"err":"malformed command call"})"));

  // A call runs under an id the page holds exactly; any other id that is a
  // number or a text gets the refusal under that id, which the page reads
  // back as the value it sent.
  const std::string refused = "malformed command call: the call id must be a whole number of at most 9007199254740991";
  struct IdCase {
    std::string id;
    nlohmann::json reply;
  } const id_cases[] = {
      {"9007199254740991", {{"id", 9007199254740991}, {"ok", 1}}},
      {"-9007199254740991", {{"id", -9007199254740991}, {"ok", 1}}},
      {"12.0", {{"id", 12}, {"ok", 1}}},
      {"9007199254740993", {{"id", 9007199254740993ull}, {"err", refused}}},
      {"123456789012345678901234567890", {{"id", 123456789012345678901234567890.0}, {"err", refused}}},
      {"-1e300", {{"id", -1e300}, {"err", refused}}},
      {"2.5", {{"id", 2.5}, {"err", refused}}},
      {R"("s")", {{"id", "s"}, {"err", refused}}},
  };
  for (const auto& c : id_cases) {
    SCOPED_TRACE(c.id);
    client.ws.write(asio::buffer(R"({"id":)" + c.id + R"(,"cmd":"echo","args":1})"));
    const auto reply = nlohmann::json::parse(read_text(client));
    EXPECT_EQ(reply, c.reply);
    // As the page's JavaScript compares them: both ids read as doubles.
    if (c.reply["id"].is_number()) {
      EXPECT_EQ(reply["id"].get<double>(), c.reply["id"].get<double>());
    }
  }

  // A frame that names a call but that the strict reader refuses, or that is
  // not an object, is refused whole under its id; a key given twice runs
  // neither of its values.
  struct RefusedCase {
    std::string frame;
    nlohmann::json id;
    std::string cause;
  } const refused_cases[] = {
      {R"({"id":16,"cmd":"echo","args":{},"cmd":"files_local_delete"})", 16, "duplicate field `cmd`"},
      {R"({"id":17,"cmd":"echo","args":{"n":1e400}})", 17, "number out of range"},
      {R"({"id":18,"cmd":"echo","args":{"t":"\udc80"}})", 18, "lone trailing surrogate in hex escape"},
      {R"({"args":{"t":"\udc80"},"id":"p-19","cmd":"echo"})", "p-19", "lone trailing surrogate in hex escape"},
      {R"([{"id":20,"cmd":"echo","args":1}])", 20, "a call is one JSON object"},
  };
  for (const auto& c : refused_cases) {
    SCOPED_TRACE(c.frame);
    client.ws.write(asio::buffer(c.frame));
    const auto reply = read_json(client);
    EXPECT_EQ(reply["id"], c.id);
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    const auto err = reply["err"].get<std::string>();
    // A text id is refused as an id first.
    const std::string why = c.id.is_string() ? refused : "malformed command call: " + c.cause;
    EXPECT_TRUE(err.starts_with(why)) << err;
  }
  EXPECT_EQ(std::ranges::count(calls_->names(), std::string("files_local_delete")), 0);

  // The socket is registered once its first call came back; events reach it.
  server_->deliver("network:state-changed", R"({"state":"disconnected"})");
  EXPECT_EQ(read_json(client),
            nlohmann::json::parse(R"({"event":"network:state-changed","payload":{"state":"disconnected"}})"));
  server_->deliver("menu:about", "null");
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"event":"menu:about","payload":null})"));
}

// The log file of this test program, written from the first test that asks
// for it on.
const std::filesystem::path& page_log_folder() {
  static velmora::testing::TempDir dir;
  static const bool installed = [] {
    core::FileLogSettings file;
    file.folder = dir.path();
    return core::init_logging(file).has_value();
  }();
  EXPECT_TRUE(installed);
  return dir.path();
}

std::string page_log_text() {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(page_log_folder())) {
    out += velmora::testing::read_file(e.path());
  }
  return out;
}

// A frame that no reply could name gets no answer, but each one leaves a log
// line with the reason and never with the frame's text, which may hold a
// secret.
TEST_F(PageServerTest, FramesNoReplyCanNameAreLoggedWithoutTheirText) {
  page_log_folder();
  Client client;
  ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt));
  client.ws.text(true);
  const std::string secret = "pw-7c1e9a";
  const std::string frames[] = {
      "not json " + secret,
      R"(["echo",")" + secret + R"("])",
      R"({"cmd":"echo","args":")" + secret + R"("})",
      R"({"id":null,"cmd":"echo","args":")" + secret + R"("})",
      // An id past the range of a double: the page would read it as
      // Infinity, which no call of its own holds.
      R"({"id":1e400,"cmd":"echo","args":")" + secret + R"("})",
  };
  for (const auto& frame : frames) client.ws.write(asio::buffer(frame));
  // Frames are taken in order: once this one is answered, those before it
  // were handled.
  client.ws.write(asio::buffer(std::string(R"({"id":5,"cmd":"echo","args":0})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":5,"ok":0})"));

  const std::string line = "a page frame that no reply could name was dropped: ";
  const auto logged = [&](const std::string& text, const std::string& reason) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line + reason); at != std::string::npos; at = text.find(line + reason, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(velmora::testing::eventually([&] { return logged(page_log_text(), "") >= std::size(frames); }))
      << page_log_text();
  const std::string text = page_log_text();
  EXPECT_EQ(logged(text, "not JSON text the strict reader accepts"), 2u) << text;
  EXPECT_EQ(logged(text, "not a JSON object"), 1u) << text;
  EXPECT_EQ(logged(text, "no call id that is a number or a text"), 2u) << text;
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// A large reply or event leaves as one final text frame holding the whole
// message, read here straight off the socket.
TEST_F(PageServerTest, LargeMessagesLeaveAsOneFrame) {
  Client client;
  ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt));
  client.ws.text(true);
  const std::string text(200'000, 'x');
  const auto read_frame = [&client] {
    std::array<unsigned char, 10> head{};
    asio::read(client.ws.next_layer(), asio::buffer(head.data(), 2));
    EXPECT_EQ(head[0], 0x81) << "final text frame";
    EXPECT_EQ(head[1], 127) << "eight-byte length";
    asio::read(client.ws.next_layer(), asio::buffer(head.data() + 2, 8));
    std::uint64_t length = 0;
    for (int i = 2; i < 10; ++i) length = length << 8 | head[static_cast<std::size_t>(i)];
    std::string payload(length, '\0');
    asio::read(client.ws.next_layer(), asio::buffer(payload));
    return payload;
  };
  client.ws.write(asio::buffer(R"({"id":10,"cmd":"echo","args":")" + text + "\"}"));
  EXPECT_EQ(read_frame(), R"({"id":10,"ok":")" + text + "\"}");
  server_->deliver("menu:about", "\"" + text + "\"");
  EXPECT_EQ(read_frame(), R"({"event":"menu:about","payload":")" + text + "\"}");
}

// Messages that wait behind a page that does not read leave together, as
// arrays, in their order; a page that keeps up gets one message per frame.
TEST_F(PageServerTest, MessagesThatWaitLeaveTogetherInOrder) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(open_for_events(client));

  constexpr int k_events = 4000;
  const std::string filler(8000, 'x');
  for (int i = 0; i < k_events; ++i) {
    server_->deliver("pty:s:output", R"({"n":)" + std::to_string(i) + R"(,"data_b64":")" + filler + "\"}");
  }
  EXPECT_GT(server_->backlog(), 8u * 1024 * 1024) << "what the socket buffers cannot take waits, and is counted";
  int next = 0;
  int frames = 0;
  std::size_t largest_batch = 1;
  for (; next < k_events && frames < k_events; ++frames) {
    const std::string text = read_text(client);
    const auto frame = nlohmann::json::parse(text);
    const auto messages = frame.is_array() ? frame : nlohmann::json::array({frame});
    if (frame.is_array()) {
      EXPECT_GT(messages.size(), 1u);
      EXPECT_LE(messages.size(), 256u);
      EXPECT_LE(text.size(), 256u * 1024 + 2 + messages.size());
    }
    largest_batch = std::max(largest_batch, messages.size());
    for (const auto& m : messages) {
      ASSERT_EQ(m["event"], "pty:s:output");
      ASSERT_EQ(m["payload"]["n"], next) << "in order, none lost";
      ++next;
    }
  }
  EXPECT_EQ(next, k_events);
  EXPECT_GT(largest_batch, 1u) << "32 MB cannot all wait in the socket buffers";
  EXPECT_EQ(server_->backlog(), 0u);

  // Once the page has caught up, a lone message is a frame of its own.
  server_->deliver("menu:about", "null");
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"event":"menu:about","payload":null})"));
}

// A page that reads nothing while far more than any page draws waits for it
// is closed, so that its queue cannot fill the program's memory.
TEST_F(PageServerTest, APageThatStopsReadingIsClosedWithTheReasonLogged) {
  page_log_folder();
  Client client;
  ASSERT_NO_FATAL_FAILURE(open_for_events(client));
  const std::string filler(1024 * 1024, 'x');
  std::size_t most = 0;
  // The backlog may empty for a moment while the kernel's buffers take what
  // waited; only the logged close says the page is gone.
  const auto closed = [] {
    const auto log = page_log_text();
    return log.find("closing page connection 127.0.0.1:") != std::string::npos &&
           log.find(" that stopped reading") != std::string::npos;
  };
  for (int i = 0; i < 128 && !closed(); ++i) {
    server_->deliver("pty:s:output", R"({"data_b64":")" + filler + "\"}");
    most = std::max(most, server_->backlog());
  }
  EXPECT_TRUE(velmora::testing::eventually([&] { return server_->backlog() == 0; }))
      << "what waited for the page was let go";
  EXPECT_GT(most, 32u * 1024 * 1024);
  EXPECT_LT(most, 80u * 1024 * 1024);
  ASSERT_TRUE(velmora::testing::eventually(closed)) << page_log_text();
}

// Messages leave from whichever thread queues them; the WebSocket layer's own
// frames (pongs, the close reply) go between them whole. The client's reader
// fails on any frame cut into by another.
TEST_F(PageServerTest, MessagesFromManyThreadsAndControlFramesKeepTheirFrames) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(open_for_events(client));
  int pongs = 0;
  client.ws.control_callback([&pongs](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++pongs;
  });

  constexpr int k_threads = 3;
  constexpr int k_events = 1500;
  const std::string filler(3000, 'y');
  std::vector<std::thread> senders;
  for (int t = 0; t < k_threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < k_events; ++i) {
        server_->deliver("pty:s:output", R"({"t":)" + std::to_string(t) + R"(,"n":)" + std::to_string(i) +
                                             R"(,"data_b64":")" + filler + "\"}");
      }
    });
  }
  std::array<int, k_threads> next{};
  int received = 0;
  int pings = 0;
  for (int frames = 0; received < k_threads * k_events && frames < k_threads * k_events; ++frames) {
    if (frames % 8 == 0) {
      client.ws.ping({});
      ++pings;
    }
    beast::flat_buffer buffer;
    beast::error_code ec;
    client.ws.read(buffer, ec);
    client.deadline.touch();
    ASSERT_FALSE(ec) << ec.message();
    const auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    for (const auto& m : frame.is_array() ? frame : nlohmann::json::array({frame})) {
      const int t = m["payload"]["t"];
      ASSERT_EQ(m["payload"]["n"], next[static_cast<std::size_t>(t)]) << "each thread's messages in order, none lost";
      ++next[static_cast<std::size_t>(t)];
      ++received;
    }
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(received, k_threads * k_events);
  // A call answered after the last ping: every pong has come before it.
  client.ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"echo","args":0})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":2,"ok":0})"));
  EXPECT_EQ(pongs, pings);

  // The close handshake completes: the server's close frame comes back whole.
  beast::error_code ec;
  client.ws.close(websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The answer to a call answered at once waits for the next message, and the
// two leave as one frame: the page wakes once for a key and its echo.
class PageServerLingerTest : public PageServerTest {
 protected:
  PageServer::Options options() const override {
    PageServer::Options o;
    o.reply_linger = std::chrono::hours(1);
    return o;
  }
};

// No call answered on another thread comes first here: a write of its answer
// still under way would take the next answer along at once.
TEST_F(PageServerLingerTest, AnAnswerGivenAtOnceLeavesWithTheNextMessage) {
  Client client;
  ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt));
  client.ws.text(true);
  client.ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"key","args":{}})")));
  // The answer waits, counted as not yet taken by the page, until the echo.
  ASSERT_TRUE(velmora::testing::eventually([&] { return server_->backlog() > 0; }));
  server_->deliver("pty:s:output", R"({"data_b64":"aw"})");
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"([{"id":2,"ok":null},
                                                         {"event":"pty:s:output","payload":{"data_b64":"aw"}}])"));

  // A refusal is not held; nor is an answer from another thread.
  client.ws.write(asio::buffer(std::string(R"({"id":3,"cmd":"key-refused","args":{}})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":3,"err":"session closed"})"));
  client.ws.write(asio::buffer(std::string(R"({"id":4,"cmd":"echo","args":0})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":4,"ok":0})"));
}

TEST_F(PageServerLingerTest, AnAnswerAfterOutputSentDuringTheCallIsNotHeld) {
  Client client;
  ASSERT_FALSE(open(client, "/ipc?token=" + server_->token(), host(), std::nullopt));
  client.ws.text(true);
  calls_->output = [this] { server_->deliver("pty:s:output", R"({"data_b64":"aw"})"); };
  client.ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"key","args":{}})")));
  // The next call's answer would carry a held one along with it.
  client.ws.write(asio::buffer(std::string(R"({"id":3,"cmd":"echo","args":0})")));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"event":"pty:s:output","payload":{"data_b64":"aw"}})"));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":3,"ok":0})"));
}

TEST_F(PageServerTest, AnAnswerGivenAtOnceComesAloneWhenNothingFollows) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(open_for_events(client));
  for (int id = 2; id < 5; ++id) {
    client.ws.write(asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"cmd":"key","args":{}})"));
    EXPECT_EQ(read_json(client), nlohmann::json::parse(R"({"id":)" + std::to_string(id) + R"(,"ok":null})"));
  }
  EXPECT_EQ(server_->backlog(), 0u);
}

// Stopping closes the page sockets; the server's end closes every other
// connection too, an idle one and one that has not sent its request.
TEST_F(PageServerTest, StoppedServerLeavesNoConnectionOpen) {
  Client page;
  ASSERT_NO_FATAL_FAILURE(open_for_events(page));
  asio::io_context io;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server_->port());
  tcp::socket idle(io);
  const ReadDeadline idle_deadline(idle);
  idle.connect(at);
  http::request<http::empty_body> req(http::verb::get, "/", 11);
  req.set(http::field::host, host());
  http::write(idle, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(idle, buffer, res);
  ASSERT_EQ(res.result(), http::status::ok);
  ASSERT_TRUE(res.keep_alive());
  tcp::socket silent(io);
  const ReadDeadline silent_deadline(silent);
  silent.connect(at);
  // The server has the silent connection once it answers on the one after it.
  {
    Client after;
    ASSERT_FALSE(open(after, "/ipc?token=" + server_->token(), host(), std::nullopt));
  }
  server_->stop();
  beast::flat_buffer rest;
  beast::error_code ec;
  page.ws.read(rest, ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset || ec == websocket::error::closed)
      << ec.message();

  server_.reset();
  for (auto* s : {&idle, &silent}) {
    std::array<char, 16> byte{};
    s->read_some(asio::buffer(byte), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
}

// Sockets that stall after a second (and are not closed).
class StallingPageServerTest : public PageServerTest {
 protected:
  PageServer::Options options() const override {
    PageServer::Options out;
    out.times = {std::chrono::milliseconds(1000), std::chrono::hours(1)};
    return out;
  }

  // Stream events of "s" numbered from `first`, until a socket that reads
  // nothing holds a queue and then has stalled (the server's backlog is
  // then a reading socket's); the next number. The kernel's send buffer may
  // take a queue before the socket's receive buffer stops it, so the queue
  // is filled again until one waits long enough to stall.
  int flood_until_stalled(int first) {
    const std::string filler(64 * 1024, 'x');
    int n = first;
    // Bounded: 16 rounds of at most 1000 events of 64 KiB, far more than
    // the socket buffers hold.
    for (int round = 0; round < 16 && server_->stalled_sockets() == 0; ++round) {
      for (int i = 0; i < 1000 && server_->backlog() < 2 * 1024 * 1024; ++i) deliver_numbered(n++, filler);
      EXPECT_GE(server_->backlog(), 2u * 1024 * 1024) << "a queue waits for the socket that reads nothing";
      EXPECT_TRUE(velmora::testing::eventually([&] {
        return server_->stalled_sockets() == 1 || server_->backlog() < 512 * 1024;
      }));
    }
    EXPECT_EQ(server_->stalled_sockets(), 1u) << "the socket that reads nothing stalled";
    EXPECT_TRUE(velmora::testing::eventually([&] { return server_->backlog() < 512 * 1024; })) << "and no longer counts";
    return n;
  }
  void deliver_numbered(int n, const std::string& filler = "x") {
    const auto payload = R"({"n":)" + std::to_string(n) + R"(,"data_b64":")" + filler + "\"}";
    server_->deliver_stream({"s", "pty:s:output", payload, "pty:s:skipped", "null"});
  }

  // Every message a client reads (batches taken apart) until `last` holds
  // for one.
  static std::vector<nlohmann::json> read_until(Client& client, const std::function<bool(const nlohmann::json&)>& last) {
    std::vector<nlohmann::json> seen;
    for (int frames = 0; frames < 100'000; ++frames) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      client.ws.read(buffer, ec);
      if (ec) {
        ADD_FAILURE() << "reading failed: " << ec.message();
        return seen;
      }
      client.deadline.touch();
      const auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
      for (const auto& m : frame.is_array() ? frame : nlohmann::json::array({frame})) {
        seen.push_back(m);
        if (last(m)) return seen;
      }
    }
    ADD_FAILURE() << "the last message never came";
    return seen;
  }

  static bool is_about(const nlohmann::json& m, std::string_view text) {
    return m["event"] == "menu:about" && m["payload"].is_string() && m["payload"].get<std::string>() == text;
  }
};

TEST_F(StallingPageServerTest, ASocketThatTakesNothingMissesStreamEventsAndIsToldOnceItReadsAgain) {
  Client reading;
  ASSERT_NO_FATAL_FAILURE(open_for_events(reading));
  Client frozen;
  ASSERT_NO_FATAL_FAILURE(open_for_events(frozen, 4096));
  std::vector<nlohmann::json> read_by_reading;
  std::thread reader([&] { read_by_reading = read_until(reading, [](const auto& m) { return is_about(m, "end"); }); });
  const int stalled_at = flood_until_stalled(0);
  // Missed by the stalled socket; other events still wait for it.
  for (int n = stalled_at; n < stalled_at + 10; ++n) deliver_numbered(n);
  server_->deliver("menu:about", "\"kept\"");
  server_->deliver("menu:about", "\"end\"");
  reader.join();

  int next = 0;
  for (const auto& m : read_by_reading) {
    if (m["event"] != "pty:s:output") continue;
    ASSERT_EQ(m["payload"]["n"], next) << "the reading socket gets every one, in order";
    ++next;
  }
  EXPECT_EQ(next, stalled_at + 10);

  const auto seen = read_until(frozen, [](const auto& m) { return m["event"] == "pty:s:skipped"; });
  const auto kept = std::ranges::find_if(seen, [](const auto& m) { return is_about(m, "kept"); });
  EXPECT_NE(kept, seen.end()) << "events of no stream are not missed";
  for (const auto& m : seen) {
    if (m["event"] == "pty:s:output") {
      EXPECT_LT(m["payload"]["n"].get<int>(), stalled_at) << "missed once stalled";
    }
  }
  EXPECT_EQ(seen.back()["payload"], nullptr);
  // Reading again, it gets the stream as it comes, and no second skipped event.
  deliver_numbered(100'000);
  const auto after = read_until(frozen, [](const auto& m) { return m["event"] == "pty:s:output"; });
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.back()["payload"]["n"], 100'000);
}

// Sockets that stall only after an hour, unless another socket keeps up.
class QuietPageServerTest : public StallingPageServerTest {
 protected:
  PageServer::Options options() const override {
    PageServer::Options out;
    out.times = {std::chrono::hours(1), std::chrono::hours(1)};
    return out;
  }
};

TEST_F(QuietPageServerTest, ASocketThatTakesNothingBesideOneThatKeepsUpStallsSoon) {
  Client reading;
  ASSERT_NO_FATAL_FAILURE(open_for_events(reading));
  Client frozen;
  ASSERT_NO_FATAL_FAILURE(open_for_events(frozen, 4096));
  std::thread reader([&] { read_until(reading, [](const auto& m) { return is_about(m, "end"); }); });
  const int stalled_at = flood_until_stalled(0);
  deliver_numbered(stalled_at);
  server_->deliver("menu:about", "\"end\"");
  reader.join();
  if (HasFailure()) return;  // not stalled: no skipped event would come
  const auto seen = read_until(frozen, [](const auto& m) { return m["event"] == "pty:s:skipped"; });
  for (const auto& m : seen) {
    if (m["event"] == "pty:s:output") {
      EXPECT_LT(m["payload"]["n"].get<int>(), stalled_at) << "missed once stalled";
    }
  }
}

// Sockets that stall after a short while, and are closed after a longer one.
class ClosingPageServerTest : public StallingPageServerTest {
 protected:
  PageServer::Options options() const override {
    PageServer::Options out;
    out.times = {std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};
    return out;
  }
};

TEST_F(ClosingPageServerTest, ASocketThatReadsNothingWithOutputWaitingIsClosedAndNamedInTheLog) {
  page_log_folder();
  Client frozen;
  ASSERT_NO_FATAL_FAILURE(open_for_events(frozen, 4096));
  const auto port = frozen.ws.next_layer().local_endpoint().port();
  flood_until_stalled(0);
  const std::string line = "closing page connection 127.0.0.1:" + std::to_string(port) + " that read nothing";
  ASSERT_TRUE(velmora::testing::eventually([&] { return page_log_text().find(line) != std::string::npos; }))
      << page_log_text();
  // What waited in the socket buffers, then the end.
  beast::error_code ec;
  for (int frames = 0; frames < 100'000 && !ec; ++frames) {
    beast::flat_buffer buffer;
    frozen.ws.read(buffer, ec);
  }
  EXPECT_TRUE(ec) << "the connection was closed";
}

}  // namespace
}  // namespace velmora::shell
