#pragma once

// The local shells a user can open: the shells named in /etc/shells and by
// $SHELL that exist, then python3 as the REPL, each found on PATH, then the
// distributions wsl.exe lists when Linux runs inside WSL. Only absolute PATH
// entries are searched, so a planted program in the working folder is never
// picked up.
//
//   auto shells = discover_shells();                 // blocks: runs probes
//   auto bash = find_on_path("bash", getenv("PATH"));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velmora/json/fields.hpp"

namespace velmora::localpty {

struct ShellInfo {
  std::string id;
  std::string label;
  std::string path;     // where the executable was found
  std::string program;  // its file name, as the local shell service starts it
  std::vector<std::string> args;
  std::string kind;  // "shell", "repl" or "wsl"
  std::optional<std::string> version;
  bool is_default = false;

  static constexpr json::RecordInfo record{.name = "ShellInfo"};
  static constexpr auto fields() {
    return std::tuple{
        json::required("id", &ShellInfo::id),           json::required("label", &ShellInfo::label),
        json::required("path", &ShellInfo::path),       json::required("program", &ShellInfo::program),
        json::required("args", &ShellInfo::args),       json::required("kind", &ShellInfo::kind),
        json::optional("version", &ShellInfo::version), json::required("is_default", &ShellInfo::is_default)};
  }
};

// Where discovery looks; the defaults read the live system.
struct DiscoveryInputs {
  std::filesystem::path shells_file = "/etc/shells";
  std::optional<std::string> shell_env;  // $SHELL
  std::optional<std::string> path_env;   // $PATH
  bool probe_versions = true;            // off: no version is probed, versions stay empty
  bool list_wsl = true;                  // off: wsl.exe is not asked for its distributions
  static DiscoveryInputs from_environment();
};

// Never fails: what cannot be found or probed is left out or unversioned.
std::vector<ShellInfo> discover_shells(const DiscoveryInputs& inputs = DiscoveryInputs::from_environment());

// The full path of an executable regular file: `name` itself when it is an
// absolute path, else the first absolute `path_env` entry that holds it. A
// relative name with a slash is never resolved.
std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& path_env);

// The first non-empty trimmed line the program prints (standard output, else
// standard error) when run with `arg`; nothing when it cannot start, prints
// nothing, or has not ended within `deadline_ms` (then it is killed).
std::optional<std::string> probe_version(const std::string& path, const std::string& arg, int deadline_ms = 3000);

// wsl.exe writes its list in UTF-16LE: the first byte of each pair is taken
// as one character (U+0000 to U+00FF), and an odd last byte alone.
std::string decode_wsl_list(std::string_view bytes);

// One shell entry per distribution line of the WSL list, in line order:
// lines end at "\n" (a "\r" before it goes too), are trimmed, and empty lines
// and Docker Desktop's own distributions are skipped.
std::vector<ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path);

}  // namespace velmora::localpty
