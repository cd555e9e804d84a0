/*
 * Covers the list of open chats, the conversion of a transcript into model history, and the
 * restoring of saved chats from disk. The restore tests write history files into a temporary
 * folder and then list the chats, as listing is what triggers the restore. They share one rule:
 * the restore happens once per ChatState, and an attempt made while history is off or
 * misconfigured doesn't use it up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "velmora/chat/chat_state.hpp"
#include "velmora/chat/history_files.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;

// Drives one coroutine to its end on a private io_context. io.run() returns when no work is left,
// so the future is ready by then, and get() rethrows an exception thrown by the coroutine.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return done.get();
}

// Overwrites the last digits of a fixed id, so the length and the hyphens stay valid: 10 gives an
// id ending in "000010".
std::string uuid_n(int n) {
  std::string id = "00000000-0000-4000-8000-000000000000";
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

TEST(ChatEntries, OnePerChatWithItsCreationSecondAndModel) {
  std::unordered_map<std::string, ChatSession> chats;
  chats["b"].model = "claude-x";
  chats["b"].created_at = 10;
  chats["a"].model = "gpt-y";
  chats["a"].created_at = 10;
  // Chat "c" sets no creation time, so the expected second is the default 0.
  chats["c"].model = "";
  auto entries = collect_chat_entries(chats);
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.summary.chat_id < y.summary.chat_id; });
  ASSERT_EQ(entries.size(), 3u);
  const std::tuple<std::uint64_t, std::string, std::string> expected[] = {
      {10, "a", "gpt-y"}, {10, "b", "claude-x"}, {0, "c", ""}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(std::tuple(entries[i].created_secs, entries[i].summary.chat_id, entries[i].summary.model), expected[i]);
  }
  EXPECT_TRUE(collect_chat_entries({}).empty());
}

// Tool rounds have no entry type of their own in the history, so each becomes an assistant text
// with the call as indented JSON.
TEST(ChatTurnHistory, TranscriptEntriesBecomeHistoryEntries) {
  const std::vector<ChatMessage> transcript{
      ChatMessage::user("hi"),
      {ChatMessage::ToolUse{"t1", "read_scrollback", nullptr, "ok", false}},
      ChatMessage::assistant("done"),
      {ChatMessage::ToolUse{"t2", "(error)", nlohmann::json::parse(R"({"b":[],"a":{}})"), "say \"x\"\n", true}},
      ChatMessage::user("again")};
  const auto history = history_from_transcript(transcript);
  ASSERT_EQ(history.size(), 5u);
  auto text_of = [&](std::size_t i) -> std::string {
    if (auto* u = std::get_if<agent::history::User>(&history[i].body)) return "user:" + u->text;
    return "assistant:" + std::get<agent::history::Assistant>(history[i].body).text;
  };
  EXPECT_EQ(text_of(0), "user:hi");
  // The keys come out in alphabetical order, nested ones too: the input written as b, a below is
  // printed as a, b. A tool use without input prints null.
  EXPECT_EQ(text_of(1),
            "assistant:[prior tool round]\n{\n  \"input\": null,\n  \"is_error\": false,\n  \"result\": \"ok\",\n"
            "  \"tool_called\": \"read_scrollback\"\n}");
  EXPECT_EQ(text_of(2), "assistant:done");
  EXPECT_EQ(text_of(3),
            "assistant:[prior tool round]\n{\n  \"input\": {\n    \"a\": {},\n    \"b\": []\n  },\n  \"is_error\": true,\n"
            "  \"result\": \"say \\\"x\\\"\\n\",\n  \"tool_called\": \"(error)\"\n}");
  EXPECT_EQ(text_of(4), "user:again");
}

// The settings callback reads configured and enabled through this on each call, so a test can flip
// them after the state is built.
class ChatListRestore : public ::testing::Test {
 protected:
  ChatListRestore() {
    ChatServices services;
    services.resolve = [](std::string_view) { return nullptr; };
    services.history_settings = [this]() -> Result<HistorySettings> {
      if (!configured) return fail("the history folder must be an absolute path");
      return HistorySettings{dir.path(), enabled};
    };
    services.blocking = &pool;
    state = std::make_shared<ChatState>(std::move(services));
  }

  // The chat_id inside the file is "x" on purpose: the tests expect the restored chat under the id
  // in the file name.
  void save(int n, std::uint64_t saved_at) {
    const std::string text = R"({"version":1,"chat_id":"x","model":"m)" + std::to_string(n) + R"(","saved_at":)" +
                             std::to_string(saved_at) + R"(,"messages":[{"role":"user","text":"q"}]})";
    std::ofstream(dir / (uuid_n(n) + ".json")) << text;
  }

  std::vector<ChatSummary> list() { return run(list_chats(*state)); }

  testing::TempDir dir;
  // The state holds a pointer to this pool, so the pool is declared first and destroyed after the
  // fixture's own reference to the state.
  runtime::BlockingPool pool{1};
  bool configured = true;
  bool enabled = true;
  std::shared_ptr<ChatState> state;
};

// The cap is 8 open chats. Saves 1 to 10 carry the times 1001 to 1010, and the stale file with
// 5000 is the newest of all.
TEST_F(ChatListRestore, RestoresUpToTheTabCapOnceAndKeepsOpenChats) {
  for (int i = 1; i <= 10; ++i) save(i, 1000 + i);
  std::vector<std::string> open;
  for (int i = 0; i < 4; ++i) open.push_back(run(create_chat(*state, "live")));
  // A saved file under an open chat's id loses against the open chat.
  std::ofstream(dir / (open[0] + ".json"))
      << R"({"version":1,"chat_id":"x","model":"old","saved_at":5000,"messages":[{"role":"user","text":"q"}]})";
  const auto first = list();
  // 4 open leave room for 4; the newest saves are the stale file of the open
  // chat (dropped) and chats 10, 9 and 8.
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], (ChatSummary{uuid_n(8), "m8"}));
  EXPECT_EQ(first[1], (ChatSummary{uuid_n(9), "m9"}));
  EXPECT_EQ(first[2], (ChatSummary{uuid_n(10), "m10"}));
  EXPECT_EQ(run(chat_messages(*state, uuid_n(9))).value(), std::vector<ChatMessage>{ChatMessage::user("q")});
  // No messages here shows that the stale file's question was not merged into the open chat.
  EXPECT_EQ(run(chat_messages(*state, open[0])).value(), std::vector<ChatMessage>{});
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(first[i].model, "live");
  // Restored once per process.
  run(destroy_chat(*state, uuid_n(10), nullptr));
  // Closing a chat makes room, but 7 minus 1 stays 6: older saves are not pulled in by a later
  // listing.
  EXPECT_EQ(list().size(), 6u);
}

// Save 1 has to appear in the third listing, which proves that neither earlier attempt marked the
// restore as done.
TEST_F(ChatListRestore, NoRestoreWhileSwitchedOffOrMisconfiguredUntilMended) {
  save(1, 1);
  enabled = false;
  EXPECT_TRUE(list().empty());
  enabled = true;
  configured = false;
  EXPECT_TRUE(list().empty());
  configured = true;
  EXPECT_EQ(list().size(), 1u);
}

// A full set of tabs leaves room for 0 chats, and this counts as the one restore. After one chat
// is closed, the saved one still must not appear.
TEST_F(ChatListRestore, EightOpenChatsMarkTheRestoreDoneWithoutReading) {
  save(1, 1);
  std::vector<std::string> open;
  for (int i = 0; i < 8; ++i) open.push_back(run(create_chat(*state, "live")));
  EXPECT_EQ(list().size(), 8u);
  run(destroy_chat(*state, open.back(), nullptr));
  const auto after = list();
  EXPECT_EQ(after.size(), 7u);
  for (const auto& c : after) EXPECT_EQ(c.model, "live");
}

}  // namespace
}  // namespace velmora::chat
