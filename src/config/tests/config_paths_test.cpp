/*
 * Tests how the program finds its folders and files, and which log settings it starts with. The
 * fixture supplies temporary home and app data folders, and the cases switch environment variables
 * and config text to see which source wins. Two families of rules show up: some path variables are
 * taken to the letter, while folder settings are trimmed and ignored when blank. Folders that get
 * created go through a check first, and a recording opener stands in for the desktop so that no
 * window opens.
 */
#include "velmora/config/data_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_support.hpp"
#include "velmora/config/config_file.hpp"
#include "velmora/config/settings.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

class ConfigPathsTest : public velmora::testing::SettingsTest {};

TEST_F(ConfigPathsTest, FilePathsFromVariablesOrTheAppDataFolder) {
  EXPECT_EQ(config_file_path(), default_config());
  EXPECT_EQ(inventory_file_path(), app_data() / "velmora.toml");
  EXPECT_EQ(app_data_subfolder("logs"), app_data() / "logs");

  // Taken exactly as set: neither trimmed nor replaced when empty.
  set_env("VELMORA_CONFIG", " /x/c.toml ");
  // For the inventory an empty variable gives an empty path, not the default under the app data
  // folder.
  set_env("VELMORA_INVENTORY", "");
  EXPECT_EQ(config_file_path(), fs::path(" /x/c.toml "));
  EXPECT_EQ(inventory_file_path(), fs::path());

  // A value that is not UTF-8 counts as unset.
  set_env("VELMORA_CONFIG", "/x/\xFF.toml");
  // The invalid byte makes the whole value unusable, so the default location applies again.
  EXPECT_EQ(config_file_path(), default_config());

  // Without XDG_CONFIG_HOME the folder is under the home folder.
  set_env("XDG_CONFIG_HOME", std::nullopt);
  set_env("VELMORA_CONFIG", std::nullopt);
  EXPECT_EQ(config_file_path(), home() / ".config" / "Velmora" / "config.toml");
}

// The policies variable keeps its blanks and may be relative, whereas the user folder is trimmed
// from both of its sources.
TEST_F(ConfigPathsTest, PolicyFolders) {
  EXPECT_EQ(resolve_policies_dir(fs::path("/opt/velmora/resources")), fs::path("/opt/velmora/resources/policies"));
  // Without a resource folder the policies of the source tree are used.
  EXPECT_EQ(resolve_policies_dir(std::nullopt), fs::path(VELMORA_SOURCE_DIR) / "policies");
  set_env("VELMORA_POLICIES", " rel ");
  EXPECT_EQ(resolve_policies_dir(fs::path("/r")), fs::path(" rel "));

  // Neither variable nor key is set yet, and there is no default folder to report.
  EXPECT_EQ(user_policies_settings(), std::nullopt);
  ASSERT_TRUE(set_user_policies_dir_config(std::optional<std::string_view>("  /srv/policies ")));
  EXPECT_EQ(read_file(default_config()), "[policy]\nuser_dir = \"/srv/policies\"\n");
  EXPECT_EQ(user_policies_settings(), fs::path("/srv/policies"));
  // A blank variable does not hide the configured folder; the next value, with real text in it,
  // does.
  set_env("VELMORA_USER_POLICIES", " \t ");
  EXPECT_EQ(user_policies_settings(), fs::path("/srv/policies"));
  set_env("VELMORA_USER_POLICIES", " /env/p ");
  EXPECT_EQ(user_policies_settings(), fs::path("/env/p"));
}

TEST_F(ConfigPathsTest, FolderCheck) {
  struct Case {
    std::string folder;
    const char* error;  // nullptr: accepted
  };
  const char* const relative = "the capture folder must be an absolute path";
  // Builds the expected message around the escaped form, so "\\t" stands for the two visible
  // characters and not for a tab.
  const auto control = [](const char* escaped) {
    return std::string("the capture folder contains a control character (") + escaped +
           "), which cannot be used in a capture command";
  };
  // The table below keeps bare pointers into these strings, so they have to stay alive and
  // unchanged while it is in use.
  const std::string tab = control("\\t"), nul = control("\\0"), lf = control("\\n"), cr = control("\\r"),
                    esc = control("\\u{1b}"), del = control("\\u{7f}"), nel = control("\\u{85}"),
                    c1_last = control("\\u{9f}");
  // The NUL row passes a length of 4, since the text would otherwise end at the NUL. The \x1b
  // literal is split because the following b would be read as another hex digit. The bytes C2 85
  // and C2 9F encode U+0085 and U+009F, so the check has to look at decoded characters and not at
  // single bytes.
  const std::vector<Case> cases = {
      {"/var/captures", nullptr},
      {"/", nullptr},
      {"/d\xC2\xA0space/\xC3\xA9t\xC3\xA9", nullptr},  // NO-BREAK SPACE is no control character
      {"captures", relative},
      {"", relative},
      {"~/captures", relative},
      {"./captures", relative},
      {"C:\\captures", relative},
      {"rel\tative", relative},  // the absolute check comes first
      {"/a\tb", tab.c_str()},
      {std::string("/a\0b", 4), nul.c_str()},
      {"/a\nb", lf.c_str()},
      {"/a\rb", cr.c_str()},
      {"/a\x1b"
       "b",
       esc.c_str()},
      {"/a\x7f", del.c_str()},
      {"/a\xC2\x85", nel.c_str()},
      {"/a\xC2\x9F\t", c1_last.c_str()},  // the first one is reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = check_folder_path(c.folder);
    if (c.error == nullptr) {
      // The streamed message is evaluated only on failure, so error() is not touched when the
      // folder was accepted.
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// No text or blank text is accepted and creates nothing. The caller's prefix goes in front of a
// failure to create the folder, but not in front of a refusal by the path check.
TEST_F(ConfigPathsTest, ChosenFolderIsCheckedThenCreated) {
  write_file(tmp() / "plain", "x");
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> error;
    std::optional<fs::path> created;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {" " + (tmp() / "a" / "b").string() + " ", std::nullopt, tmp() / "a" / "b"},
      {(tmp() / "plain" / "sub").string(), "cannot use that folder: Not a directory (os error 20)", std::nullopt},
      {"relative/x", "the capture folder must be an absolute path", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    auto r = prepare_chosen_folder(c.text, "cannot use that folder: ");
    // Turns the result into an optional message, where nullopt means success, so one comparison
    // covers both outcomes.
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error().message), c.error);
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(*c.created));
    }
  }
  // The refusal has to come before anything is created in the working folder.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(ConfigPathsTest, ChatFolders) {
  auto history = chat_history_dir();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->folder, app_data() / "chats");
  EXPECT_FALSE(history->enabled);

  // No Downloads folder yet: the snippets folder; then the Downloads folder.
  auto save = chat_save_dir();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->folder, app_data() / "snippets");
  fs::create_directories(home() / "Downloads");
  // The Downloads folder is looked for on each call, so creating it changes the answer at once.
  EXPECT_EQ(chat_save_dir()->folder, home() / "Downloads");

  // The relative history folder is refused, while the save folder from the same section is still
  // accepted: an error in one does not affect the other.
  write_file(default_config(), "[agent_chat]\npersist_history = true\nhistory_dir = \"chats\"\nsave_dir = \"/s\"\n");
  history = chat_history_dir();
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message, "the capture folder must be an absolute path");
  EXPECT_EQ(chat_save_dir()->folder, fs::path("/s"));

  set_env("VELMORA_AGENT_CHAT_HISTORY_DIR", "  /env/chats ");
  // "nope" is not a word for on, yet being set it overrides the file's true.
  set_env("VELMORA_AGENT_CHAT_PERSIST_HISTORY", "nope");
  history = chat_history_dir();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->folder, fs::path("/env/chats"));
  EXPECT_FALSE(history->enabled);
}

// Notes the folders it is asked to open and can be told to fail.
class RecordingOpener final : public FolderOpener {
 public:
  Result<void> open_folder(const fs::path& folder) override {
    // Recorded before the failure is returned, so refused calls count too.
    opened.push_back(folder);
    if (failure) return fail(*failure);
    return {};
  }
  std::vector<fs::path> opened;
  std::optional<std::string> failure;
};

TEST_F(ConfigPathsTest, OpenLogFolder) {
  RecordingOpener opener;
  ASSERT_TRUE(open_log_dir_path(opener));
  // The folder did not exist before; it is there by the end of the call, as a file manager would
  // need.
  EXPECT_EQ(opener.opened, std::vector<fs::path>{app_data() / "logs"});
  EXPECT_TRUE(fs::is_directory(app_data() / "logs"));

  // A configured folder is used as it stands, even a relative one.
  const fs::path work = tmp() / "work";
  fs::create_directories(work);
  write_file(default_config(), "[developer]\nlog_dir = \"logs-here\"\n");
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  auto r = open_log_dir_path(opener);
  // Restored before the assertions, which may leave the test early.
  fs::current_path(previous);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(opener.opened.back(), fs::path("logs-here"));
  EXPECT_TRUE(fs::is_directory(work / "logs-here"));

  opener.failure = "xdg-open exited with status 4";
  write_file(default_config(), "[developer]\nlog_dir = \"" + (tmp() / "l").string() + "\"\n");
  r = open_log_dir_path(opener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not open the log folder: xdg-open exited with status 4");

  write_file(tmp() / "plain", "x");
  write_file(default_config(), "[developer]\nlog_dir = \"" + (tmp() / "plain" / "l").string() + "\"\n");
  // The count before the call shows below that the opener is not reached when the folder cannot be
  // created; here its parent is a plain file.
  const auto calls = opener.opened.size();
  r = open_log_dir_path(opener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot open the log folder: Not a directory (os error 20)");
  EXPECT_EQ(opener.opened.size(), calls);
}

// Checks which file logging, if any, the start-up settings ask for. Levels are matched without
// regard to case or blanks around them; debug and trace are held at info, and an unknown word also
// gives info.
TEST_F(ConfigPathsTest, LogSettingsAtStart) {
  EXPECT_EQ(apply_log_settings_at_start(), std::nullopt);

  struct Case {
    const char* file;
    std::optional<std::string> variable;
    std::optional<core::LogLevel> level;  // nullopt: no file logging
    std::optional<fs::path> folder;
  };
  const std::vector<Case> cases = {
      {"", "true", core::LogLevel::info, std::nullopt},
      {"[developer]\nlog_to_file = true\nlog_level = \"debug\"\n", std::nullopt, core::LogLevel::info, std::nullopt},
      {"[developer]\nlog_to_file = true\nlog_level = \" TRACE \"\n", std::nullopt, core::LogLevel::info, std::nullopt},
      {"[developer]\nlog_to_file = true\nlog_level = \"WARN\"\n", std::nullopt, core::LogLevel::warn, std::nullopt},
      {"[developer]\nlog_to_file = true\nlog_level = \"error\"\nlog_dir = \" /var/l \"\n", std::nullopt,
       core::LogLevel::error, fs::path("/var/l")},
      {"[developer]\nlog_to_file = true\nlog_level = \"loud\"\nlog_dir = 5\n", std::nullopt, core::LogLevel::info,
       std::nullopt},
      {"[developer]\nlog_to_file = true\n", "0", std::nullopt, std::nullopt},
      {"[developer]\nlog_to_file = \"true\"\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(default_config(), c.file);
    // nullopt removes the variable, so a value from the previous case does not carry over.
    set_env("VELMORA_LOG_TO_FILE", c.variable);
    const auto settings = apply_log_settings_at_start();
    if (!c.level) {
      EXPECT_EQ(settings, std::nullopt);
      continue;
    }
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->level, *c.level);
    // A missing folder key, or one of the wrong type as in `log_dir = 5`, leads to the logs folder
    // under the app data.
    EXPECT_EQ(settings->folder, c.folder.value_or(app_data() / "logs"));
    EXPECT_EQ(settings->files_kept, 7u);
    EXPECT_FALSE(settings->show_target);
  }
}

}  // namespace
}  // namespace velmora::config
