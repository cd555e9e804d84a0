#include "velmora/inventory/loader.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "device_checks.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/inventory/toml_entries.hpp"
#include "velmora/toml/parser.hpp"

namespace velmora::inventory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_newer_version_hint =
    "\n\nThis usually means the config was saved by a newer version of Velmora than the one you are running. "
    "Upgrade Velmora to the latest version to open it.";

struct KeyPattern {
  std::string_view key;
  std::string_view label;
};

// In the order they are tried on each line; the PEM header comes last.
constexpr std::array<KeyPattern, 6> k_key_patterns = {{
    {"password", "password = \"...\""},
    {"passphrase", "passphrase = \"...\""},
    {"private_key", "private_key = \"...\""},
    {"api_key", "api_key = \"...\""},
    {"token", "token = \"...\""},
    {"secret", "secret = \"...\""},
}};
constexpr std::string_view k_pem_label = "PEM private key block";

constexpr std::array<std::string_view, 6> k_secret_key_names = {"token",    "secret",     "api_key",
                                                                "password", "passphrase", "private_key"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view text, std::size_t at, std::string_view key) {
  if (at + key.size() > text.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (lower(text[at + i]) != key[i]) return false;
  }
  return true;
}

// The key at `at`, at the line's start or after '#', '{' or ',' (blanks
// allowed around it), assigned a value that opens with a quote.
bool assigns_quoted_at(std::string_view line, std::size_t at, std::string_view key) {
  if (!equals_ignore_case(line, at, key)) return false;
  std::size_t b = at;
  while (b > 0 && is_space(line[b - 1])) --b;
  if (b != 0 && line[b - 1] != '#' && line[b - 1] != '{' && line[b - 1] != ',') return false;
  std::size_t p = at + key.size();
  while (p < line.size() && is_space(line[p])) ++p;
  if (p >= line.size() || line[p] != '=') return false;
  ++p;
  while (p < line.size() && is_space(line[p])) ++p;
  return p < line.size() && (line[p] == '"' || line[p] == '\'');
}

// The first pattern, in pattern order, whose key the line assigns a quoted
// value anywhere. One pass over the line: only the keys' first letters can
// start a match.
const KeyPattern* quoted_key_in(std::string_view line) {
  std::size_t best = k_key_patterns.size();
  for (std::size_t at = 0; at < line.size() && best != 0; ++at) {
    const char c = lower(line[at]);
    if (c != 'p' && c != 'a' && c != 't' && c != 's') continue;
    for (std::size_t i = 0; i < best; ++i) {
      if (k_key_patterns[i].key.front() == c && assigns_quoted_at(line, at, k_key_patterns[i].key)) {
        best = i;
        break;
      }
    }
  }
  return best < k_key_patterns.size() ? &k_key_patterns[best] : nullptr;
}

bool is_pem_class(char c) { return (c >= 'A' && c <= 'Z') || c == ' '; }

// "-----BEGIN ", capitals or blanks, then "PRIVATE KEY-----". None at all is
// allowed too, so that a bare PKCS#8 "BEGIN PRIVATE KEY" block is caught.
bool line_has_pem_header(std::string_view line) {
  constexpr std::string_view begin = "-----BEGIN ";
  constexpr std::string_view end = "PRIVATE KEY-----";
  for (std::size_t at = line.find(begin); at != std::string_view::npos; at = line.find(begin, at + 1)) {
    const std::size_t s = at + begin.size();
    std::size_t e = s;
    while (e < line.size() && is_pem_class(line[e])) ++e;
    for (std::size_t q = s; q <= e && q < line.size(); ++q) {
      if (line.substr(q, end.size()) == end) return true;
    }
  }
  return false;
}

// Calls fn(line, number) for each line (split at '\n', a '\r' before it
// dropped, a last line without '\n' only when not empty) until fn is true.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  std::uint64_t number = 1;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : nl - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line, number)) return;
    if (last) return;
    start = nl + 1;
    ++number;
  }
}

// ^\s*id\s*=\s*['"]([^'"]+)['"]
std::optional<std::string_view> id_line_capture(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && is_space(line[p])) ++p;
  if (line.substr(p, 2) != "id") return std::nullopt;
  p += 2;
  while (p < line.size() && is_space(line[p])) ++p;
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  ++p;
  while (p < line.size() && is_space(line[p])) ++p;
  if (p >= line.size() || (line[p] != '"' && line[p] != '\'')) return std::nullopt;
  const std::size_t s = ++p;
  while (p < line.size() && line[p] != '"' && line[p] != '\'') ++p;
  if (p == s || p >= line.size()) return std::nullopt;
  return line.substr(s, p - s);
}

std::pair<std::uint64_t, std::uint64_t> duplicate_id_lines(std::string_view text, std::string_view id) {
  std::uint64_t first = 0;
  std::uint64_t again = 0;
  for_each_line(text, [&](std::string_view line, std::uint64_t number) {
    auto cap = id_line_capture(line);
    if (!cap || *cap != id) return false;
    if (first == 0) {
      first = number;
      return false;
    }
    again = number;
    return true;
  });
  return {first, again};
}

bool is_secret_key_name(std::string_view key) {
  std::string low(key);
  for (char& c : low) c = lower(c);
  for (std::string_view name : k_secret_key_names) {
    if (low == name) return true;
  }
  return false;
}

// Walks the parsed tree itself: building a generic copy of a large
// inventory only to look at its key names costs more than the walk.
std::optional<std::string> find_secret_key(const toml::Value& v) {
  if (v.is_table()) {
    for (const toml::TableEntry& entry : v.entries()) {
      if (entry.value.is_string() && is_secret_key_name(entry.key)) return entry.key;
      if (auto hit = find_secret_key(entry.value)) return hit;
    }
  } else if (v.is_array()) {
    for (const toml::Value& item : v.items()) {
      if (auto hit = find_secret_key(item)) return hit;
    }
  }
  return std::nullopt;
}

bool blank_after_trim(const std::optional<std::string>& s) {
  if (!s) return true;
  for (char c : *s) {
    if (!is_space(c)) return false;
  }
  return true;
}

InventoryResult<void> check_devices(const InventoryFile& file, std::string_view text) {
  for (const Device& d : file.device) {
    if (auto r = detail::check_device_fields(d); !r) return r;
  }
  for (const Device& d : file.device) {
    if (!file.auth.contains(d.auth)) return std::unexpected(unknown_auth_profile_error(d.id, d.auth));
  }
  std::unordered_map<std::string_view, const Device*> by_id;
  by_id.reserve(file.device.size());
  for (const Device& d : file.device) {
    if (!by_id.emplace(d.id, &d).second) {
      auto [first, again] = duplicate_id_lines(text, d.id);
      return std::unexpected(duplicate_id_error(d.id, first, again));
    }
  }
  const auto jump_of = [&](std::string_view id) -> const std::optional<std::string>* {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &it->second->jump_via;
  };
  for (const Device& d : file.device) {
    if (!d.jump_via) continue;
    if (auto r = detail::check_jump_chain(d.id, *d.jump_via, jump_of); !r) return r;
  }
  return {};
}

InventoryResult<void> check_api_sessions(const InventoryFile& file) {
  for (const ApiSession& s : file.api_session) {
    if (s.id.empty()) {
      return std::unexpected(invalid_api_session_error("api session with name '" + s.name + "' has an empty id"));
    }
    if (s.kind == ApiEndpointKind::network_local && blank_after_trim(s.host)) {
      return std::unexpected(invalid_api_session_error("api session '" + s.id +
                                                       "' (network_local) needs a non-empty host"));
    }
    if (s.kind == ApiEndpointKind::connector_proxy && blank_after_trim(s.console_id)) {
      return std::unexpected(invalid_api_session_error("api session '" + s.id +
                                                       "' (connector_proxy) needs a non-empty console_id"));
    }
    if (!std::holds_alternative<auth_scheme::None>(s.auth.value) && !s.secret) {
      return std::unexpected(invalid_api_session_error("api session '" + s.id +
                                                       "' auth scheme needs a secret, but none is set"));
    }
    if (s.kind == ApiEndpointKind::generic && blank_after_trim(s.base_url)) {
      return std::unexpected(invalid_api_session_error("api session '" + s.id + "' is generic but has no base_url"));
    }
    if (s.secret && (std::holds_alternative<secret_ref::SshAgent>(s.secret->value) ||
                     std::holds_alternative<secret_ref::SshKey>(s.secret->value))) {
      return std::unexpected(invalid_api_session_error(
          "api session '" + s.id +
          "' uses a sign-only key backend (ssh_agent/ssh_key); an API key needs a value backend (keyring, op, env, "
          "or encrypted_file)"));
    }
  }
  std::unordered_set<std::string_view> seen;
  for (const ApiSession& s : file.api_session) {
    if (!seen.insert(s.id).second) return std::unexpected(duplicate_api_session_id_error(s.id));
  }
  return {};
}

std::string system_cause(const std::error_code& ec) { return ec.message(); }

}  // namespace

InventoryResult<void> detail::check_device_fields(const Device& d) {
  if (d.id.empty()) return std::unexpected(invalid_device_error("device with host '" + d.host + "' has an empty id"));
  if (d.host.empty()) return std::unexpected(invalid_device_error("device '" + d.id + "' has an empty host"));
  if (d.port == 0) return std::unexpected(invalid_device_error("device '" + d.id + "' has port 0 (must be 1-65535)"));
  return {};
}

std::optional<SecretLineHit> find_secret_line(std::string_view text) {
  std::optional<SecretLineHit> hit;
  for_each_line(text, [&](std::string_view line, std::uint64_t number) {
    if (const KeyPattern* p = quoted_key_in(line)) {
      hit = SecretLineHit{number, p->label};
      return true;
    }
    if (line_has_pem_header(line)) {
      hit = SecretLineHit{number, k_pem_label};
      return true;
    }
    return false;
  });
  return hit;
}

InventoryResult<void> scan_secret_lines(std::string_view text, std::string_view name) {
  if (auto hit = find_secret_line(text)) {
    return std::unexpected(inline_secret_error(std::string(name), hit->line, std::string(hit->label)));
  }
  return {};
}

InventoryResult<void> scan_secret_keys(const toml::Value& root, std::string_view name) {
  if (auto key = find_secret_key(root)) {
    return std::unexpected(inline_secret_error(std::string(name), 0, *key + " = \"...\""));
  }
  return {};
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (static_cast<unsigned char>(bytes[p]) < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 2;
    for (; len <= 4 && p + len <= bytes.size(); ++len) {
      if (core::is_valid_utf8(bytes.substr(p, len))) break;
    }
    if (len > 4 || p + len > bytes.size()) return p;
    p += len;
  }
  return p;
}

InventoryError invalid_utf8_error(std::string_view path, std::size_t offset) {
  return parse_error(std::string(path), 0, "file is not valid UTF-8 (at byte " + std::to_string(offset) + ")");
}

namespace {

// The checks after the line scan, on `root` parsed from `text`, or on the
// reading's error.
InventoryResult<InventoryFile> validate_reading(std::string_view text, std::string_view name, const toml::Value* root,
                                                TomlResult<InventoryFile> file) {
  if (root != nullptr) {
    if (auto r = scan_secret_keys(*root, name); !r) return std::unexpected(std::move(r.error()));
  }
  if (!file) {
    const TomlReadError& e = file.error();
    std::uint64_t line = 0;
    if (e.range) {
      const std::size_t end = std::min(e.range->start, text.size());
      line = 1;
      for (std::size_t i = 0; i < end; ++i) line += text[i] == '\n' ? 1 : 0;
    }
    std::string message = e.message;
    if (message.find("unknown field") != std::string::npos) message += k_newer_version_hint;
    return std::unexpected(parse_error(std::string(name), line, std::move(message)));
  }
  if (auto r = check_devices(*file, text); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_api_sessions(*file); !r) return std::unexpected(std::move(r.error()));
  return std::move(*file);
}

}  // namespace

InventoryResult<InventoryFile> validate_inventory_document(std::string_view text, std::string_view name) {
  if (auto r = scan_secret_lines(text, name); !r) return std::unexpected(std::move(r.error()));
  auto root = toml::parse(text);
  if (!root) return validate_reading(text, name, nullptr, read_inventory_text(text));
  return validate_reading(text, name, &*root, read_inventory_root(*root));
}

InventoryResult<void> parse_inventory_text(const toml::Document& doc) {
  // Saving a larger file would make the next start refuse the whole inventory.
  const std::string& text = doc.render();
  if (text.size() > k_inventory_size_limit) return std::unexpected(file_too_large_error(text.size()));
  if (auto r = scan_secret_lines(text, k_edited_document_name); !r) return r;
  // The document holds its text parsed already, by the same parser.
  auto r = validate_reading(text, k_edited_document_name, &doc.root(), read_inventory_root(doc.root()));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

InventoryResult<InventoryFile> load_inventory(const fs::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(not_found_error(shown));
    }
    return std::unexpected(io_error(shown, system_cause(ec)));
  }
  if (fs::is_symlink(st)) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(io_error(shown, system_cause(ec)));
    const fs::path parent = path.parent_path();
    fs::path joined = target.is_relative() && !parent.empty() ? parent / target : target;
    if (target.is_relative() && parent.empty()) joined = target;
    fs::path resolved = fs::canonical(joined, ec);
    if (ec) resolved = joined;
    if (!path.has_filename()) return std::unexpected(io_error(shown, "inventory path has no parent directory"));
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec) return std::unexpected(io_error(folder.string(), system_cause(ec)));
    auto f = canonical_folder.begin();
    auto t = resolved.begin();
    for (; f != canonical_folder.end(); ++f, ++t) {
      if (t == resolved.end() || *f != *t) return std::unexpected(symlink_error(shown, resolved.string()));
    }
  }
  // A link's own size says nothing about the file it leads to.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io_error(shown, system_cause(ec)));
  if (size > k_inventory_size_limit) return std::unexpected(file_too_large_error(size));

  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io_error(shown, std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(io_error(shown, std::strerror(errno)));
  // The file may have grown between the size check and the read.
  if (bytes.size() > k_inventory_size_limit) return std::unexpected(file_too_large_error(bytes.size()));

  const bool valid = core::is_valid_utf8(bytes);
  if (auto r = scan_secret_lines(valid ? std::string_view(bytes) : core::decode_utf8_lossy(bytes), shown); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (!valid) return std::unexpected(invalid_utf8_error(shown, valid_utf8_prefix(bytes)));
  return validate_inventory_document(bytes, shown);
}

}  // namespace velmora::inventory
