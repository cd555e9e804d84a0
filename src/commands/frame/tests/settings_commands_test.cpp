/*
 * Drives the settings commands by name through a bridge harness and checks both the JSON they
 * answer and the exact bytes left in config.toml. A value can come from an environment variable,
 * from the file or from a built-in default, and the tests set up those layers by hand before
 * calling a command. Setters are checked in two ways: a successful call must leave the expected
 * text, and a refused one must leave the earlier text untouched. The last test runs setters from
 * two threads against one file to show that neither thread undoes the other's changes.
 */
#include "velmora/commands/frame/settings_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_test_support.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/config/config_file.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using velmora::testing::file_names;
using velmora::testing::read_file;
using velmora::testing::write_file;

// Records the folder it is asked to show and reports success, so the open command can be tested
// without starting a file manager.
class FakeOpener final : public config::FolderOpener {
 public:
  Result<void> open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    return {};
  }
  std::vector<fs::path> opened;
};

// Members are built before the constructor body runs, so the opener and the harness both exist
// when the commands are registered. Destruction runs in reverse: the harness goes first, while the
// fixture still holds its reference to the opener.
class SettingsCommandsTest : public velmora::testing::SettingsTest {
 protected:
  SettingsCommandsTest() { register_settings_commands(h.registry(), opener); }

  // Returns the parsed answer of a call that must succeed. A failed call yields a null Json, which
  // equals the `Json(nullptr)` many tests expect, so the EXPECT_TRUE here is what makes such a
  // failure visible. It has to be an EXPECT, because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  Json call(std::string_view name, Json args = Json::object()) {
    const Reply r = h.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // Mirror of `call` for commands that must refuse: it returns the error text, or an empty string
  // after recording a failure when the command unexpectedly succeeds.
  std::string rejection(std::string_view name, Json args = Json::object()) {
    const Reply r = h.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.text;
    return r.ok ? std::string() : r.text;
  }
  // Writes the text straight to disk without going through a setter, which is how tests plant
  // malformed TOML, wrong value types and folders that a setter would refuse.
  void config_file(std::string_view text) { write_file(default_config(), text); }

  // Shared ownership lets the test read `opened` afterwards while the registered commands use the
  // same object.
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  bridge::testing::Harness h;
};

TEST_F(SettingsCommandsTest, EnvironmentBeatsFileBeatsDefault) {
  struct Case {
    const char* command;
    const char* variable;
    // nullopt leaves the variable unset, while an empty string sets it to a blank value. Both end
    // up at the file's value, but they are separate inputs and both need a row.
    std::optional<std::string> value;
    const char* file;
    bool expected;
  };
  const char* const files_off = "[files]\nenabled = false\n";
  const char* const files_on = "[files]\nenabled = true\n";
  // The file value in a row is chosen to be the opposite of what a wrong layer would give. For
  // example, "1" over `enabled = false` must answer true, and "2" over `enabled = true` must
  // answer false, which shows that an unknown word switches the gate off instead of falling back
  // to the file.
  const std::vector<Case> cases = {
      // default, file, then the variable over the file
      {"files_enabled", "VELMORA_FILES_ENABLED", std::nullopt, "", true},
      {"files_enabled", "VELMORA_FILES_ENABLED", std::nullopt, files_off, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", "1", files_off, true},
      {"files_enabled", "VELMORA_FILES_ENABLED", "0", files_on, false},
      // switch words: trimmed, any letter case; anything else is off
      {"files_enabled", "VELMORA_FILES_ENABLED", " YES ", files_off, true},
      {"files_enabled", "VELMORA_FILES_ENABLED", "\tOn\n", files_off, true},
      {"files_enabled", "VELMORA_FILES_ENABLED", "True", files_off, true},
      {"files_enabled", "VELMORA_FILES_ENABLED", "enable", files_on, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", "y", files_on, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", "2", files_on, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", "true.", files_on, false},
      // blank variables fall through to the file
      {"files_enabled", "VELMORA_FILES_ENABLED", "", files_off, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", " \t ", files_off, false},
      {"files_enabled", "VELMORA_FILES_ENABLED", "\xE3\x80\x80", files_off, false},
      // a key of another type counts as absent
      {"terminal_enabled", "VELMORA_TERMINAL_ENABLED", std::nullopt, "[terminal]\nenabled = \"false\"\n", true},
      {"terminal_enabled", "VELMORA_TERMINAL_ENABLED", std::nullopt, "[terminal]\nenabled = false\n", false},
      {"terminal_enabled", "VELMORA_TERMINAL_ENABLED", "on", "[terminal]\nenabled = false\n", true},
      {"pcap_enabled", "VELMORA_PCAP_ENABLED", std::nullopt, "[pcap]\nenabled = false\n", false},
      {"pcap_enabled", "VELMORA_PCAP_ENABLED", "no", "", false},
      // a file that does not parse gives the defaults
      {"pcap_enabled", "VELMORA_PCAP_ENABLED", std::nullopt, "[pcap\nenabled = false\n", true},
      {"terminal_enabled", "VELMORA_TERMINAL_ENABLED", std::nullopt, "[terminal]\nenabled = fals\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.variable + "=" + c.value.value_or("<unset>") + " file: " + c.file);
    // One harness serves the whole table, so a row passes only if the command looks at the file
    // and the variable as they are at call time and keeps nothing from the row before.
    config_file(c.file);
    set_env(c.variable, c.value);
    EXPECT_EQ(call(c.command), Json(c.expected));
    // Clears the variable so that later rows, which may test a different gate, do not inherit it.
    set_env(c.variable, std::nullopt);
  }
}

// The answer is the access setting combined with the capture switch. With `enabled = false`,
// neither `agent_access = true` in the file nor "true" in the variable can turn access on; with
// capture on, the variable beats the file as it does for the other gates.
TEST_F(SettingsCommandsTest, AgentAccessCountsOnlyWhileCaptureIsOn) {
  struct Case {
    const char* file;
    std::optional<std::string> access_variable;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, true},
      {"[pcap]\nagent_access = false\n", std::nullopt, false},
      {"[pcap]\nagent_access = false\n", "yes", true},
      {"[pcap]\nenabled = false\nagent_access = true\n", std::nullopt, false},
      {"[pcap]\nenabled = false\n", "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    config_file(c.file);
    set_env("VELMORA_PCAP_AGENT_ACCESS", c.access_variable);
    EXPECT_EQ(call("pcap_agent_access_enabled"), Json(c.expected));
  }
}

TEST_F(SettingsCommandsTest, NoFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
  // Without this starting condition, the later check that reading created nothing would prove
  // nothing.
  ASSERT_FALSE(fs::exists(app_data()));
  for (const char* gate : {"terminal_enabled", "files_enabled", "pcap_enabled", "pcap_agent_access_enabled"}) {
    EXPECT_EQ(call(gate), Json(true)) << gate;
  }
  EXPECT_EQ(call("get_network_settings"), (Json{{"strict_tls", false}, {"env_override", false}}));
  EXPECT_EQ(call("pcap_configured_dir"), Json(nullptr));
  EXPECT_EQ(call("developer_settings"), (Json{{"log_to_file", false},
                                              {"log_dir", (app_data() / "logs").string()},
                                              {"log_level", "info"},
                                              {"max_level", "info"},
                                              {"verbose_available", false}}));
  // The expected `save_dir` below is the Downloads folder under the test's home, so it is created
  // before the view is read.
  fs::create_directories(home() / "Downloads");
  // `history_dir` and `save_dir` are the folders in effect, while the `_configured` fields stay
  // null as long as nothing is stored. A caller can therefore tell a default from a choice that
  // happens to name the same folder.
  EXPECT_EQ(call("get_agent_chat_settings"), (Json{{"persist_history", false},
                                                   {"history_dir", (app_data() / "chats").string()},
                                                   {"history_dir_configured", nullptr},
                                                   {"history_dir_error", nullptr},
                                                   {"persist_history_env_override", false},
                                                   {"history_dir_env_override", false},
                                                   {"save_to_file", false},
                                                   {"save_dir", (home() / "Downloads").string()},
                                                   {"save_dir_configured", nullptr},
                                                   {"save_dir_error", nullptr},
                                                   {"save_to_file_env_override", false},
                                                   {"save_dir_env_override", false}}));
  EXPECT_FALSE(fs::exists(app_data())) << "reading created something";

  EXPECT_EQ(call("set_strict_tls", {{"enabled", true}}), Json(nullptr));
  // The whole file is compared, so the first save must write the changed key alone and must not
  // spell out the defaults of the other settings.
  EXPECT_EQ(read_file(default_config()), "[network]\nstrict_tls = true\n");
  // A listing with config.toml alone also shows that saving leaves no temporary or lock file
  // beside it.
  EXPECT_EQ(file_names(app_data()), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(call("get_network_settings"), (Json{{"strict_tls", true}, {"env_override", false}}));
}

TEST_F(SettingsCommandsTest, MalformedFileReadsAsDefaultsAndBlocksEveryWriter) {
  EXPECT_EQ(call("config_file_problem"), Json(nullptr)) << "no file is no problem";
  const std::string malformed = "# mine\n[network]\nstrict_tls = true\n[pcap]\nenabled = fals\n";
  config_file(malformed);
  // `strict_tls = true` stands before the faulty line, yet the view answers false: a file that
  // fails to parse is dropped as a whole, and the part before the error is not used.
  EXPECT_EQ(call("get_network_settings"), (Json{{"strict_tls", false}, {"env_override", false}}));
  EXPECT_EQ(call("pcap_enabled"), Json(true));
  EXPECT_EQ(call("developer_settings")["log_level"], Json("info"));

  // Compared as a prefix, because the parser's own explanation may follow the caret line.
  const std::string expected =
      "existing config.toml is malformed: TOML parse error at line 5, column 11\n"
      "  |\n"
      "5 | enabled = fals\n"
      "  |           ^\n";
  // An absolute path that would be acceptable on its own, so the refusals below come from the
  // state of the file and not from the arguments.
  const std::string dir = (tmp() / "chosen").string();
  // The last row passes no folder, which is a request to remove the key. Even a removal must be
  // refused, since rewriting a file that cannot be parsed would lose what the user typed.
  const std::vector<std::pair<const char*, Json>> writers = {
      {"set_strict_tls", {{"enabled", false}}},
      {"set_developer_settings", {{"logToFile", true}, {"logDir", dir}, {"logLevel", "warn"}}},
      {"set_agent_chat_settings", {{"persistHistory", true}, {"historyDir", dir}, {"saveToFile", true}}},
      {"set_pcap_dir", {{"dir", dir}}},
      {"set_pcap_dir", Json::object()},
  };
  for (const auto& [command, args] : writers) {
    SCOPED_TRACE(command);
    const std::string text = rejection(command, args);
    EXPECT_TRUE(text.starts_with(expected)) << text;
    // Byte equality covers the comment and the broken line too: a refused writer neither repairs
    // nor reformats the file.
    EXPECT_EQ(read_file(default_config()), malformed);
    EXPECT_EQ(file_names(app_data()), std::vector<std::string>{"config.toml"});
  }
  EXPECT_TRUE(call("config_file_problem").get<std::string>().starts_with(expected));
  // Correcting the file on disk is enough to clear the problem in the same harness, so the state
  // is worked out per call and not remembered.
  config_file("[network]\nstrict_tls = true\n");
  EXPECT_EQ(call("config_file_problem"), Json(nullptr));
}

// A folder with a NUL would name another folder once the system cuts it there.
TEST_F(SettingsCommandsTest, FoldersWithANulAreRefusedAndNothingIsWritten) {
  // The explicit length 3 matters. Built from the bare literal, the string would end at the NUL
  // and be empty, and the test would pass an ordinary folder. With it, the path is `logs`, a NUL,
  // then `/x`.
  const std::string dir = (tmp() / "logs").string() + std::string("\0/x", 3);
  // Both folder arguments of the chat command get a row, so a check made on one of them alone
  // would show up here.
  const std::vector<std::pair<const char*, Json>> writers = {
      {"set_developer_settings", {{"logToFile", true}, {"logDir", dir}}},
      {"set_agent_chat_settings", {{"persistHistory", true}, {"historyDir", dir}, {"saveToFile", false}}},
      {"set_agent_chat_settings", {{"persistHistory", false}, {"saveToFile", true}, {"saveDir", dir}}},
      {"set_pcap_dir", {{"dir", dir}}},
  };
  for (const auto& [command, args] : writers) {
    SCOPED_TRACE(command);
    const std::string text = rejection(command, args);
    EXPECT_NE(text.find("expected path string without NUL characters"), std::string::npos) << text;
    // No row succeeds, so the file must still be absent after each refusal; a setter that stored
    // its switches before checking the folder would create it.
    EXPECT_FALSE(std::filesystem::exists(default_config()));
  }
}

// `env_override` tells whether the variable decides, not whether it says yes: "0" over a file with
// true gives `strict_tls` false and `env_override` true. A blank variable does not count as an
// override, and the integer 1 in the file is not a boolean, so the default applies.
TEST_F(SettingsCommandsTest, StrictTlsView) {
  struct Case {
    std::optional<std::string> variable;
    const char* file;
    Json expected;
  };
  const std::vector<Case> cases = {
      {" yes ", "", {{"strict_tls", true}, {"env_override", true}}},
      {"YES", "[network]\nstrict_tls = false\n", {{"strict_tls", true}, {"env_override", true}}},
      {"0", "[network]\nstrict_tls = true\n", {{"strict_tls", false}, {"env_override", true}}},
      {"enabled", "[network]\nstrict_tls = true\n", {{"strict_tls", false}, {"env_override", true}}},
      {"   ", "[network]\nstrict_tls = true\n", {{"strict_tls", true}, {"env_override", false}}},
      {std::nullopt, "[network]\nstrict_tls = 1\n", {{"strict_tls", false}, {"env_override", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    config_file(c.file);
    set_env("VELMORA_STRICT_TLS", c.variable);
    EXPECT_EQ(call("get_network_settings"), c.expected);
  }
}

TEST_F(SettingsCommandsTest, DeveloperSettings) {
  const std::string logs = (tmp() / "my logs").string();
  // The folder is trimmed before use, and the level is kept in the case it was typed: "WARN" comes
  // back as "WARN" in the view below.
  EXPECT_EQ(call("set_developer_settings", {{"logToFile", true}, {"logDir", " " + logs + " "}, {"logLevel", "WARN"}}),
            Json(nullptr));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(call("developer_settings"), (Json{{"log_to_file", true},
                                              {"log_dir", logs},
                                              {"log_level", "WARN"},
                                              {"max_level", "info"},
                                              {"verbose_available", false}}));

  // A refused folder stores none of the three keys.
  const std::string before = read_file(default_config());
  // The absolute-path check uses one wording for the different folder settings, so a log folder is
  // also reported as "the capture folder".
  EXPECT_EQ(rejection("set_developer_settings", {{"logToFile", false}, {"logDir", "logs"}, {"logLevel", "error"}}),
            "the capture folder must be an absolute path");
  // A regular file used as a parent folder gives a path that passes the absolute-path check and
  // fails only when the folder is to be made, which exercises the system-error branch.
  write_file(tmp() / "plain", "x");
  EXPECT_EQ(rejection("set_developer_settings",
                      {{"logToFile", false}, {"logDir", (tmp() / "plain" / "l").string()}, {"logLevel", "error"}}),
            "cannot use that folder for logs: Not a directory (os error 20)");
  EXPECT_EQ(read_file(default_config()), before);

  // Absent texts remove their keys; the view then shows the defaults.
  EXPECT_EQ(call("set_developer_settings", {{"logToFile", true}, {"logLevel", "  "}}), Json(nullptr));
  // The earlier log folder and level are gone although the call did not mention the folder at all.
  // The setter replaces its group of keys as a whole, so a caller must send the values it wants to
  // keep.
  EXPECT_EQ(read_file(default_config()), "[developer]\nlog_to_file = true\n");
  auto view = call("developer_settings");
  EXPECT_EQ(view["log_dir"], Json((app_data() / "logs").string()));
  EXPECT_EQ(view["log_level"], Json("info"));

  // The file still says true here, so the false answer can come only from the variable.
  set_env("VELMORA_LOG_TO_FILE", "0");
  EXPECT_EQ(call("developer_settings")["log_to_file"], Json(false));
}

TEST_F(SettingsCommandsTest, AgentChatSettings) {
  const std::string history = (tmp() / "history").string();
  const std::string save = (tmp() / "save").string();
  EXPECT_EQ(call("set_agent_chat_settings",
                 {{"persistHistory", true}, {"historyDir", history}, {"saveToFile", true}, {"saveDir", save}}),
            Json(nullptr));
  EXPECT_TRUE(fs::is_directory(history));
  EXPECT_TRUE(fs::is_directory(save));
  auto view = call("get_agent_chat_settings");
  EXPECT_EQ(view["persist_history"], Json(true));
  EXPECT_EQ(view["history_dir"], Json(history));
  EXPECT_EQ(view["history_dir_configured"], Json(history));
  EXPECT_EQ(view["save_to_file"], Json(true));
  EXPECT_EQ(view["save_dir"], Json(save));

  // A valid history folder and an invalid save folder: nothing is stored.
  const std::string before = read_file(default_config());
  // The history folder is valid and the save folder is not, so this catches a setter that stores
  // the first folder before it has checked the second.
  const std::string other = (tmp() / "other").string();
  EXPECT_EQ(rejection("set_agent_chat_settings",
                      {{"persistHistory", false}, {"historyDir", other}, {"saveToFile", false}, {"saveDir", "rel"}}),
            "the capture folder must be an absolute path");
  EXPECT_EQ(read_file(default_config()), before);

  // Absent and blank folders remove both keys and keep both switches.
  EXPECT_EQ(call("set_agent_chat_settings", {{"persistHistory", false}, {"saveToFile", true}, {"saveDir", " "}}),
            Json(nullptr));
  EXPECT_EQ(read_file(default_config()), "[agent_chat]\npersist_history = false\nsave_to_file = true\n");

  // A relative folder written by hand shows with its error; variables override.
  config_file("[agent_chat]\nhistory_dir = \" chats \"\nsave_dir = \"/file/save\"\n");
  // The variable's value is trimmed as well. It takes over `save_dir`, while `save_dir_configured`
  // goes on showing the file's "/file/save", so both layers stay visible.
  set_env("VELMORA_AGENT_CHAT_SAVE_DIR", " /env/save ");
  set_env("VELMORA_AGENT_CHAT_PERSIST_HISTORY", "on");
  view = call("get_agent_chat_settings");
  EXPECT_EQ(view, (Json{{"persist_history", true},
                        {"history_dir", "chats"},
                        {"history_dir_configured", "chats"},
                        {"history_dir_error", "the capture folder must be an absolute path"},
                        {"persist_history_env_override", true},
                        {"history_dir_env_override", false},
                        {"save_to_file", false},
                        {"save_dir", "/env/save"},
                        {"save_dir_configured", "/file/save"},
                        {"save_dir_error", nullptr},
                        {"save_to_file_env_override", false},
                        {"save_dir_env_override", true}}));
}

// A folder setting never sends the program's files into the root, a folder
// of the system or one of the program's own folders; its own default passes.
TEST_F(SettingsCommandsTest, FolderSettingsRefuseTheSystemsAndTheProgramsFolders) {
  // The commands take the folder under different argument names, so these builders let one table
  // feed the same kind of path to any of them along with the switches the command needs.
  const auto log_args = [](const std::string& dir) { return Json{{"logToFile", true}, {"logDir", dir}}; };
  const auto history_args = [](const std::string& dir) {
    return Json{{"persistHistory", true}, {"historyDir", dir}, {"saveToFile", false}};
  };
  const auto save_args = [](const std::string& dir) {
    return Json{{"persistHistory", false}, {"saveToFile", true}, {"saveDir", dir}};
  };
  const auto pcap_args = [](const std::string& dir) { return Json{{"dir", dir}}; };
  struct Case {
    const char* command;
    std::function<Json(const std::string&)> args;
    std::string dir;
    std::string refusal;  // what the refusal names; empty: accepted
  };
  const std::string app = app_data().string();
  // Links inside the temporary folder look harmless as text and lead into system folders, so they
  // can be refused only by resolving them.
  fs::create_directory_symlink("/sbin", tmp() / "to-sbin");
  fs::create_directory_symlink("/etc", tmp() / "to-etc");
  // Both readings of a path count. Where /sbin is a link to /usr/sbin, the system resolves
  // `/sbin/../etc/velmora` to /usr/etc/velmora, while the text reads /etc/velmora, and the row
  // expects /etc to be named. The program's own folders depend on the setting: `logs` is accepted
  // as the log folder, but `logs/old` is refused for chat history.
  const std::vector<Case> cases = {
      {"set_developer_settings", log_args, "/", "it is a folder of the system"},
      {"set_developer_settings", log_args, "/etc/", "it is a folder of the system"},
      {"set_agent_chat_settings", history_args, "/etc/velmora", "inside a folder of the system (/etc)"},
      {"set_agent_chat_settings", save_args, "/proc/self", "inside a folder of the system (/proc)"},
      {"set_pcap_dir", pcap_args, "/usr", "it is a folder of the system"},
      // Dots and links: the folder as it resolves, and as written.
      {"set_developer_settings", log_args, "/bin/../sbin", "it is a folder of the system"},
      {"set_pcap_dir", pcap_args, "/tmp/../sbin/", "it is a folder of the system"},
      {"set_agent_chat_settings", history_args, "/sbin/../etc/velmora", "inside a folder of the system (/etc)"},
      {"set_agent_chat_settings", save_args, (tmp() / "to-sbin").string(), "it is a folder of the system"},
      {"set_pcap_dir", pcap_args, (tmp() / "to-etc" / "caps").string(), "inside a folder of the system (/etc)"},
      {"set_pcap_dir", pcap_args, app, "inside the program's own settings folder"},
      {"set_developer_settings", log_args, app + "/chats", "inside the program's own chat history folder"},
      {"set_agent_chat_settings", history_args, app + "/logs/old", "inside the program's own log folder"},
      {"set_agent_chat_settings", save_args, app + "/captures", "inside the program's own capture folder"},
      {"set_developer_settings", log_args, app + "/logs", ""},
      {"set_agent_chat_settings", history_args, app + "/chats", ""},
      {"set_agent_chat_settings", save_args, app + "/snippets", ""},
      {"set_pcap_dir", pcap_args, (tmp() / "caps").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.dir);
    // Taken anew for each row because accepted rows rewrite the file. A missing file counts as
    // empty text, so rows refused before the first save can be compared in the same way.
    const std::string before = fs::exists(default_config()) ? read_file(default_config()) : "";
    const Reply r = h.call(c.command, c.args(c.dir));
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok) << r.text;
      continue;
    }
    ASSERT_FALSE(r.ok);
    // The refusal quotes the folder as the caller gave it, not as it resolved: for "/etc/" the
    // trailing slash is expected in the message.
    EXPECT_NE(r.text.find("cannot use " + c.dir + " as the "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
    EXPECT_EQ(fs::exists(default_config()) ? read_file(default_config()) : "", before);
  }
}

TEST_F(SettingsCommandsTest, CaptureFolder) {
  EXPECT_EQ(call("pcap_configured_dir"), Json(nullptr));

  // Two missing levels, so the setter has to create the parent folder as well.
  const fs::path caps = tmp() / "new" / "caps";
  EXPECT_EQ(call("set_pcap_dir", {{"dir", "  " + caps.string() + "\t"}}), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(caps));
  EXPECT_EQ(call("pcap_configured_dir"), Json(caps.string()));

  const std::string before = read_file(default_config());
  EXPECT_EQ(rejection("set_pcap_dir", {{"dir", "captures"}}), "the capture folder must be an absolute path");
  // The literal holds a tab between "/caps" and "here". Tabs at the ends are trimmed, as in the
  // call above, but one inside the path is refused, and the message shows it as a visible `\t`.
  EXPECT_EQ(rejection("set_pcap_dir", {{"dir", "/caps\there"}}),
            "the capture folder contains a control character (\\t), which cannot be used in a capture command");
  write_file(tmp() / "plain", "x");
  EXPECT_EQ(rejection("set_pcap_dir", {{"dir", (tmp() / "plain" / "c").string()}}),
            "cannot use that folder for captures: Not a directory (os error 20)");
  EXPECT_EQ(read_file(default_config()), before);
  EXPECT_FALSE(fs::exists("/caps\there"));

  set_env("VELMORA_PCAP_DIR", " /env/caps ");
  EXPECT_EQ(call("pcap_configured_dir"), Json("/env/caps"));
  // A null folder removes the key but leaves the empty `[pcap]` table behind. The variable still
  // answers afterwards, and the removal shows only once it is unset.
  EXPECT_EQ(call("set_pcap_dir", {{"dir", nullptr}}), Json(nullptr));
  EXPECT_EQ(read_file(default_config()), "[pcap]\n");
  EXPECT_EQ(call("pcap_configured_dir"), Json("/env/caps"));
  set_env("VELMORA_PCAP_DIR", std::nullopt);
  EXPECT_EQ(call("pcap_configured_dir"), Json(nullptr));
  // The key is already gone, so this also checks that removing an absent folder succeeds.
  EXPECT_EQ(call("set_pcap_dir", {{"dir", "   "}}), Json(nullptr));
}

TEST_F(SettingsCommandsTest, OpenLogDirShowsTheFolder) {
  // No folder is configured and none exists yet, so the command must fall back to the default and
  // create it as well as hand it to the opener.
  EXPECT_EQ(call("open_log_dir"), Json(nullptr));
  EXPECT_EQ(opener->opened, std::vector<fs::path>{app_data() / "logs"});
  EXPECT_TRUE(fs::is_directory(app_data() / "logs"));
}

// A setter changes some keys of a file that holds the others' keys too. If two setters read the
// same old text, the later write would bring back the other's previous values; the final checks
// look for such a loss.
TEST_F(SettingsCommandsTest, OverlappingMultiKeySettersKeepEveryChange) {
  constexpr int k_calls = 100;
  // Two bridges on two threads: one stores the developer settings and the
  // strict-TLS switch, the other the agent chat settings and the capture
  // folder, each call with values of its own.
  const auto developer = [&](bridge::testing::Harness& bridge) {
    register_settings_commands(bridge.registry(), opener);
    for (int i = 0; i < k_calls; ++i) {
      const Reply r = i % 2 == 0 ? bridge.call("set_developer_settings",
                                               {{"logToFile", true}, {"logLevel", "level-" + std::to_string(i)}})
                                 : bridge.call("set_strict_tls", {{"enabled", i % 4 == 1}});
      // A failed ASSERT returns from this lambda only, which ends this thread's loop; the other
      // thread and the checks after the joins still run.
      ASSERT_TRUE(r.ok) << r.text;
    }
  };
  // Captured by reference in the lambda below, so it must outlive the thread; both threads are
  // joined before the test body ends.
  const std::string pcap_base = (tmp() / "caps").string();
  const auto chat = [&](bridge::testing::Harness& bridge) {
    register_settings_commands(bridge.registry(), opener);
    for (int i = 0; i < k_calls; ++i) {
      const Reply r = i % 2 == 0 ? bridge.call("set_agent_chat_settings", {{"persistHistory", true},
                                                                           {"saveToFile", i % 4 == 0},
                                                                           {"saveDir", "/s/" + std::to_string(i)}})
                                 : bridge.call("set_pcap_dir", {{"dir", pcap_base + "/" + std::to_string(i)}});
      ASSERT_TRUE(r.ok) << r.text;
    }
  };
  // The harnesses are built on the test thread; each then runs on its own.
  bridge::testing::Harness a;
  bridge::testing::Harness b;
  // std::thread copies its arguments, and the lambda takes a harness by reference, so std::ref is
  // needed to pass the object itself.
  std::thread ta(developer, std::ref(a));
  std::thread tb(chat, std::ref(b));
  ta.join();
  tb.join();

  // Read through the config loader, so the checks see what is on disk and not what a command would
  // answer after applying variables or defaults.
  const auto root = config::load_config(default_config());
  EXPECT_EQ(config::config_bool(root, "developer", "log_to_file"), true);
  // The last even call is 98. A write from the other thread based on text read before that call
  // would put "level-96" or an older value back.
  EXPECT_EQ(config::config_string(root, "developer", "log_level"), "level-98");
  EXPECT_EQ(config::config_bool(root, "network", "strict_tls"), false);  // i = 99
  EXPECT_EQ(config::config_bool(root, "agent_chat", "persist_history"), true);
  EXPECT_EQ(config::config_bool(root, "agent_chat", "save_to_file"), false);  // i = 98
  EXPECT_EQ(config::config_string(root, "agent_chat", "save_dir"), "/s/98");
  EXPECT_EQ(config::config_string(root, "pcap", "dir"), pcap_base + "/99");
  EXPECT_EQ(file_names(app_data()), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace velmora::commands
