/*
 * Checks a store that keeps each capture as a JSON file in one folder: how ids are built from time
 * and device, what lands on disk, how lists are ordered and which ids or files are refused.
 * record() supplies the usual input, while files the store would not write itself are planted by
 * hand. Each store test has its own temporary folder, so counts and listings start from nothing.
 */
#include "velmora/records/capture_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "velmora/testing/testing.hpp"

namespace velmora::records {
namespace {

using namespace std::chrono;
using testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the setuid, setgid and sticky bits besides the permissions, so an unexpected one fails
  // the comparison too.
  return st.st_mode & 07777;
}

CaptureRecord record(std::string device, std::string captured_at, std::string content = "out\n") {
  CaptureRecord r;
  // The id must be made first, because the next lines move device and captured_at away.
  r.id = make_capture_stem(device, captured_at);
  r.device_id = std::move(device);
  r.command = "show version";
  r.captured_at = std::move(captured_at);
  r.content = std::move(content);
  return r;
}

TEST(CaptureIds, SlugsAndTimestamps) {
  // Colons, the space and the slash become dashes, while the dot of the fraction stays.
  EXPECT_EQ(make_capture_stem("core sw/1", "2025-03-14T09:26:53.5Z"), "2025-03-14T09-26-53.5Z__core-sw-1");
  // The two-byte é and the four-byte emoji each give one dash, not one for each byte.
  EXPECT_EQ(make_capture_stem("r\xC3\xA9seau\xF0\x9F\x9A\x80x", "unknown"), "unknown__r-seau-x");
  const sys_days day = year{2026} / 3 / 5;
  EXPECT_EQ(capture_timestamp(day + 14h + 7min + 9s), "2026-03-05T14:07:09Z");
  // Trailing zeros of the fraction are dropped: 500 ms is ".5", and a whole second above has no
  // fraction at all.
  EXPECT_EQ(capture_timestamp(day + 14h + 7min + 9s + 500ms), "2026-03-05T14:07:09.5Z");
}

TEST(CaptureStore, SaveWritesThePrettyFormPrivately) {
  const TempDir dir;
  const CaptureStore store(dir / "Velmora" / "captures");
  auto r = record("core sw/1", "2026-03-05T14:07:09.25Z", "line \"1\"\n\ttab \xC3\xA9");
  ASSERT_TRUE(store.save(r));
  const auto path = store.folder() / "2026-03-05T14-07-09.25Z__core-sw-1.json";
  // The exact text fixes the layout: two-space indent, é left as it is, no line feed at the end.
  // device_id keeps "core sw/1" although the id holds the slug.
  EXPECT_EQ(testing::read_file(path),
            "{\n  \"id\": \"2026-03-05T14-07-09.25Z__core-sw-1\",\n  \"device_id\": \"core sw/1\",\n"
            "  \"command\": \"show version\",\n  \"captured_at\": \"2026-03-05T14:07:09.25Z\",\n"
            "  \"content\": \"line \\\"1\\\"\\n\\ttab \xC3\xA9\"\n}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(store.folder()), 0700u);
  const auto loaded = store.load(r.id);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->content, r.content);
  EXPECT_EQ(loaded->device_id, "core sw/1");
}

TEST(CaptureStore, TwoCapturesWithOneIdBothStay) {
  const TempDir dir;
  const CaptureStore store(dir.path());
  auto first = record("sw1", "2026-03-05T14:07:09Z", "first");
  auto second = record("sw1", "2026-03-05T14:07:09Z", "second");
  ASSERT_TRUE(store.save(first));
  ASSERT_TRUE(store.save(second));
  EXPECT_EQ(first.id, "2026-03-05T14-07-09Z__sw1");
  // save() changes the id in the caller's record when the name is taken, so later loads must use
  // the id as it stands after saving.
  EXPECT_EQ(second.id, "2026-03-05T14-07-09Z__sw1-2");
  EXPECT_EQ(store.load(first.id)->content, "first");
  EXPECT_EQ(store.load(second.id)->content, "second");
  EXPECT_EQ(store.list().size(), 2u);
}

TEST(CaptureStore, ListIsNewestFirstByTime) {
  const TempDir dir;
  const CaptureStore store(dir.path());
  // As texts "…09Z" sorts before "…09.5Z" and "unknown" after every date;
  // as times the half second is newer and the unknown time is oldest.
  for (auto at : {"2026-03-05T14:07:09Z", "2026-03-05T14:07:09.5Z", "unknown", "2026-03-05T14:07:10Z"}) {
    auto r = record("sw", at);
    ASSERT_TRUE(store.save(r));
  }
  // Listed although the file name is not the record's id: the folder's *.json files count, not
  // their names.
  testing::write_file(dir / "notes.json", encode_capture_file(record("other", "2026-01-01T00:00:00Z")));
  // Not listed, as the extension is compared with its case. The broken file after it is left out
  // as well, without failing the whole list.
  testing::write_file(dir / "upper.JSON", encode_capture_file(record("upper", "2026-01-02T00:00:00Z")));
  testing::write_file(dir / "broken.json", "{\"id\": \"x\"}");
  std::vector<std::string> order;
  for (const auto& meta : store.list()) order.push_back(meta.captured_at);
  EXPECT_EQ(order, (std::vector<std::string>{"2026-03-05T14:07:10Z", "2026-03-05T14:07:09.5Z", "2026-03-05T14:07:09Z",
                                             "2026-01-01T00:00:00Z", "unknown"}));
}

TEST(CaptureStore, IdsThatLeaveTheFolderAreRefused) {
  const TempDir dir;
  const CaptureStore store(dir / "captures");
  // The file that "../x" would name, one level above the store's folder. It must still exist after
  // the remove() calls below.
  testing::write_file(dir / "x.json", encode_capture_file(record("x", "2026-01-01T00:00:00Z")));
  for (std::string_view id : {"../x", "a/b", "..", ".", "", "a b", "a\\b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store.load(id).error().message, "invalid capture id");
    EXPECT_EQ(store.remove(id).error().message, "invalid capture id");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "x.json"));
}

TEST(CaptureStore, ReadAndDeleteFailures) {
  const TempDir dir;
  const CaptureStore store(dir.path());
  EXPECT_TRUE(store.load("missing").error().message.starts_with("capture not found: "));
  EXPECT_TRUE(store.remove("missing").error().message.starts_with("cannot delete capture: "));
  testing::write_file(dir / "short.json",
                      "{\"id\": \"a\", \"device_id\": \"b\", \"command\": \"c\", \"captured_at\": \"d\"}");
  EXPECT_EQ(store.load("short").error().message.rfind("corrupt capture: missing field `content`", 0), 0u)
      << store.load("short").error().message;
  // An array is read by position, so the fifth element is the content.
  testing::write_file(dir / "array.json", "[\"a\", \"b\", \"c\", \"d\", \"e\"]");
  EXPECT_EQ(store.load("array")->content, "e");
  // A key the record does not know is ignored.
  testing::write_file(dir / "extra.json",
                      "{\"id\": \"a\", \"device_id\": \"b\", \"command\": \"c\", \"captured_at\": \"d\", "
                      "\"content\": \"e\", \"sixth\": 6}");
  EXPECT_EQ(store.load("extra")->content, "e");
  // A repeated key is refused instead of letting the last value win, which would show "planted" in
  // place of "redacted".
  testing::write_file(dir / "twice.json",
                      "{\"id\": \"a\", \"device_id\": \"b\", \"command\": \"c\", \"captured_at\": \"d\", "
                      "\"content\": \"redacted\", \"content\": \"planted\"}");
  // The text before the second "content" key is 89 characters long and the key with its quotes
  // takes 9, so column 98 is its closing quote.
  EXPECT_EQ(store.load("twice").error().message, "corrupt capture: duplicate field `content` at line 1 column 98");
  // Only array.json and extra.json count; short.json lacks a field.
  EXPECT_EQ(store.list().size(), 2u) << "the file with a repeated key is not listed";
  EXPECT_TRUE(store.remove("extra"));
  EXPECT_FALSE(std::filesystem::exists(dir / "extra.json"));
  // No folder yet: an empty list.
  EXPECT_TRUE(CaptureStore(dir / "none").list().empty());
}

}  // namespace
}  // namespace velmora::records
