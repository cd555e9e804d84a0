/*
 * Calls are sent by name with a JSON or byte payload, and the exact reply text is compared,
 * whether success or refusal. Fixture tests register small echoing bodies on a Harness, start a
 * call and wait for its reply. The tests about threads, order and shortcuts build a Dispatcher
 * over a thread pool and collect replies in a callback, sharing counters and result lists under a
 * mutex. Bodies are registered before the calls that need them. The pool tests end by joining the
 * pool, because tasks and callbacks hold references to the test's locals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_states.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/page_calls.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/json/enums.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::json {
// A failed comparison shows the reply's text, not its bytes.
void PrintTo(const Reply& reply, std::ostream* out) { *out << (reply.ok ? "ok: " : "refused: ") << reply.text; }
}  // namespace velmora::json

namespace velmora::bridge {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using Reply = velmora::json::Reply;
using namespace velmora::bridge::testing;

// Bodies for a handful of commands that echo what they decoded.
class BridgeTest : public ::testing::Test {
 protected:
  // A body's parameters are matched by position against the command's row in the table, and the
  // JSON key comes from that row. That is why `device_id` here is filled from `deviceId`, and
  // `data` in send_input from `dataB64`. Changing a parameter's type or place makes the
  // registration itself fail.
  void SetUp() override {
    // Without this, a body that takes a state would be refused with "state not managed" before it
    // ran.
    manage_all_fake_states(h.states());
    auto& r = h.registry();
    // Only the last parameter comes from the payload; the handle and the two states are supplied
    // by the dispatcher. The run counter lets a test prove that a refused call did not get this
    // far.
    r.task("connect_device",
           [this](AppHandle, SecretsState& s, TerminalsState&, std::string device_id) -> awaitable<Result<std::string>> {
             ++s.touched;
             ++runs;
             co_return "session-for-" + device_id;
           });
    // Joins both texts so one comparison covers both: session "s" with data "aGk" leaves "s/aGk".
    // The data is kept as the text that was sent.
    r.task("send_input", [this](TerminalsState&, std::string session_id, std::string data) -> awaitable<Result<void>> {
      ++runs;
      written = session_id + "/" + data;
      co_return Result<void>{};
    });
    // A task may also take its state as a shared pointer instead of a reference. Echoing both
    // numbers shows that the ends of the u16 range, 65535 and 0, come through unchanged.
    r.task("resize_pty",
           [](std::shared_ptr<TerminalsState>, std::string, std::uint16_t cols,
              std::uint16_t rows) -> awaitable<Result<json>> { co_return json{{"cols", cols}, {"rows", rows}}; });
    // The state stands last here, after the payload arguments, because the order has to follow the
    // command's row.
    r.main("set_menu_checked", [this](std::string id, bool checked, MenuState& menu) -> Result<void> {
      ++menu.touched;
      menu_item = id + "=" + (checked ? "on" : "off");
      return {};
    });
    r.task("set_user_policies_dir", [](std::optional<std::filesystem::path> dir) -> awaitable<Result<json>> {
      co_return dir ? json(dir->string()) : json("<none>");
    });
    r.task("chat_set_scope",
           [](ChatState&, std::string, std::optional<std::vector<std::string>> ids) -> awaitable<Result<json>> {
             co_return ids ? json(*ids) : json("<none>");
           });
    // Replies with the number of decoded pairs, so [["x","y"],["z","w"]] gives 2.
    r.task("register_api_session",
           [](ApiState&, InventoryStore&, std::string, std::vector<std::pair<std::string, std::string>> endpoints)
               -> awaitable<Result<json>> { co_return json(endpoints.size()); });
    // Turning the enumerator back into text shows which variant was decoded, whichever JSON form
    // named it.
    r.task("preview_import",
           [](InventoryStore&, velmora::json::ImportSource source, std::string) -> awaitable<Result<std::string>> {
             co_return std::string(velmora::json::to_text(source));
           });
    // Returns a path, so the reply depends on encoding the result as well as on decoding the
    // argument. That encoding can fail after the body has finished.
    r.task("export_settings_bundle",
           [](std::filesystem::path destination, std::optional<std::string>,
              std::optional<std::string>) -> awaitable<Result<std::filesystem::path>> { co_return destination; });
    // With no parameters there is no key to look up, so whatever payload comes along goes unread.
    r.main("terminal_enabled", []() -> Result<bool> { return true; });
    r.main("pcap_close", [](PcapState&, std::string) -> Result<void> { return {}; });
    // The quotes and the line break check that refusal text is passed on as it is, not escaped
    // like a JSON string.
    r.task("chat_messages",
           [](ChatState&, std::string) -> awaitable<Result<json>> { co_return fail("no chat \"x\"\nhere"); });
    // The exit is requested first and the body still returns, so the page gets its null reply.
    r.main("confirm_quit", [](AppHandle app, ExitState&) -> Result<void> {
      app.request_exit(0);
      return {};
    });
    // With no co_return or co_await this lambda is an ordinary function, so the exception leaves
    // the call itself and not an awaited coroutine. It still has to become a refusal that names
    // the command.
    r.task("set_strict_tls", [](bool) -> awaitable<Result<void>> { throw std::runtime_error("boom"); });
  }

  Harness h;
  // Counts the bodies of connect_device and send_input only; the other bodies do not touch it.
  std::atomic<int> runs{0};
  std::string written;
  std::string menu_item;
};

// The key is the JSON name, not the body's parameter name. For "cols" and "resize_pty" the text
// begins "invalid args `cols` for command `resize_pty`: " and the reason follows.
std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Runs one call per row against the fixture's bodies. Rows for one command sit together and differ
// in one detail, so a failing row points at a single decoding rule.
TEST_F(BridgeTest, ArgumentEdgeCases) {
  struct Case {
    const char* command;
    // Nested braces become an object when each inner item is a pair that starts with a string, so
    // {{"source", {{"moba_xterm", nullptr}}}} is an object inside an object. A one-element array
    // has to be spelled json::array.
    json payload;
    // A success carries the result as JSON text, so a string result includes its own quotes. A
    // refusal carries plain text.
    Reply reply;
  };
  // Arguments are decoded in row order and the first failure is reported: send_input with an empty
  // object names sessionId, not dataB64. Unknown keys are ignored, so `device_id` neither replaces
  // nor overrides `deviceId`. Numbers are not converted: 70000 is refused rather than wrapped to
  // 4464, and 80.0 is refused for its type although it is whole. The NUL row passes a length of 7
  // so that the text after the NUL stays in the string.
  const Case cases[] = {
      {"connect_device", {{"deviceId", "d1"}}, Reply::success("\"session-for-d1\"")},
      {"connect_device",
       {{"deviceId", "d1"}, {"extra", {1, 2}}, {"device_id", "d2"}},
       Reply::success("\"session-for-d1\"")},
      {"connect_device",
       {{"device_id", "d1"}},
       Reply::rejection(args_error("deviceId", "connect_device",
                                   "command connect_device missing required key deviceId"))},
      {"connect_device",
       {{"deviceId", nullptr}},
       Reply::rejection(args_error("deviceId", "connect_device", "invalid type: null, expected a string"))},
      {"connect_device", json::array({"d1"}),
       Reply::rejection(args_error("deviceId", "connect_device",
                                   "command connect_device missing required key deviceId"))},
      {"send_input",
       {{"sessionId", "s"}},
       Reply::rejection(args_error("dataB64", "send_input", "command send_input missing required key dataB64"))},
      {"send_input", json::object(),
       Reply::rejection(args_error("sessionId", "send_input", "command send_input missing required key sessionId"))},
      {"resize_pty", {{"sessionId", "s"}, {"cols", 65535}, {"rows", 0}}, Reply::success(R"({"cols":65535,"rows":0})")},
      {"resize_pty",
       {{"sessionId", "s"}, {"cols", 70000}, {"rows", 24}},
       Reply::rejection(args_error("cols", "resize_pty", "invalid value: integer `70000`, expected u16"))},
      {"resize_pty",
       {{"sessionId", "s"}, {"cols", -1}, {"rows", 24}},
       Reply::rejection(args_error("cols", "resize_pty", "invalid value: integer `-1`, expected u16"))},
      {"resize_pty",
       {{"sessionId", "s"}, {"cols", 80.0}, {"rows", 24}},
       Reply::rejection(args_error("cols", "resize_pty", "invalid type: floating point `80.0`, expected u16"))},
      {"resize_pty",
       {{"sessionId", "s"}, {"cols", 80.5}, {"rows", 24}},
       Reply::rejection(args_error("cols", "resize_pty", "invalid type: floating point `80.5`, expected u16"))},
      {"resize_pty",
       {{"sessionId", "s"}, {"cols", "80"}, {"rows", 24}},
       Reply::rejection(args_error("cols", "resize_pty", "invalid type: string, expected u16"))},
      {"set_menu_checked",
       {{"id", "toggle-button-bar"}, {"checked", "true"}},
       Reply::rejection(args_error("checked", "set_menu_checked", "invalid type: string, expected a boolean"))},
      {"set_menu_checked",
       {{"id", "toggle-button-bar"}, {"checked", 1}},
       Reply::rejection(args_error("checked", "set_menu_checked", "invalid type: integer `1`, expected a boolean"))},
      {"set_menu_checked", {{"id", "toggle-button-bar"}, {"checked", true}}, Reply::success("null")},
      {"set_user_policies_dir", json::object(), Reply::success("\"<none>\"")},
      {"set_user_policies_dir", {{"dir", nullptr}}, Reply::success("\"<none>\"")},
      {"set_user_policies_dir", {{"dir", "C:/p"}}, Reply::success("\"C:/p\"")},
      {"set_user_policies_dir",
       {{"dir", 5}},
       Reply::rejection(args_error("dir", "set_user_policies_dir", "invalid type: integer `5`, expected path string"))},
      {"set_user_policies_dir",
       {{"dir", std::string("/p\0/etc", 7)}},
       Reply::rejection(args_error("dir", "set_user_policies_dir",
                                   "invalid value: string, expected path string without NUL "
                                   "characters"))},
      {"chat_set_scope", {{"chatId", "c"}}, Reply::success("\"<none>\"")},
      {"chat_set_scope", {{"chatId", "c"}, {"deviceIds", nullptr}}, Reply::success("\"<none>\"")},
      {"chat_set_scope", {{"chatId", "c"}, {"deviceIds", json::array()}}, Reply::success("[]")},
      {"chat_set_scope",
       {{"chatId", "c"}, {"deviceIds", "d1"}},
       Reply::rejection(args_error("deviceIds", "chat_set_scope", "invalid type: string, expected a sequence"))},
      {"register_api_session",
       {{"id", "a"}, {"endpoints", json::parse(R"([["x","y"],["z","w"]])")}},
       Reply::success("2")},
      {"register_api_session",
       {{"id", "a"}, {"endpoints", json::parse(R"([["x","y","z"]])")}},
       Reply::rejection(args_error("endpoints", "register_api_session",
                                   "invalid length 3, expected fewer elements in array"))},
      {"preview_import", {{"source", {{"moba_xterm", nullptr}}}, {"path", "/f"}}, Reply::success("\"moba_xterm\"")},
      {"preview_import",
       {{"source", "CSV"}, {"path", "/f"}},
       Reply::rejection(args_error("source", "preview_import",
                                   "unknown variant, expected one of `ssh_config`, `csv`, `secure_crt`, "
                                   "`mt_putty`, `moba_xterm`"))},
      {"preview_import",
       {{"path", "/f"}},
       Reply::rejection(args_error("source", "preview_import", "command preview_import missing required key source"))},
      {"export_settings_bundle",
       {{"destination", 5}},
       Reply::rejection(args_error("destination", "export_settings_bundle",
                                   "invalid type: integer `5`, expected path string"))},
      {"export_settings_bundle", {{"destination", "/tmp/b\xc3\xa9.json"}}, Reply::success("\"/tmp/b\xc3\xa9.json\"")},
      {"chat_messages", {{"chatId", "x"}}, Reply::rejection("no chat \"x\"\nhere")},
      {"set_strict_tls", {{"enabled", true}}, Reply::rejection("command set_strict_tls failed: boom")},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row runs through the same checks.
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
    auto pending = h.start(c.command, c.payload);
    // "Known" speaks of the command's name alone; it holds for calls whose arguments are then
    // refused.
    EXPECT_TRUE(h.last_dispatch_known());
    EXPECT_EQ(h.wait(pending), c.reply);
    // Comparing the reply would not reveal a call answered twice, for instance once by an error
    // path and again by the body.
    EXPECT_EQ(pending->answers(), 1);
  }
}

// One argument is good and the other missing, which shows that all arguments are decoded before
// the body starts. The complete call in the middle proves that the body does run and record when
// it is allowed to.
TEST_F(BridgeTest, RejectedCallRunsNoBody) {
  EXPECT_FALSE(h.call("send_input", {{"sessionId", "s"}}).ok);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(h.call("send_input", {{"sessionId", "s"}, {"dataB64", "aGk"}}), Reply::success("null"));
  EXPECT_EQ(written, "s/aGk");
  // The same rule for a main-thread command: `id` decodes, `checked` does not, and nothing is
  // recorded.
  EXPECT_FALSE(h.call("set_menu_checked", {{"id", "x"}, {"checked", "true"}}).ok);
  EXPECT_TRUE(menu_item.empty());
}

TEST_F(BridgeTest, UnknownNamesAreAnsweredNotFound) {
  // Names are matched exactly. The list tries a different case, a trailing space, one letter too
  // few, one letter changed at the same length, and an empty name. The last one shows that a table
  // row without a body gets the same answer as a name nobody knows.
  for (const char* name : {"Connect_device", "connect_device ", "connect_devic", "connect_devicf", "",
                           "plugin:dialog|open", "list_devices" /* no body registered */}) {
    SCOPED_TRACE(name);
    auto pending = h.start(name, json{{"deviceId", "d"}});
    EXPECT_FALSE(h.last_dispatch_known());
    // An ASSERT, because the next check dereferences the reply.
    ASSERT_TRUE(pending->ready());  // answered before dispatch returned
    // The name is repeated as it was sent, trailing space included.
    EXPECT_EQ(*pending->get(), Reply::rejection("Command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(BridgeTest, CommandsWithoutArgumentsIgnoreTheirPayload) {
  // Even payloads that are not objects are accepted, because nothing tries to read a key from
  // them.
  for (const json& payload : {json::object(), json{{"x", 1}}, json::array({1, 2}), json("text"), json(nullptr)}) {
    EXPECT_EQ(h.call("terminal_enabled", payload), Reply::success("true")) << payload.dump();
  }
  EXPECT_EQ(h.call_bytes("terminal_enabled", Bytes{1, 2, 3}), Reply::success("true"));
}

// A byte payload has no keys, so decoding fails at the first JSON argument, and the text tells
// this apart from a key that is merely missing.
TEST_F(BridgeTest, BytePayloadIsRefusedByCommandsWithArguments) {
  EXPECT_EQ(h.call_bytes("send_input", Bytes{1, 2}),
            Reply::rejection(args_error("sessionId", "send_input",
                                        "command send_input expected a value for key sessionId but the IPC call "
                                        "used a bytes payload")));
  // `dir` is optional, yet bytes are not taken as "argument absent": even an empty byte payload is
  // refused.
  EXPECT_EQ(h.call_bytes("set_user_policies_dir", Bytes{}),
            Reply::rejection(args_error("dir", "set_user_policies_dir",
                                        "command set_user_policies_dir expected a value for key dir but the IPC "
                                        "call used a bytes payload")));
}

TEST_F(BridgeTest, MainThreadCommandsAnswerBeforeDispatchReturns) {
  auto missing = h.start("pcap_close", json::object());
  ASSERT_TRUE(missing->ready());
  EXPECT_EQ(*missing->get(), Reply::rejection(args_error("captureId", "pcap_close",
                                                         "command pcap_close missing required key captureId")));
  // The side effect can be read straight away, since the body has run by the time start returns.
  auto ok = h.start("set_menu_checked", json{{"id", "m"}, {"checked", false}});
  ASSERT_TRUE(ok->ready());
  EXPECT_EQ(menu_item, "m=off");

  // A task command's argument error arrives from its task, after dispatch returned.
  auto task = h.start("chat_messages", json::object());
  EXPECT_FALSE(task->ready());
  EXPECT_EQ(h.wait(task), Reply::rejection(args_error("chatId", "chat_messages",
                                                      "command chat_messages missing required key chatId")));
}

TEST_F(BridgeTest, ConfirmQuitAsksToExitThenAnswersNull) {
  EXPECT_EQ(h.call("confirm_quit", json::object()), Reply::success("null"));
  // Comparing the whole list checks both that exit was asked for once and that the code was 0.
  EXPECT_EQ(h.exit_requests(), std::vector<int>{0});
}

// The byte 0xff cannot occur in valid UTF-8. The argument is still accepted as a path, and the
// failure comes when the returned path is encoded, hence "JSON error" and not "invalid args".
TEST_F(BridgeTest, UnencodableResultBecomesJsonError) {
  EXPECT_EQ(h.call("export_settings_bundle", {{"destination", "/tmp/\xff"}}),
            Reply::rejection("JSON error: path contains invalid UTF-8 characters"));
}

// This harness manages no states on purpose. The payloads are valid, so the missing state is the
// one thing left to refuse.
TEST(Bridge, MissingStateIsRejectedWithItsKey) {
  Harness h;
  // Both states are missing, but the reply names `secrets`, the first of them in parameter order.
  h.registry().task("connect_device",
                    [](AppHandle, SecretsState&, TerminalsState&, std::string) -> awaitable<Result<void>> {
                      co_return Result<void>{};
                    });
  // The field name comes from the table, not from the body: here it is `state`, although the type
  // is NetworkWatch.
  h.registry().main("network_state", [](NetworkWatch&) -> Result<std::string> { return std::string("connected"); });
  EXPECT_EQ(h.call("connect_device", {{"deviceId", "d"}}),
            Reply::rejection("state not managed for field `secrets` on command `connect_device`. You must call "
                             "`.manage()` before using this command"));
  EXPECT_EQ(h.call("network_state", json::object()),
            Reply::rejection("state not managed for field `state` on command `network_state`. You must call "
                             "`.manage()` before using this command"));
}

// A value every kind of argument accepts.
json valid_value(const ParamSpec& p) {
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added.
  switch (p.kind) {
    case ParamKind::text: return "x";
    case ParamKind::path: return "/tmp/x";
    case ParamKind::boolean: return true;
    case ParamKind::u16:
    case ParamKind::u32:
    // 1 fits all three integer widths.
    case ParamKind::u64: return 1;
    case ParamKind::text_list: return json::array({"a"});
    case ParamKind::text_pair_list: return json::parse(R"([["a","b"]])");
    case ParamKind::record: return json::object();
    case ParamKind::record_list: return json::array();
    // Enumerations other than ImportSource must accept "openai". A new one that does not needs its
    // own value here, or its full call below is refused.
    case ParamKind::enumeration: return p.type_name == "ImportSource" ? "csv" : "openai";
    case ParamKind::app:
    // The handle and the states do not come from the payload. Callers skip them with is_json(), so
    // the null below is not sent for them.
    case ParamKind::state: break;
  }
  return nullptr;
}

// Walks the whole table: each command is called with all its arguments, then once per JSON
// argument with that one left out, then with bytes. A new row is covered without writing a new
// test, as long as valid_value can supply its arguments.
TEST(Bridge, EveryCommandNamesItsMissingRequiredKey) {
  Harness h;
  manage_all_fake_states(h.states());
  for (const auto& c : command_table()) {
    // A stub receives the decoded arguments as a bundle, so one lambda serves every command
    // whatever its parameters are. Decoding still happens first, and that is what is tested here.
    h.registry().stub(c.name, [](const DecodedArgs&, AppHandle) -> Result<json> { return json(nullptr); });
  }
  int checked = 0;
  for (const auto& c : command_table()) {
    SCOPED_TRACE(std::string(c.name));
    json full = json::object();
    for (const auto& p : c.params) {
      if (p.is_json()) full[std::string(p.key)] = valid_value(p);
    }
    // The baseline: if the full payload were refused, the refusals below could not be put down to
    // the missing key.
    EXPECT_EQ(h.call(c.name, full), Reply::success("null"));
    // Stays null for a command with no JSON arguments, which decides what a byte payload should
    // give further down.
    const ParamSpec* first_json = nullptr;
    for (const auto& p : c.params) {
      if (!p.is_json()) continue;
      if (!first_json) first_json = &p;
      // A fresh copy for each key, so that one key at a time is missing and the reply can name no
      // other.
      json without = full;
      without.erase(std::string(p.key));
      const Reply reply = h.call(c.name, without);
      if (p.optional) {
        EXPECT_EQ(reply, Reply::success("null")) << p.key;
      } else {
        ++checked;
        EXPECT_EQ(reply, Reply::rejection(args_error(p.key, c.name,
                                                     "command " + std::string(c.name) + " missing required key " +
                                                         std::string(p.key))));
      }
    }
    // A command with a JSON argument refuses bytes and names its first key, even when that
    // argument is optional. A command without one accepts them.
    const Reply bytes = h.call_bytes(c.name, Bytes{0x7b});
    if (first_json) {
      EXPECT_EQ(bytes, Reply::rejection(args_error(first_json->key, c.name,
                                                   "command " + std::string(c.name) + " expected a value for key " +
                                                       std::string(first_json->key) +
                                                       " but the IPC call used a bytes payload")));
    } else {
      EXPECT_EQ(bytes, Reply::success("null"));
    }
  }
  // Shows that the loop really met the required arguments instead of passing over an empty table.
  // Adding or removing a required JSON argument changes this number; optional ones are not
  // counted.
  EXPECT_EQ(checked, 153);  // every required JSON argument of the table
}

// Sends 200 calls from one thread to a pool of four and checks that each reply matches its own
// call and arrives on a pool thread.
TEST(Bridge, TaskRepliesComeBackFromRuntimeThreads) {
  boost::asio::thread_pool pool(4);
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  registry.task("read_capture", [](std::string id) -> awaitable<Result<std::string>> { co_return "content of " + id; });
  InlineMainThread main_thread;
  Dispatcher dispatcher(registry, app.handle(), main_thread, pool.get_executor());

  constexpr int k_calls = 200;
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0;
  int wrong = 0;
  // Atomic because the callback adds to it before taking the lock.
  std::atomic<int> on_caller_thread{0};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < k_calls; ++i) {
    const std::string id = std::to_string(i);
    // `id` is captured by copy: the loop's string is gone by the time a pool thread answers. The
    // rest is captured by reference and outlives the join.
    dispatcher.dispatch(Call{"read_capture", json{{"id", id}}, [&, id](Reply reply) {
                               if (std::this_thread::get_id() == caller) ++on_caller_thread;
                               std::lock_guard lock(mutex);
                               if (reply != Reply::success("\"content of " + id + "\"")) ++wrong;
                               // Only the last reply wakes the waiter; the earlier ones could not
                               // satisfy its condition.
                               if (++answered == k_calls) done.notify_one();
                             }});
  }
  {
    std::unique_lock lock(mutex);
    // The time limit turns a lost reply into a failure instead of a test that hangs.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answered == k_calls; }));
  }
  // After the join no callback can be running, so `wrong` is read below without the lock.
  pool.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(on_caller_thread, 0);
}

// A task's shortcut answers on the dispatching thread before dispatch
// returns, and the task does not run; when it gives nothing, or the
// arguments do not decode, the task answers from the runtime.
TEST(Bridge, ShortcutsAnswerAtOnceOrLeaveTheCallToTheTask) {
  boost::asio::thread_pool pool(2);
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  std::atomic<int> task_runs{0};
  // The third argument is the shortcut. It takes the same parameters as the task but returns an
  // optional, and an empty one passes the call on.
  registry.task(
      "read_capture",
      [&task_runs](std::string id) -> awaitable<Result<std::string>> {
        ++task_runs;
        co_return "task " + id;
      },
      [](std::string id) -> std::optional<Result<std::string>> {
        // A value and a failure both count as an answer; a refusal from the shortcut does not send
        // the call to the task.
        if (id == "now") return Result<std::string>("at once");
        if (id == "refused") return fail("refused at once");
        return std::nullopt;
      });
  InlineMainThread main_thread;
  Dispatcher dispatcher(registry, app.handle(), main_thread, pool.get_executor());

  // The row with the number 7 fails to decode, so there is no text to hand to the shortcut. The
  // call goes to the runtime, which refuses it without running the body.
  struct Case {
    json args;
    bool at_once;
    std::string reply;  // empty: any refusal
  } const cases[] = {
      {{{"id", "now"}}, true, R"("at once")"},
      {{{"id", "refused"}}, true, ""},
      {{{"id", "later"}}, false, R"("task later")"},
      {{{"id", 7}}, false, ""},
  };
  const auto caller = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The counter runs on across the rows, so each row looks at the difference.
    const int runs_before = task_runs;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Reply> answer;
    bool on_caller = false;
    // For an immediate answer this callback runs inside dispatch, on this same thread. The lock
    // below is therefore taken only after dispatch returns; holding it earlier would deadlock on
    // the mutex.
    dispatcher.dispatch(Call{"read_capture", c.args, [&](Reply reply) {
                               std::lock_guard lock(mutex);
                               on_caller = std::this_thread::get_id() == caller;
                               answer = std::move(reply);
                               // Notifying under the lock keeps the waiter from moving on and
                               // destroying this row's condition variable while it is still in
                               // use.
                               done.notify_one();
                             }});
    std::unique_lock lock(mutex);
    if (c.at_once) {
      // There is no wait on this branch, because waiting would hide an answer that came late.
      ASSERT_TRUE(answer.has_value()) << "answered before dispatch returned";
    } else {
      ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }));
    }
    EXPECT_EQ(on_caller, c.at_once);
    if (c.reply.empty()) {
      EXPECT_FALSE(answer->ok);
    } else {
      EXPECT_EQ(*answer, Reply::success(c.reply));
    }
    // Expected runs: none for "now" and "refused", one for "later", and none for 7, which fails
    // before the body.
    EXPECT_EQ(task_runs - runs_before, c.at_once ? 0 : (c.args["id"].is_string() ? 1 : 0));
  }
  pool.join();
}

// A shortcut that takes a call and is told its outcome later answers the
// call once told (or at once when told already), without the task; a call
// whose outcome is never told is still answered. Calls after it for the same
// lane are not held up meanwhile.
TEST(Bridge, AShortcutTakesACallAndAnswersItOnceToldHowItWent) {
  boost::asio::thread_pool pool(2);
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  using Taken = std::variant<Result<void>, runtime::OneshotReceiver<Result<void>>>;
  std::atomic<int> task_runs{0};
  std::mutex mutex;
  // Keeps each sender alive after its shortcut has returned, under the text its call carried, so
  // the test decides when the outcome is told.
  std::map<std::string, runtime::OneshotSender<Result<void>>> tellers;
  registry.task(
      "send_input",
      [&task_runs](TerminalsState&, std::string, std::string) -> awaitable<Result<void>> {
        ++task_runs;
        co_return Result<void>{};
      },
      [&](TerminalsState&, std::string, std::string data) -> std::optional<Taken> {
        // The receiver goes back to the dispatcher as the promise of an answer; the sender stays
        // behind to deliver it.
        auto [tx, rx] = runtime::oneshot<Result<void>>();
        if (data == "told-before") {
          // The outcome is stored before the dispatcher sees the receiver, so the call can be
          // answered during dispatch even though the sender is gone when the shortcut returns.
          [[maybe_unused]] auto told = tx.send(fail("refused before the answer"));
        } else {
          std::lock_guard lock(mutex);
          // Moved out, because a sender left in this scope would be destroyed on return and the
          // call would end as if nobody had told it.
          tellers.emplace(data, std::move(tx));
        }
        // An engaged optional means the call is taken, so the task stays out of it although no
        // answer may exist yet.
        return Taken(std::move(rx));
      });
  InlineMainThread main_thread;
  Dispatcher dispatcher(registry, app.handle(), main_thread, pool.get_executor());

  struct Case {
    std::string data;
    std::optional<Result<void>> tell;  // nothing: the teller is dropped untold
    bool at_once;
    Reply reply;
  };
  const Case cases[] = {
      {"told-before", std::nullopt, true, Reply::rejection("refused before the answer")},
      {"written", Result<void>{}, false, Reply::success("null")},
      {"failed", fail("the channel is closed"), false, Reply::rejection("the channel is closed")},
      {"dropped", std::nullopt, false, Reply::rejection("the command ended without an answer")},
  };
  std::condition_variable changed;
  std::map<std::string, Reply> replies;
  // All four calls use session "s1" and are dispatched before any stored sender is told. If an
  // untold call blocked its session, the later ones would not reach their shortcut.
  for (const auto& c : cases) {
    // The text is copied into the callback as the key for its reply, because replies may come on
    // other threads and in another order.
    dispatcher.dispatch(Call{"send_input", json{{"sessionId", "s1"}, {"dataB64", c.data}}, [&, data = c.data](Reply r) {
                               std::lock_guard lock(mutex);
                               replies.emplace(data, std::move(r));
                               changed.notify_all();
                             }});
    std::lock_guard lock(mutex);
    // Right after its dispatch only "told-before" may have a reply. One for any other row would
    // mean the call was answered before its outcome was known.
    EXPECT_EQ(replies.contains(c.data), c.at_once) << c.data;
  }
  // Every call was taken before any was told: none waited for an earlier one.
  for (const auto& c : cases) {
    if (c.at_once) continue;
    std::unique_lock lock(mutex);
    // Takes the entry out of the map, so the sender can be used without the lock and is destroyed
    // at the end of this round.
    auto teller = tellers.extract(c.data);
    ASSERT_FALSE(teller.empty()) << c.data << " reached its shortcut";
    // The reply callback locks this mutex, so it is released before telling; an answer delivered
    // on this thread would otherwise deadlock.
    lock.unlock();
    // For "dropped" nothing is sent. The sender's destruction at the end of the round is what
    // brings the reply "the command ended without an answer".
    if (c.tell) [[maybe_unused]]
      auto told = teller.mapped().send(*c.tell);
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == std::size(cases); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(replies.at(c.data), c.reply);
  }
  EXPECT_EQ(task_runs.load(), 0);
  // A pool thread that still needs the mutex could not finish while it is held here, and the join
  // would wait for it.
  lock.unlock();
  pool.join();
}

// A command with a shortcut whose tasks run on a pool, and what its fake
// bodies wait on. Each test joins the pool before its own state goes.
class ShortcutCalls : public ::testing::Test {
 protected:
  ShortcutCalls() { manage_all_fake_states(app.states()); }
  // To be called once the test has registered its bodies and before its first dispatch. The
  // dispatcher is optional so that its construction can wait until then.
  Dispatcher& start() {
    dispatcher.emplace(registry, app.handle(), main_thread, pool.get_executor());
    return *dispatcher;
  }

  boost::asio::thread_pool pool{4};
  App app{nullptr, nullptr};
  CommandRegistry registry;
  InlineMainThread main_thread;
  // Declared after the pool, the app, the registry and the main thread it is built from, so it is
  // destroyed before them.
  std::optional<Dispatcher> dispatcher;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex; setting it and notifying lets the held body go on.
  bool release = false;
};

// While an earlier call's task has not ended, a later call for the same
// session goes to the task too, even when its shortcut could answer: it must
// not overtake. Another session's call is answered at once.
TEST_F(ShortcutCalls, ShortcutsWaitTheirTurnBehindARunningTask) {
  // Guarded by the mutex, like the trace string and the reply list that follow.
  bool first_running = false;
  // The reply tells how a call was answered: "task" or "at once".
  std::string answered_by;
  registry.task(
      "send_input",
      [&](TerminalsState&, std::string, std::string data) -> awaitable<Result<void>> {
        std::unique_lock lock(mutex);
        if (data == "held") {
          first_running = true;
          changed.notify_all();
          // The wait gives up the mutex, so other calls can record themselves meanwhile. Its 60
          // seconds outlast the test's own 30-second waits, so a test that fails first still sees
          // this body end.
          changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        }
        answered_by += "task ";
        co_return Result<void>{};
      },
      [&](TerminalsState&, std::string, std::string data) -> std::optional<Result<void>> {
        // "held" gets no answer here and goes to the task. "now" could be answered on the spot, so
        // if it reaches the task, the reason is its turn and not its content.
        if (data != "now") return std::nullopt;
        std::lock_guard lock(mutex);
        answered_by += "at-once ";
        return Result<void>{};
      });
  auto& dispatcher = start();

  std::vector<Reply> replies;
  const auto dispatch = [&](const char* session, const char* data) {
    dispatcher.dispatch(Call{"send_input", json{{"sessionId", session}, {"dataB64", data}}, [&](Reply reply) {
                               std::lock_guard lock(mutex);
                               replies.push_back(std::move(reply));
                               changed.notify_all();
                             }});
  };
  dispatch("s1", "held");
  {
    std::unique_lock lock(mutex);
    // From here on the first task is known to have started and cannot end before it is released.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_running; }));
  }
  dispatch("s1", "now");
  // Another session's call is not held up.
  dispatch("s2", "now");
  {
    std::lock_guard lock(mutex);
    // The s2 reply is already present without waiting, as its shortcut ran inside dispatch. "now"
    // for s1 has none, although the same shortcut would have accepted it.
    EXPECT_EQ(replies.size(), 1u) << "only the other session's call is answered past a running task";
    EXPECT_EQ(answered_by, "at-once ");
    release = true;
    changed.notify_all();
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == 3; }));
    // The trace reads in order: s2 at once, then "held" from its task, then "now" for s1 from its
    // task.
    EXPECT_EQ(answered_by, "at-once task task ") << "the later call went to its task";
  }
  // Once both tasks have ended, the shortcut answers again. The count drops
  // just after a reply, so a few tries may still see it.
  bool at_once = false;
  for (int attempt = 0; attempt < 1000 && !at_once; ++attempt) {
    // The count is read under the lock and the lock is released before dispatching, since the
    // callback takes it again.
    const auto before = [&] {
      std::lock_guard lock(mutex);
      return replies.size();
    }();
    dispatch("s1", "now");
    std::unique_lock lock(mutex);
    // A quick task could also have replied by now, so the count is not enough; the end of the
    // trace tells who answered.
    at_once = replies.size() == before + 1 && answered_by.ends_with("at-once ");
    // When the task took the call, its reply is awaited before the next try. Otherwise the tries
    // would pile up and keep the session busy themselves.
    if (!at_once) changed.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == before + 1; });
  }
  EXPECT_TRUE(at_once);
  pool.join();
}

// Calls for one session that go to their task run one at a time and are
// answered in call order, even on a pool of many threads; another session's
// calls do not wait for them.
TEST_F(ShortcutCalls, TasksOfAShortcutCommandRunOneAfterAnotherInCallOrder) {
  bool holding = false;
  std::atomic<int> in_body{0};
  std::atomic<int> overlaps{0};
  registry.task(
      "read_capture",
      [&](std::string id) -> awaitable<Result<std::string>> {
        // fetch_add gives the count before this body came in, so above zero means another is
        // inside. The "other" call is exempt because it is meant to run beside the held one. It
        // has been answered before the release, so it cannot be counted against a later "busy"
        // body.
        if (in_body.fetch_add(1) > 0 && id == "busy") ++overlaps;
        if (id == "busy") {
          std::unique_lock lock(mutex);
          // Only the first "busy" body waits: exchange returns false once, and later bodies find
          // true and pass through.
          if (!std::exchange(holding, true)) {
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
          }
        }
        // A turn through the pool between the start and the end of the body.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        // The suspension above gives the thread back to the pool while the count is still raised,
        // so a queued call that started too early would be noticed.
        in_body.fetch_sub(1);
        co_return "task " + id;
      },
      [](std::string) -> std::optional<Result<std::string>> { return std::nullopt; });
  auto& dispatcher = start();

  std::vector<int> order;
  // `n` is copied so that each reply records the place of its own call.
  const auto dispatch_busy = [&](int n) {
    dispatcher.dispatch(Call{"read_capture", json{{"id", "busy"}}, [&, n](Reply reply) {
                               std::lock_guard lock(mutex);
                               EXPECT_EQ(reply, Reply::success(R"("task busy")"));
                               order.push_back(n);
                               changed.notify_all();
                             }});
  };
  dispatch_busy(0);
  {
    std::unique_lock lock(mutex);
    // Call 0 is inside its body before the others are sent, so the 63 that follow all have to
    // queue behind it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }
  constexpr int k_calls = 64;
  for (int n = 1; n < k_calls; ++n) dispatch_busy(n);
  // Another session's calls wait for none of these.
  bool other_answered = false;
  dispatcher.dispatch(Call{"read_capture", json{{"id", "other"}}, [&](Reply reply) {
                             std::lock_guard lock(mutex);
                             EXPECT_EQ(reply, Reply::success(R"("task other")"));
                             other_answered = true;
                             changed.notify_all();
                           }});
  {
    std::unique_lock lock(mutex);
    // An EXPECT rather than an ASSERT, so that a failure still goes on to release the held body.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return other_answered; }));
    // No "busy" call has been answered yet, so the other session's reply really went past the
    // whole queue.
    EXPECT_TRUE(order.empty());
    release = true;
    changed.notify_all();
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return order.size() == k_calls; }));
  }
  std::vector<int> expected(k_calls);
  for (int n = 0; n < k_calls; ++n) expected[static_cast<std::size_t>(n)] = n;
  // The replies must come in the order 0 to 63. Four pool threads running the calls freely could
  // mix them up.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps, 0);
  pool.join();
}

// Tries the same framework command with a grant that refuses, with no grant function, and with the
// default harness, which allows it. One counter runs through all three, so the body must have run
// exactly once at the end.
TEST(Bridge, FrameworkCommandsRunOnlyWithTheirGrant) {
  std::vector<std::string> asked;
  int runs = 0;
  const auto register_version = [&runs](CommandRegistry& r) {
    r.stub("plugin:app|version", [&runs](const DecodedArgs&, AppHandle) -> Result<json> {
      ++runs;
      return json("1.0");
    });
  };
  {
    // Records the permission it is asked for and refuses it. The text it returns reaches the
    // caller unchanged.
    Harness refusing([&asked](std::string_view permission) -> Result<void> {
      asked.emplace_back(permission);
      return fail("Command " + std::string(permission) + " not allowed by ACL");
    });
    manage_all_fake_states(refusing.states());
    register_version(refusing.registry());
    EXPECT_EQ(refusing.call("plugin:app|version", json::object()),
              Reply::rejection("Command plugin:app|version not allowed by ACL"));
    // A command of the program's own needs no grant.
    refusing.registry().stub("read_capture", [](const DecodedArgs&, AppHandle) -> Result<json> { return json(1); });
    EXPECT_EQ(refusing.call("read_capture", json{{"id", "x"}}), Reply::success("1"));
  }
  // A single entry shows that the program's own command, called afterwards, did not ask for a
  // grant.
  EXPECT_EQ(asked, std::vector<std::string>{"plugin:app|version"});
  EXPECT_EQ(runs, 0);

  // Without a grant function nothing that needs a grant runs.
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  register_version(registry);
  InlineMainThread main_thread;
  boost::asio::thread_pool pool(1);
  // Built without the last argument, the grant function; leaving it out means refusal, not
  // permission.
  Dispatcher bare(registry, app.handle(), main_thread, pool.get_executor());
  std::optional<Reply> answer;
  bare.dispatch(Call{"plugin:app|version", json::object(), [&answer](Reply r) { answer = std::move(r); }});
  // There is no wait, so the refusal must have come during dispatch; an empty optional would fail
  // the comparison.
  EXPECT_EQ(answer, Reply::rejection("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(runs, 0);

  Harness granting;
  manage_all_fake_states(granting.states());
  register_version(granting.registry());
  EXPECT_EQ(granting.call("plugin:app|version", json::object()), Reply::success("\"1.0\""));
  EXPECT_EQ(runs, 1);
  pool.join();
}

TEST(Bridge, PageCallsAreRoutedByTheFrameworkGrant) {
  const auto acl = shell::FrameworkAcl::built_in();
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  registry.stub("plugin:app|name", [](const DecodedArgs&, AppHandle) -> Result<json> { return json("Velmora"); });
  // Echoes an argument, so the reply shows that the payload passed through the router unchanged.
  registry.stub("pcap_validate_filter", [](const DecodedArgs& args, AppHandle) -> Result<json> { return args["expr"]; });
  InlineMainThread main_thread;
  boost::asio::thread_pool pool(1);
  Dispatcher dispatcher(registry, app.handle(), main_thread, pool.get_executor(), framework_grant(acl));
  PageCallRouter router(dispatcher);
  // "Not allowed" and "not found" are kept apart. No body is registered for plugin:process|exit,
  // yet it is refused as not allowed, so that refusal does not depend on finding a body.
  const std::pair<std::string, Reply> cases[] = {
      {"plugin:app|name", {true, "\"Velmora\""}},
      {"pcap_validate_filter", {true, "\"c-1\""}},
      {"plugin:process|exit", {false, "Command plugin:process|exit not allowed by ACL"}},
      {"plugin:window|close", {false, "Command plugin:window|close not allowed by ACL"}},
      {"plugin:nothing|here", {false, "Command plugin:nothing|here not found"}},
      {"plugin:app|bundle_type", {false, "Command plugin:app|bundle_type not found"}},
      {"plugin:dialog|open", {false, "Command plugin:dialog|open not found"}},  // a row without a body
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    std::optional<Reply> got;
    // The reply is captured by reference and read at once, so every one of these calls has to be
    // answered before call returns.
    router.call(name, json{{"expr", "c-1"}}, [&got](Reply r) { got = std::move(r); });
    EXPECT_EQ(got, expected);
  }
  pool.join();
}

// A body sees the page connection its call came through, on every road a
// call takes (main thread, task, shortcut, a task behind a shortcut).
TEST(Bridge, BodiesSeeThePageConnectionOfTheirCall) {
  App app(nullptr, nullptr);
  manage_all_fake_states(app.states());
  CommandRegistry registry;
  std::mutex mutex;
  std::vector<const void*> seen;
  const auto saw = [&](AppHandle handle) {
    std::lock_guard lock(mutex);
    // Keeps just the address for comparing; it is not dereferenced. The lock is needed because
    // bodies also run on the pool thread.
    seen.push_back(handle.calling_page().get());
  };
  registry.stub("network_state", [&](const DecodedArgs&, AppHandle handle) -> Result<json> {
    saw(handle);
    return json("connected");
  });
  registry.stub("list_monospace_fonts", [&](const DecodedArgs&, AppHandle handle) -> Result<json> {
    saw(handle);
    return json::array();
  });
  registry.task(
      "terminal_output_drawn",
      [&](AppHandle handle, TerminalsState&, std::string, std::string, std::uint64_t) -> awaitable<Result<void>> {
        saw(handle);
        co_return Result<void>{};
      },
      [&](AppHandle handle, TerminalsState&, std::string, std::string, std::uint64_t end) -> std::optional<Result<void>> {
        // `end` picks the road: 0 is answered by the shortcut, 1 is left to the task.
        if (end != 0) return std::nullopt;
        saw(handle);
        return Result<void>{};
      });
  InlineMainThread main_thread;
  boost::asio::thread_pool pool(1);
  Dispatcher dispatcher(registry, app.handle(), main_thread, pool.get_executor());
  PageCallRouter router(dispatcher);
  // The token's identity is what counts here: its address is compared and the value 7 is not read.
  const shell::PageToken page = std::make_shared<const int>(7);
  const std::pair<std::string, json> calls[] = {
      {"network_state", json::object()},
      {"list_monospace_fonts", json::object()},
      {"terminal_output_drawn", json{{"sessionId", "s"}, {"pageId", "p"}, {"end", 0}}},
      {"terminal_output_drawn", json{{"sessionId", "s"}, {"pageId", "p"}, {"end", 1}}},
  };
  std::atomic<int> answered = 0;
  for (const auto& [name, args] : calls) router.call_from(page, name, args, [&](Reply) { ++answered; });
  // The fifth call names no page, so its body must see a null connection and not the page of an
  // earlier call.
  router.call("network_state", json::object(), [&](Reply) { ++answered; });
  // The join is the wait: once it returns, the pool has finished its tasks and all five replies
  // can be counted.
  pool.join();
  EXPECT_EQ(answered, 5);
  const std::vector<const void*> want = {page.get(), page.get(), page.get(), page.get(), nullptr};
  std::lock_guard lock(mutex);
  // Calls on the pool may record themselves before or after those on this thread, so both lists
  // are sorted and only their contents are compared: four times the page and one null.
  std::ranges::sort(seen);
  auto sorted = want;
  std::ranges::sort(sorted);
  EXPECT_EQ(seen, sorted);
}

using BridgeDeathTest = ::testing::Test;

TEST_F(BridgeDeathTest, BodiesThatDoNotFitTheTableAreProgrammerErrors) {
  // This style starts the test program afresh for the dying child instead of going on from a plain
  // fork, which suits a process that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CommandRegistry registry;
  // The mismatch ends the process at registration, before any call is made.
  EXPECT_DEATH(registry.main("resize_pty", []() -> Result<void> { return {}; }), "it runs as a task");
  // Parameters are counted from 1 and the state is included, so the 32-bit `cols` is parameter 3.
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(registry.task("resize_pty",
                             [](TerminalsState&, std::string, std::uint32_t, std::uint16_t) -> awaitable<Result<void>> {
                               co_return Result<void>{};
                             }),
               "parameter 3 does not fit cols \\(u16\\)");
  EXPECT_DEATH(registry.task("no_such_command",
                             [](std::string) -> awaitable<Result<void>> { co_return Result<void>{}; }),
               "no such command");
}

}  // namespace
}  // namespace velmora::bridge
