#include "velmora/importers/import.hpp"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "velmora/core/utf8.hpp"

namespace velmora::importers {

std::string_view to_text(ImportAuthKind kind) { return k_import_auth_kind_texts[static_cast<std::size_t>(kind)]; }

std::string format_import_error(const ImportError& e) {
  switch (e.kind) {
    case ImportError::Kind::csv: return "CSV parse error: " + e.detail;
    case ImportError::Kind::xml: return "XML parse error: " + e.detail;
    case ImportError::Kind::nothing_importable: return "nothing importable found: " + e.detail;
  }
  return e.detail;
}

namespace {

// Windows-1252 for 0x80..0x9F; 0xFFFD where the code page leaves a hole.
constexpr std::array<char32_t, 32> k_cp1252_high = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() / 2 * 3 / 2 + 4);
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
  };
  std::size_t i = 2;  // past the byte-order mark
  while (i + 1 < bytes.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      const char32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    core::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (i < bytes.size()) core::append_utf8(out, 0xFFFD);  // an odd last byte
  return out;
}

}  // namespace

std::string decode_import_text(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return decode_utf16(bytes, true);
    if (b0 == 0xFE && b1 == 0xFF) return decode_utf16(bytes, false);
  }
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      core::append_utf8(out, k_cp1252_high[b - 0x80]);
    } else {
      core::append_utf8(out, b);
    }
  }
  return out;
}

ImportOutcome parse_import_source(json::ImportSource source, std::string_view text) {
  switch (source) {
    case json::ImportSource::ssh_config: return parse_ssh_config(text);
    case json::ImportSource::csv: return parse_csv_connections(text);
    case json::ImportSource::secure_crt: return parse_securecrt_sessions(text);
    case json::ImportSource::mt_putty: return parse_mtputty_servers(text);
    case json::ImportSource::moba_xterm: return parse_mobaxterm_bookmarks(text);
  }
  return ParsedImport{};
}

std::string slugify_id(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool replaced = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
    if (keep) {
      out.push_back(static_cast<char>(b));
      replaced = false;
      ++i;
      continue;
    }
    // One code point of another kind: skip its continuation bytes.
    ++i;
    if (b >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    if (!out.empty() && !replaced) {
      out.push_back('-');
      replaced = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string derive_device_id(std::string_view name, std::string_view host) {
  if (std::string s = slugify_id(name); !s.empty()) return s;
  if (std::string s = slugify_id(host); !s.empty()) return s;
  return "device";
}

std::filesystem::path expand_home(std::string_view path) {
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h != nullptr) {
    home = h;
  } else if (const char* p = std::getenv("USERPROFILE"); p != nullptr) {
    home = p;
  }
  if (!home || home->empty() || path.empty() || path[0] != '~') return std::filesystem::path(std::string(path));
  if (path.size() == 1) return std::filesystem::path(*home);
  if (path[1] == '/' || path[1] == '\\') return std::filesystem::path(*home) / std::string(path.substr(2));
  return std::filesystem::path(std::string(path));
}

std::vector<std::string_view> collect_concrete_host_patterns(std::span<const std::string> patterns) {
  std::vector<std::string_view> out;
  for (const std::string& p : patterns) {
    if (p.find_first_of("*?") != std::string::npos) continue;
    if (!p.empty() && p[0] == '!') continue;
    out.push_back(p);
  }
  return out;
}

std::string format_import_entry_label(const ImportedConnection& c) {
  if (c.credential) return "cred:" + *c.credential;
  std::string key = "user:";
  if (c.username) key += *c.username;
  key += '|';
  if (c.identity_file) key += core::decode_utf8_lossy(c.identity_file->native());
  return key;
}

std::vector<ImportIdentity> collect_import_identities(std::span<const ImportedConnection> connections) {
  std::vector<ImportIdentity> out;
  std::unordered_map<std::string, std::size_t> seen;
  for (const ImportedConnection& c : connections) {
    std::string key = format_import_entry_label(c);
    if (auto it = seen.find(key); it != seen.end()) {
      ++out[it->second].count;
      continue;
    }
    ImportIdentity id;
    id.login = c.username ? *c.username : std::string("(default user)");
    id.count = 1;
    id.auth = c.auth_kind;
    switch (c.auth_kind) {
      case ImportAuthKind::public_key_file:
        if (c.identity_file) {
          id.suggested = {SuggestedBackend::Kind::ssh_key, *c.identity_file};
        } else {
          id.suggested = {SuggestedBackend::Kind::ssh_agent, {}};
        }
        break;
      case ImportAuthKind::agent: id.suggested = {SuggestedBackend::Kind::ssh_agent, {}}; break;
      case ImportAuthKind::password:
      case ImportAuthKind::unknown: id.suggested = {SuggestedBackend::Kind::keyring, {}}; break;
    }
    seen.emplace(key, out.size());
    id.key = std::move(key);
    out.push_back(std::move(id));
  }
  return out;
}

std::optional<std::uint16_t> read_port_text(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace velmora::importers
