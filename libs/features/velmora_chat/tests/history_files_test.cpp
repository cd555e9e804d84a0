/*
 * Checks how chats are written to, removed from and loaded from a folder that holds one JSON file
 * per chat, named by the chat's UUID. The write and remove tests go through the library's own
 * writer and then look at the text, the permission bits or the folder. The skipping and ordering
 * tests instead plant hand-made files with put and file_for, because they need a chosen saved_at,
 * a wrong version or broken bytes. Each test works in its own temporary folder, so no state passes
 * between them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "velmora/chat/history_files.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::chat {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Writes the decimal digits of n over the tail of a fixed UUID, so the length and dashes stay as
// they are: 7 gives an id ending in 000000000007. Any non-negative int has at most ten digits and
// fits in the last group of twelve.
std::string history_uuid(int n) {
  std::string id = "00000000-0000-4000-8000-000000000000";
  const std::string digits = std::to_string(n);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

// Binary mode keeps the byte count exact, which the size limit test relies on. The stream closes
// on return, so a write time set afterwards is not overwritten by a late flush.
void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Joins the pieces without escaping, so the id must need none and messages must already be JSON
// text. The defaults give a loadable file, and a test changes just the part it wants refused.
std::string file_for(std::string_view id, std::uint64_t saved_at,
                     std::string_view messages = R"([{"role":"user","text":"x"}])", int version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"chat_id":")" + std::string(id) +
         R"(","model":"m","saved_at":)" + std::to_string(saved_at) + R"(,"messages":)" + std::string(messages) + "}";
}

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat yields mode 0, which matches neither 0700 nor 0600 and fails
  // the test.
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ChatHistoryWrite, WritesRedactedCompactFilePrivateToTheUser) {
  testing::TempDir dir;
  // Neither level exists yet, so the write has to create both, and both are checked for mode 0700
  // below.
  const fs::path folder = dir / "a" / "chats";
  std::vector<ChatMessage> messages{
      ChatMessage::user("my box has snmp-server community TopSecret99 RO"),
      {ChatMessage::ToolUse{"t1", "read_scrollback", nullptr, "enable secret 5 $1$abcd$SeededSecretHash", false}},
      ChatMessage::assistant("done")};
  const auto kept = messages;
  ASSERT_TRUE(write_chat_history(folder, k_id, "claude-x", messages));
  const std::string text = testing::read_file(folder / (std::string(k_id) + ".json"));
  EXPECT_EQ(text.find("TopSecret99"), std::string::npos) << text;
  EXPECT_EQ(text.find("SeededSecretHash"), std::string::npos) << text;
  EXPECT_NE(text.find("[REDACTED:snmp-community]"), std::string::npos) << text;
  // The comparison stops at the saved_at key because its value is not fixed by the test.
  EXPECT_TRUE(text.starts_with(R"({"version":1,"chat_id":")" + std::string(k_id) + R"(","model":"claude-x","saved_at":)"))
      << text;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(folder / (std::string(k_id) + ".json")), 0600u);
  // The caller's copy keeps its texts.
  EXPECT_EQ(messages, kept);
}

TEST(ChatHistoryWrite, RefusesIdsThatAreNoUuid) {
  testing::TempDir dir;
  // The last id starts with a whole valid UUID, so checking only the first 36 characters would let
  // it through.
  for (std::string id : {"../escape", "not-a-uuid", "0f8fad5b-d9cb-469f-a165-70867728950e/../x"}) {
    SCOPED_TRACE(id);
    auto written = write_chat_history(dir.path(), id, "m", {ChatMessage::user("x")});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with("refusing a non-UUID chat id: \"")) << written.error().message;
    auto removed = remove_chat_history(dir.path(), id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, written.error().message);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The quote and the newline come back escaped, which keeps the message on one line.
  EXPECT_EQ(write_chat_history(dir.path(), "a\"b\n", "m", {}).error().message,
            "refusing a non-UUID chat id: \"a\\\"b\\n\"");
}

TEST(ChatHistoryRemove, DeletesTheFileAndAcceptsAMissingOne) {
  testing::TempDir dir;
  ASSERT_TRUE(write_chat_history(dir.path(), k_id, "m", {ChatMessage::user("x")}));
  EXPECT_TRUE(remove_chat_history(dir.path(), k_id));
  EXPECT_FALSE(fs::exists(dir / (std::string(k_id) + ".json")));
  EXPECT_TRUE(remove_chat_history(dir.path(), k_id));
}

TEST(ChatHistoryLoad, KeepsTheNewest400MessagesOfALongChat) {
  testing::TempDir dir;
  std::vector<ChatMessage> messages;
  for (int i = 0; i < 1000; ++i) messages.push_back(ChatMessage::user("m" + std::to_string(i)));
  ASSERT_TRUE(write_chat_history(dir.path(), k_id, "m", messages));
  auto loaded = load_chat_histories(dir.path(), 8);
  ASSERT_EQ(loaded.size(), 1u);
  // Of 1000 messages the last 400 remain, so the first one kept is number 1000 - 400 = 600.
  ASSERT_EQ(loaded[0].messages.size(), 400u);
  EXPECT_EQ(loaded[0].messages.front(), ChatMessage::user("m600"));
  EXPECT_EQ(loaded[0].messages.back(), ChatMessage::user("m999"));
  EXPECT_EQ(loaded[0].chat_id, k_id);
}

// The one usable file has the lowest saved_at, 5, and the limit of 8 leaves room for more, so a
// file accepted by mistake would show up in the result.
TEST(ChatHistoryLoad, SkipsFilesThatCannotBeUsed) {
  testing::TempDir dir;
  const std::string good = history_uuid(1);
  put(dir / (good + ".json"), file_for(k_id, 5));  // the name wins over the chat_id key
  put(dir / (history_uuid(2) + ".JSON"), file_for(history_uuid(2), 6));
  put(dir / (history_uuid(3) + ".txt"), file_for(history_uuid(3), 7));
  put(dir / "notes.json", file_for(history_uuid(4), 8));
  put(dir / (history_uuid(5) + ".json"), file_for(history_uuid(5), 9, R"([{"role":"user","text":"x"}])", 2));
  put(dir / (history_uuid(6) + ".json"), file_for(history_uuid(6), 10, "[]"));
  put(dir / (history_uuid(7) + ".json"), "{not json");
  // One byte past the limit is the smallest size that must be refused.
  put(dir / (history_uuid(8) + ".json"), std::string(k_max_history_file_bytes + 1, ' '));
  fs::create_directory(dir / (history_uuid(9) + ".json"));
  auto loaded = load_chat_histories(dir.path(), 8);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].chat_id, good);
  EXPECT_EQ(loaded[0].saved_at, 5u);
  EXPECT_EQ(loaded[0].model, "m");
  EXPECT_TRUE(fs::exists(dir / (history_uuid(7) + ".json")));  // skipped files are left alone
}

TEST(ChatHistoryLoad, ReadsTwiceTheCountOfNewestFilesAndReturnsTheNewestSaves) {
  testing::TempDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Written order 0..9 (9 newest); saved_at runs the other way for the six
  // newest files, so the result follows saved_at, not the write time.
  for (int i = 0; i < 10; ++i) {
    const fs::path p = dir / (history_uuid(i) + ".json");
    put(p, file_for(history_uuid(i), static_cast<std::uint64_t>(100 - i)));
    // Has to follow put, since writing the file sets its time anew. Steps of one second give the
    // ten files a clear order.
    fs::last_write_time(p, base + std::chrono::seconds(i));
  }
  // A count of 3 means the six newest files by write time are read. Files 0..3 hold the higher
  // saved_at values 100..97 and would win if they were read too.
  auto loaded = load_chat_histories(dir.path(), 3);
  ASSERT_EQ(loaded.size(), 3u);
  // Files 4..9 were read; the largest saved_at among them are 96, 95, 94.
  EXPECT_EQ(loaded[0].chat_id, history_uuid(6));
  EXPECT_EQ(loaded[1].chat_id, history_uuid(5));
  EXPECT_EQ(loaded[2].chat_id, history_uuid(4));
  // Loading leaves the files it did not return in place.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 10);
}

TEST(ChatHistoryLoad, AnUnlistableFolderGivesNoChats) {
  testing::TempDir dir;
  EXPECT_TRUE(load_chat_histories(dir / "missing", 8).empty());
}

}  // namespace
}  // namespace velmora::chat
