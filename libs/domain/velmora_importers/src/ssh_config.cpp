// The OpenSSH client configuration: one connection per Host block that names
// a concrete host. Include lines are counted, never followed; Match lines
// and every other keyword are skipped; a ProxyCommand is never run.

#include <optional>
#include <string>
#include <vector>

#include "text_scan.hpp"
#include "velmora/importers/import.hpp"

namespace velmora::importers {
namespace {

struct HostBlock {
  std::vector<std::string> patterns;
  std::optional<std::string> hostname;
  std::optional<std::string> user;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> identity_file;
  std::optional<std::uint16_t> port;
  bool proxy_command = false;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_none(std::string_view v) { return lower_ascii(v) == "none"; }

void finish_host_block(HostBlock& block, ParsedImport& out) {
  const auto concrete = collect_concrete_host_patterns(block.patterns);
  if (concrete.empty()) {
    if (block.patterns.empty()) return;
    std::string all;
    for (std::size_t i = 0; i < block.patterns.size(); ++i) {
      if (i != 0) all += ' ';
      all += block.patterns[i];
    }
    out.warnings.push_back("skipped wildcard-only `Host " + all + "` (a defaults block, not a host)");
    return;
  }
  ImportedConnection c;
  c.name = std::string(concrete.front());
  c.host = block.hostname ? *block.hostname : c.name;
  c.port = block.port.value_or(k_default_ssh_port);
  c.username = block.user;
  c.jump_host = block.proxy_jump;
  if (block.identity_file) c.identity_file = expand_home(*block.identity_file);
  c.auth_kind = c.identity_file ? ImportAuthKind::public_key_file : ImportAuthKind::agent;
  if (c.host.empty()) {
    out.warnings.push_back("skipped '" + c.name + "': no host");
    return;
  }
  if (block.proxy_command) {
    out.warnings.push_back("'" + c.name +
                           "' reaches its host through a ProxyCommand, which is not imported and never run; set "
                           "its jump host by hand if it needs one");
  }
  out.connections.push_back(std::move(c));
}

}  // namespace

ImportOutcome parse_ssh_config(std::string_view text) {
  ParsedImport out;
  std::optional<HostBlock> block;
  std::uint64_t includes = 0;
  for (std::string_view raw : detail::split_lines(text)) {
    const std::string_view line = detail::trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string_view keyword;
    std::string_view value;
    const std::size_t eq = line.find('=');
    const std::size_t ws = detail::find_white_space(line);
    if (eq != std::string_view::npos && (ws == std::string_view::npos || ws > eq)) {
      keyword = line.substr(0, eq);
      value = detail::trim(line.substr(eq + 1));
    } else if (ws != std::string_view::npos) {
      keyword = line.substr(0, ws);
      value = detail::trim(line.substr(ws));
      // "HostName = x" means what "HostName=x" means, as in OpenSSH.
      if (!value.empty() && value[0] == '=') value = detail::trim(value.substr(1));
    } else {
      keyword = line;
    }
    const std::string key = lower_ascii(keyword);
    if (key == "include") {
      ++includes;
      continue;
    }
    if (key == "host") {
      if (block) finish_host_block(*block, out);
      block.emplace();
      for (std::string_view p : detail::split_white_space(value)) block->patterns.emplace_back(p);
      continue;
    }
    if (!block) continue;
    if (key == "user") {
      block->user = std::string(value);
    } else if (key == "hostname") {
      block->hostname = std::string(value);
    } else if (key == "port") {
      block->port = read_port_text(value);
    } else if (key == "proxyjump") {
      if (!equals_none(value)) block->proxy_jump = std::string(value);
    } else if (key == "identityfile") {
      if (!block->identity_file) block->identity_file = std::string(value);
    } else if (key == "proxycommand") {
      block->proxy_command = !equals_none(value);
    }
  }
  if (block) finish_host_block(*block, out);
  if (includes != 0) {
    out.warnings.push_back(std::to_string(includes) +
                           " `Include` directive(s) not followed \xE2\x80\x94 only the chosen file was read");
  }
  return out;
}

}  // namespace velmora::importers
