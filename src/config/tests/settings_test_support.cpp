/*
 * Gives settings tests an independent reading of TOML and an isolated environment. tomllib_json
 * runs a Python script in a child process, collects its output through a pipe and returns it only
 * if the child exits with zero. SettingsTest clears the listed variables and points the home and
 * settings folders into its temporary folder, making its changes through one guard that undoes
 * them.
 */
#include "settings_test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The constructor unsets these names; one left out would let a value from the developer's shell
// reach the tests.
constexpr std::array k_program_variables = {
    "VELMORA_CONFIG",
    "VELMORA_INVENTORY",
    "VELMORA_KNOWN_HOSTS",
    "VELMORA_POLICIES",
    "VELMORA_USER_POLICIES",
    "VELMORA_LOG_TO_FILE",
    "VELMORA_STRICT_TLS",
    "VELMORA_FILES_ENABLED",
    "VELMORA_TERMINAL_ENABLED",
    "VELMORA_PCAP_ENABLED",
    "VELMORA_PCAP_AGENT_ACCESS",
    "VELMORA_PCAP_DIR",
    "VELMORA_LOCAL_MODELS_URL",
    "VELMORA_TURN_TOKEN_CEILING",
    "VELMORA_AGENT_CHAT_PERSIST_HISTORY",
    "VELMORA_AGENT_CHAT_HISTORY_DIR",
    "VELMORA_AGENT_CHAT_SAVE_TO_FILE",
    "VELMORA_AGENT_CHAT_SAVE_DIR",
    "XDG_DOWNLOAD_DIR",
};

// plain walks nested tables and arrays, because json.dumps raises on datetimes and writes
// infinities as bare words that are not JSON.
constexpr const char* k_tomllib_script = R"(
import datetime, json, math, sys, tomllib

def plain(v):
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, float) and not math.isfinite(v):
        return repr(v)
    return v

with open(sys.argv[1], "rb") as f:
    data = tomllib.load(f)
print(json.dumps(plain(data), ensure_ascii=False))
)";

}  // namespace

// Also absent when the pipe or python3 cannot be started, so absence alone does not prove the TOML
// invalid.
std::optional<std::string> tomllib_json(const fs::path& file) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except the copy made on its standard
  // output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = file.string();
  const char* argv[] = {"python3", "-c", k_tomllib_script, path.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  // The parent's write end must be closed before reading, or read would never report end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Waiting comes after draining the pipe, since a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

SettingsTest::SettingsTest() {
  for (const char* name : k_program_variables) set_env(name, std::nullopt);
  set_env("HOME", home().string());
  set_env("XDG_CONFIG_HOME", (tmp() / "xdg").string());
  fs::create_directories(home());
}

// The guard restores newest first, so a variable set twice gets its original
// value back.
SettingsTest::~SettingsTest() = default;

void SettingsTest::use_config(const fs::path& path) { set_env("VELMORA_CONFIG", path.string()); }

// nullopt removes the variable, which differs from setting it to an empty string.
void SettingsTest::set_env(const std::string& name, std::optional<std::string> value) {
  if (value) {
    env_.set(name, *value);
  } else {
    env_.unset(name);
  }
}

}  // namespace velmora::testing
