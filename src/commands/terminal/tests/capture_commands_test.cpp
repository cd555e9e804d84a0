/*
 * Tests the capture commands through the command bridge, on real files in a temporary folder.
 * Records are saved straight through the store, so no terminal session is needed, and are then
 * listed, read, compared and deleted by command. Replies are mostly compared as exact JSON text,
 * so the order of fields counts too.
 */
#include "velmora/commands/terminal/capture_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using Reply = velmora::json::Reply;

class CaptureCommandsTest : public ::testing::Test {
 protected:
  CaptureCommandsTest() { register_capture_commands(h.registry()); }

  records::CaptureRecord save(std::string captured_at, std::string content) {
    // Braced initialisers run left to right, so the stem is built from captured_at before the
    // later element moves it away.
    records::CaptureRecord r{records::make_capture_stem("core sw/1", captured_at), "core sw/1", "show run",
                             std::move(captured_at), std::move(content)};
    EXPECT_TRUE(records::CaptureStore(folder()).save(r));
    return r;
  }
  std::filesystem::path folder() const { return dir / "Velmora" / "captures"; }

  // The order of these members matters: env needs the path of dir, and both must exist before the
  // harness and the constructor body run.
  velmora::testing::TempDir dir;
  velmora::testing::EnvGuard env{{"XDG_CONFIG_HOME", dir.path().string()}};
  bridge::testing::Harness h;
};

TEST_F(CaptureCommandsTest, ListReadDiffAndDelete) {
  EXPECT_EQ(h.call("list_captures", Json::object()), Reply::success("[]"));
  EXPECT_EQ(h.call("captures_dir_path", Json::object()), Reply::success(Json(folder().string()).dump()));
  const auto a = save("2026-03-05T14:07:09Z", "a\nb\nc\n");
  // Half a second later than the first. The list must put it first, although as text "09.5Z" sorts
  // before "09Z".
  const auto b = save("2026-03-05T14:07:09.5Z", "a\nc\nd\n");
  EXPECT_EQ(h.call("list_captures", Json::object()),
            Reply::success("[{\"id\":\"" + b.id +
                           "\",\"device_id\":\"core sw/1\",\"command\":\"show run\",\"captured_at\":"
                           "\"2026-03-05T14:07:09.5Z\"},{\"id\":\"" +
                           a.id +
                           "\",\"device_id\":\"core sw/1\",\"command\":\"show run\",\"captured_at\":"
                           "\"2026-03-05T14:07:09Z\"}]"));
  EXPECT_EQ(h.call("read_capture", {{"id", a.id}}), Reply::success("\"a\\nb\\nc\\n\""));
  // From a, b, c to a, c, d: b is deleted and d inserted, hence one added and one removed. The
  // final newline makes no extra empty line.
  EXPECT_EQ(h.call("diff_captures", {{"a", a.id}, {"b", b.id}}),
            Reply::success("{\"lines\":[{\"op\":\"equal\",\"text\":\"a\"},{\"op\":\"delete\",\"text\":\"b\"},"
                           "{\"op\":\"equal\",\"text\":\"c\"},{\"op\":\"insert\",\"text\":\"d\"}],"
                           "\"added\":1,\"removed\":1}"));
  EXPECT_EQ(h.call("diff_captures", {{"a", "../x"}, {"b", "also bad"}}), Reply::rejection("invalid capture id"));
  EXPECT_EQ(h.call("delete_capture", {{"id", "a/b"}}), Reply::rejection("invalid capture id"));
  EXPECT_EQ(h.call("delete_capture", {{"id", a.id}}), Reply::success("null"));
  // A well-formed id without a file gets a different error from a malformed one.
  const Reply gone = h.call("read_capture", {{"id", a.id}});
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.text.starts_with("capture not found: ")) << gone.text;
}

}  // namespace
}  // namespace velmora::commands
