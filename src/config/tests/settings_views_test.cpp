/*
 * Pins the exact JSON text that the settings views and the export result encode to: key order,
 * null for unset optionals, full-width integers. Each case builds a record, passes it through one
 * shared helper and compares the whole string, so a renamed, moved or dropped key fails.
 */
#include "velmora/config/settings_views.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::config {
namespace {

// On a failed encoding this records the error and returns an empty string, so the caller's
// comparison fails too instead of reading a missing value.
template <class T>
std::string encoded(const T& value) {
  auto text = json::encode_compact(value);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

TEST(JsonSettingsViews, KeysInTheirFixedOrder) {
  EXPECT_EQ(encoded(StrictTlsSettings{true, false}), R"({"strict_tls":true,"env_override":false})");
  EXPECT_EQ(
      encoded(DeveloperSettings{true, "/var/log/v", "WARN", "info", false}),
      R"({"log_to_file":true,"log_dir":"/var/log/v","log_level":"WARN","max_level":"info","verbose_available":false})");

  // Fields left untouched here show the defaults: flags come out as false and unset optionals as
  // null, not as absent keys.
  AgentChatSettings chat;
  chat.persist_history = true;
  chat.history_dir = "rel";
  chat.history_dir_configured = "rel";
  chat.history_dir_error = "the capture folder must be an absolute path";
  chat.save_dir = "/home/u/Downloads";
  chat.save_dir_env_override = true;
  EXPECT_EQ(encoded(chat),
            R"({"persist_history":true,"history_dir":"rel","history_dir_configured":"rel",)"
            R"("history_dir_error":"the capture folder must be an absolute path","persist_history_env_override":false,)"
            R"("history_dir_env_override":false,"save_to_file":false,"save_dir":"/home/u/Downloads",)"
            R"("save_dir_configured":null,"save_dir_error":null,"save_to_file_env_override":false,)"
            R"("save_dir_env_override":true})");

  // 4294967295 is the largest 32-bit unsigned value; a signed 32-bit conversion would print -1.
  EXPECT_EQ(encoded(LocalModelsSettings{false, "http://127.0.0.1:11434", 4294967295u, "15m", true, std::nullopt, 32768}),
            R"({"enabled":false,"base_url":"http://127.0.0.1:11434","num_ctx":4294967295,"keep_alive":"15m",)"
            R"("env_override":true,"warning":null,"new_endpoint_context_length":32768})");
  EXPECT_EQ(encoded(PolicySettings{std::nullopt, false, {"arista_eos", "cisco_ios"}, {}}),
            R"({"user_dir":null,"env_override":false,"vendors":["arista_eos","cisco_ios"],"warnings":[]})");
  // 18446744073709551615 is 2^64 - 1, which a detour through double would round.
  EXPECT_EQ(encoded(ExportResult{18446744073709551615ull, "/tmp/out.csv", 12}),
            R"({"bytes_written":18446744073709551615,"path":"/tmp/out.csv","count":12})");
}

TEST(JsonSettingsViews, ExportPathThatIsNotUtf8FailsTheEncoding) {
  // The byte 0xFF occurs in no valid UTF-8 text.
  auto text = json::encode_compact(ExportResult{3, std::filesystem::path("/tmp/\xFF.csv"), 0});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velmora::config
