/*
 * Converts internal state, server prompts and a WSL distribution listing into lists of plain
 * records. The functions share no state, and each keeps the order of its input.
 */
#include "velmora/commands/summaries.hpp"

#include <algorithm>
#include <cctype>

#include "velmora/core/white_space.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::commands {

std::vector<session::SessionLogInfo> collect_session_logs(const std::map<std::string, SessionLogState::Active>& active) {
  std::vector<session::SessionLogInfo> out;
  out.reserve(active.size());
  for (const auto& [id, log] : active) out.push_back({id, log.path});
  return out;
}

std::vector<session::KbiPrompt> sanitize_kbi_prompts(const std::vector<std::pair<std::string, bool>>& prompts) {
  std::vector<session::KbiPrompt> out;
  out.reserve(prompts.size());
  for (const auto& [text, echo] : prompts) out.push_back({ssh::sanitize_server_text(text), echo});
  return out;
}

// Copies the texts unchanged, unlike sanitize_kbi_prompts above.
std::vector<session::KbiPrompt> collect_kbi_prompts(const std::vector<ssh::KbiPrompt>& prompts) {
  std::vector<session::KbiPrompt> out;
  out.reserve(prompts.size());
  for (const auto& p : prompts) out.push_back({p.text, p.echo});
  return out;
}

std::vector<localpty::ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path) {
  std::vector<localpty::ShellInfo> out;
  while (!distribution_list.empty()) {
    const auto end = distribution_list.find('\n');
    auto line = distribution_list.substr(0, end);
    // The last line may lack a newline; the rest then becomes empty, which ends the loop.
    distribution_list = end == std::string_view::npos ? std::string_view() : distribution_list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string name(core::trim_white_space(line));
    if (name.empty()) continue;
    // The lower-case copy serves the filter and the id, while name keeps its case for the label
    // and the `-d` argument. "Ubuntu Dev" gives the id "wsl-ubuntu-dev" and the label "Ubuntu Dev
    // (WSL)".
    std::string lower = name;
    // Taking unsigned char matters: tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "docker-desktop" || lower == "docker-desktop-data") continue;
    std::string id = "wsl-" + lower;
    std::replace(id.begin(), id.end(), ' ', '-');
    out.push_back({std::move(id), name + " (WSL)", wsl_path, "wsl.exe", {"-d", name}, "wsl", std::nullopt, false});
  }
  return out;
}

}  // namespace velmora::commands
