#pragma once

// What a benchmark needs to start `velmora --serve` as a child of its own:
// an environment that keeps the program's files under `root`, and which
// build of the program to run.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velmora::bench {

// The caller's environment without the program's own variables, the
// display or the user's folders, and the program's files under `root`.
inline std::vector<std::string> served_environment(const std::filesystem::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("VELMORA_") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("HOME=") || v.starts_with("XDG_")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("XDG_STATE_HOME=" + (root / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  env.push_back("VELMORA_CONFIG=" + (root / "config" / "Velmora" / "config.toml").string());
  env.push_back("VELMORA_INVENTORY=" + (root / "velmora.toml").string());
  env.push_back("VELMORA_KNOWN_HOSTS=" + (root / "known_hosts.toml").string());
  env.push_back("VELMORA_LOG=warn");
  return env;
}

// Another build of the program (one from before a change, say) may be
// measured against the same anchors.
inline std::string served_program(const char* built) {
  const char* other = std::getenv("VELMORA_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : built;
}

}  // namespace velmora::bench
