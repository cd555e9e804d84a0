// The OpenSSH client configuration: one connection per Host block that names
// a concrete host (and a copy of a jump host where a ProxyJump chain needs one
// reached another way), its values read with OpenSSH's quoting. Include lines are
// counted, never followed; Match blocks are not evaluated; a ProxyCommand is
// never run. Whatever is not imported is named in a warning.

#include <algorithm>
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
  std::vector<std::string> proxy_jump;  // the hops, first to last
  std::optional<std::string> identity_file;
  std::optional<std::uint16_t> port;
  bool proxy_command = false;
  std::vector<std::string> dropped;  // keywords as written, each once
};

// A connection and the ProxyJump chain it was read with.
struct JumpChain {
  std::size_t connection;
  std::vector<std::string> hops;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_none(std::string_view v) { return lower_ascii(v) == "none"; }

// The arguments of a value as OpenSSH splits them: at blanks outside quotes,
// "..." and '...' quoting, a backslash before a quote, a backslash or (outside
// quotes) a blank taking it literally, and an unquoted "#" that starts an
// argument ending the line.
std::vector<std::string> ssh_arguments(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] == '#') break;
    std::string arg;
    char quote = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (quote == 0 && (c == ' ' || c == '\t')) break;
      if (c == '\\' && i + 1 < s.size()) {
        const char n = s[i + 1];
        if (n == '\'' || n == '"' || n == '\\' || (quote == 0 && n == ' ')) ++i;
        arg.push_back(s[i]);
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        arg.push_back(c);
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::optional<std::string> first_argument(std::string_view value) {
  auto args = ssh_arguments(value);
  if (args.empty()) return std::nullopt;
  return std::move(args.front());
}

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string all;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) all += between;
    all += words[i];
  }
  return all;
}

// A keyword is one short word: a longer one is named by its start. Past a
// score of names the rest show as "…", so a file of junk lines neither
// fills a warning nor costs a pass over every name for each line.
constexpr std::size_t k_keyword_shown = 40;
constexpr std::size_t k_dropped_named = 20;

void note_dropped(std::vector<std::string>& dropped, std::string_view keyword) {
  if (dropped.size() > k_dropped_named) return;
  std::string shown(keyword.substr(0, k_keyword_shown));
  if (keyword.size() > k_keyword_shown) shown += "\u2026";
  for (const auto& d : dropped) {
    if (lower_ascii(d) == lower_ascii(shown)) return;
  }
  dropped.push_back(dropped.size() == k_dropped_named ? "\u2026" : std::move(shown));
}

// `other_names` gets each concrete name of the Host line after its first.
void finish_host_block(HostBlock& block, ParsedImport& out, std::vector<JumpChain>& chains,
                       std::vector<std::string>& other_names) {
  const auto concrete = collect_concrete_host_patterns(block.patterns);
  if (concrete.empty()) {
    if (block.patterns.empty()) return;
    out.warnings.push_back("skipped wildcard-only `Host " + joined(block.patterns, " ") +
                           "` (a defaults block, not a host)");
    return;
  }
  ImportedConnection c;
  c.name = std::string(concrete.front());
  c.host = block.hostname ? *block.hostname : c.name;
  c.port = block.port.value_or(k_default_ssh_port);
  c.username = block.user;
  if (!block.proxy_jump.empty()) c.jump_host = block.proxy_jump.back();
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
  if (!block.dropped.empty()) {
    out.warnings.push_back("'" + c.name + "': not imported: " + joined(block.dropped, ", "));
  }
  for (auto other = concrete.begin() + 1; other != concrete.end(); ++other) {
    other_names.push_back(std::string(*other) + " (beside " + c.name + ")");
  }
  if (block.proxy_jump.size() > 1) chains.push_back({out.connections.size(), block.proxy_jump});
  out.connections.push_back(std::move(c));
}

// A chain "a,b" reaches the host through b, and b through a, for this host
// alone: a hop whose own block reaches it another way (directly, or through
// another jump host) keeps that way, and the chain goes through a copy of it,
// "<hop>-via-<hop before>", whose jump host is the hop before it. A hop that
// is no connection of this file ends the chain there, and is named.
void link_jump_chains(const std::vector<JumpChain>& chains, ParsedImport& out) {
  const auto find = [&](std::string_view name) -> const ImportedConnection* {
    for (const auto& c : out.connections) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  for (const auto& chain : chains) {
    const std::string name = out.connections[chain.connection].name;
    const std::string written = joined(chain.hops, ",");
    std::string previous = chain.hops.front();
    std::vector<std::string> copies;
    bool whole = true;
    for (std::size_t k = 1; k < chain.hops.size(); ++k) {
      const std::string& hop = chain.hops[k];
      const ImportedConnection* own = find(hop);
      if (own == nullptr) {
        out.warnings.push_back("'" + name + "': ProxyJump " + written + " \xE2\x80\x94 `" + hop +
                               "` is no Host of this file, so the hops before it are not imported");
        whole = false;
        break;
      }
      if (own->jump_host == previous) {
        previous = hop;
        continue;
      }
      std::string copy_name = hop + "-via-" + previous;
      if (find(copy_name) == nullptr) {
        ImportedConnection copy = *own;
        copy.name = copy_name;
        copy.jump_host = previous;
        out.connections.push_back(std::move(copy));
        copies.push_back(copy_name);
      }
      previous = std::move(copy_name);
    }
    if (!whole) continue;
    out.connections[chain.connection].jump_host = previous;
    if (!copies.empty()) {
      out.warnings.push_back("'" + name + "': ProxyJump " + written + " \xE2\x80\x94 added " + joined(copies, ", ") +
                             " for this chain, so that the hosts it passes keep their own way in");
    }
  }
}

}  // namespace

ImportOutcome parse_ssh_config(std::string_view text) {
  ParsedImport out;
  std::optional<HostBlock> block;
  std::vector<JumpChain> chains;
  std::vector<std::string> other_names;  // a Host line's names after its first
  std::vector<std::string> defaults;     // keywords before the first Host line
  std::optional<std::string> match;   // the open Match block's criteria
  std::vector<std::string> match_dropped;
  std::uint64_t includes = 0;
  const auto finish_match = [&] {
    if (!match) return;
    out.warnings.push_back("skipped `Match " + *match + "` block (its conditions are not evaluated)" +
                           (match_dropped.empty() ? std::string() : ": " + joined(match_dropped, ", ")));
    match.reset();
    match_dropped.clear();
  };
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
    if (key == "host" || key == "match") {
      if (block) finish_host_block(*block, out, chains, other_names);
      block.reset();
      finish_match();
      if (key == "match") {
        match = std::string(value);
        continue;
      }
      block.emplace();
      block->patterns = ssh_arguments(value);
      continue;
    }
    if (match) {
      note_dropped(match_dropped, keyword);
      continue;
    }
    if (!block) {
      note_dropped(defaults, keyword);
      continue;
    }
    if (key == "user") {
      block->user = first_argument(value);
    } else if (key == "hostname") {
      block->hostname = first_argument(value).value_or("");
    } else if (key == "port") {
      block->port = read_port_text(first_argument(value).value_or(""));
    } else if (key == "proxyjump") {
      const auto jump = first_argument(value);
      if (jump && !equals_none(*jump)) {
        block->proxy_jump.clear();
        std::size_t from = 0;
        while (from <= jump->size()) {
          const std::size_t comma = std::min(jump->find(',', from), jump->size());
          if (comma > from) block->proxy_jump.push_back(jump->substr(from, comma - from));
          from = comma + 1;
        }
      }
    } else if (key == "identityfile") {
      if (!block->identity_file) block->identity_file = first_argument(value);
    } else if (key == "proxycommand") {
      block->proxy_command = !equals_none(value);
    } else {
      note_dropped(block->dropped, keyword);
    }
  }
  if (block) finish_host_block(*block, out, chains, other_names);
  finish_match();
  link_jump_chains(chains, out);
  if (!other_names.empty()) {
    // One line for the file, however many aliases it holds.
    const std::size_t total = other_names.size();
    if (total > k_dropped_named) {
      other_names.resize(k_dropped_named);
      other_names.push_back("\u2026 " + std::to_string(total - k_dropped_named) + " more");
    }
    out.warnings.push_back(
        "only the first name of each `Host` line is imported; add the others as devices of their "
        "own where they are other hosts: " +
        joined(other_names, ", "));
  }
  if (!defaults.empty()) {
    out.warnings.push_back("settings before the first `Host` line are not imported: " + joined(defaults, ", "));
  }
  if (includes != 0) {
    out.warnings.push_back(std::to_string(includes) +
                           " `Include` directive(s) not followed \xE2\x80\x94 only the chosen file was read");
  }
  return out;
}

}  // namespace velmora::importers
