/*
 * Walks a newline-separated list of distribution names and builds one shell entry for each usable
 * line, in list order. Names are not checked for duplicates.
 */
#include "velmora/commands/wsl_shells.hpp"

#include <algorithm>
#include <cctype>

#include "velmora/core/white_space.hpp"

namespace velmora::commands {

std::vector<localpty::ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path) {
  std::vector<localpty::ShellInfo> out;
  while (!distribution_list.empty()) {
    const auto end = distribution_list.find('\n');
    auto line = distribution_list.substr(0, end);
    // The last line may lack a newline; emptying the view then ends the loop.
    distribution_list = end == std::string_view::npos ? std::string_view() : distribution_list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string name(core::trim_white_space(line));
    if (name.empty()) continue;
    std::string lower = name;
    // The unsigned char parameter matters, since tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "docker-desktop" || lower == "docker-desktop-data") continue;
    std::string id = "wsl-" + lower;
    std::replace(id.begin(), id.end(), ' ', '-');
    // The arguments keep the name's own spelling; only the id is lowered and has its spaces
    // replaced, as "Debian GNU" gives "wsl-debian-gnu".
    out.push_back({std::move(id), name + " (WSL)", wsl_path, "wsl.exe", {"-d", name}, "wsl", std::nullopt, false});
  }
  return out;
}

}  // namespace velmora::commands
