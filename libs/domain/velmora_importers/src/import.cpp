/*
 * Turns raw import bytes into text and text into connections, and derives device ids, vendors,
 * paths, ports and login identities from what was read. `decode_import_text` settles the encoding
 * and yields UTF-8; `parse_import_source` takes text, picks the format's parser, then applies the
 * checks common to all formats: unusable hosts go out with a warning, and missing vendors are
 * counted. The remaining functions are helpers without shared mutable state. The format parsers
 * call some of them, such as `read_port_text`, so a changed rule there changes several formats at
 * once.
 */
#include "velmora/importers/import.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "velmora/core/utf8.hpp"

namespace velmora::importers {

// The enumerator's number is the index, so the text table has to follow the order of the enum and
// cover all of it; there is no bounds check.
std::string_view to_text(ImportAuthKind kind) { return k_import_auth_kind_texts[static_cast<std::size_t>(kind)]; }

std::string format_import_error(const ImportError& e) {
  switch (e.kind) {
    case ImportError::Kind::csv: return "CSV parse error: " + e.detail;
    case ImportError::Kind::xml: return "XML parse error: " + e.detail;
    case ImportError::Kind::nothing_importable: return "nothing importable found: " + e.detail;
  }
  // Reached only for a value the switch does not list; the detail then stands without a prefix.
  return e.detail;
}

namespace {

// Windows-1252 for 0x80..0x9F; 0xFFFD where the code page leaves a hole.
constexpr std::array<char32_t, 32> k_cp1252_high = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// UTF-16 without a byte-order mark: text of the Latin script has a zero byte
// in nearly every pair, always on the same side; text files of other
// encodings hold no zero bytes at all.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
  // At most the first 4096 bytes are sampled, as 2048 pairs; the division drops an odd last byte.
  const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
  if (pairs < 2) return std::nullopt;
  std::size_t zero_first = 0;
  std::size_t zero_second = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    zero_first += bytes[2 * i] == '\0' ? 1 : 0;
    zero_second += bytes[2 * i + 1] == '\0' ? 1 : 0;
  }
  // One side needs zeros in at least 40% of the pairs and the other in fewer than 10%. Of 100
  // pairs, 40 zero second bytes and 9 zero first bytes mean little-endian; with 10 zero first
  // bytes the answer stays open. The gap keeps binary data, with zeros on both sides, from passing
  // as text.
  if (zero_second * 10 >= pairs * 4 && zero_first * 10 < pairs) return true;
  if (zero_first * 10 >= pairs * 4 && zero_second * 10 < pairs) return false;
  return std::nullopt;
}

// `from` is the offset of the first unit: 2 steps over a byte-order mark, and a caller whose text
// has none must pass 0 or lose its first character.
std::string decode_utf16(std::string_view bytes, bool little_endian, std::size_t from = 2) {
  std::string out;
  // An estimate of one and a half output bytes per unit; text that needs three bytes per unit
  // makes the string grow.
  out.reserve(bytes.size() / 2 * 3 / 2 + 4);
  auto unit = [&](std::size_t i) -> char32_t {
    // Without the cast, a byte from 0x80 up would be sign-extended where `char` is signed, and
    // spoil the other half of the unit.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
  };
  std::size_t i = from;  // past the byte-order mark, if any
  while (i + 1 < bytes.size()) {
    const char32_t u = unit(i);
    i += 2;
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600. If the next unit is no low surrogate, `i` stays on it, so it is decoded on its
    // own and not lost.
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

// The order of the tests matters. A byte-order mark decides first. The guess at unmarked UTF-16
// must precede the UTF-8 test, because Latin text with zero bytes between its letters is also
// valid UTF-8. What fails all of these is read as Windows-1252, which takes any byte, so decoding
// has no failure result. Valid UTF-8 is returned unchanged, a leading mark included.
std::string decode_import_text(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return decode_utf16(bytes, true);
    if (b0 == 0xFE && b1 == 0xFF) return decode_utf16(bytes, false);
  }
  if (const auto little_endian = utf16_without_mark(bytes)) return decode_utf16(bytes, *little_endian, 0);
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      // Byte 0x80 is entry 0, the euro sign U+20AC; the table covers just the 32 bytes below 0xA0.
      core::append_utf8(out, k_cp1252_high[b - 0x80]);
    } else {
      // From 0xA0 up the code page agrees with Unicode, so the byte is the code point: 0xE9
      // becomes U+00E9.
      core::append_utf8(out, b);
    }
  }
  return out;
}

namespace {

ImportOutcome run_importer(json::ImportSource source, std::string_view text) {
  switch (source) {
    case json::ImportSource::ssh_config: return parse_ssh_config(text);
    case json::ImportSource::csv: return parse_csv_connections(text);
    case json::ImportSource::secure_crt: return parse_securecrt_sessions(text);
    case json::ImportSource::mt_putty: return parse_mtputty_servers(text);
    case json::ImportSource::moba_xterm: return parse_mobaxterm_bookmarks(text);
  }
  // A source value outside the enum yields an empty import, not an error.
  return ParsedImport{};
}

// A host name or address never holds white space, a quote or a control
// character; one that does would reach the SSH library as something else.
bool usable_import_host(std::string_view host) {
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`') return false;
  }
  // A no-break space is the bytes C2 A0, both above 0x20, so the loop lets it through and it needs
  // its own search.
  return core::is_valid_utf8(host) && host.find("\xC2\xA0") == std::string_view::npos;
}

// A name as a warning quotes it: control characters shown as "?".
std::string shown_import_name(std::string_view name) {
  std::string out(name);
  for (char& ch : out) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  return out;
}

}  // namespace

// A parser's error is passed on untouched. Otherwise the usable connections are moved to a new
// list in their old order, and the parser's own warnings stay ahead of those added here.
ImportOutcome parse_import_source(json::ImportSource source, std::string_view text) {
  auto outcome = run_importer(source, text);
  if (!outcome) return outcome;
  auto& connections = outcome->connections;
  std::vector<ImportedConnection> kept;
  kept.reserve(connections.size());
  for (auto& c : connections) {
    if (usable_import_host(c.host)) {
      kept.push_back(std::move(c));
      continue;
    }
    outcome->warnings.push_back("skipped '" + shown_import_name(c.name.empty() ? c.host : c.name) +
                                "': its host holds a space, a quote or a line break, which no host name or "
                                "address has");
  }
  connections = std::move(kept);
  // Counted after the filter, so that both numbers speak of kept connections: five read, one
  // skipped and two of the rest without a vendor give "2 of 4".
  std::size_t no_vendor = 0;
  for (const auto& c : connections) no_vendor += c.vendor ? 0 : 1;
  if (no_vendor != 0) {
    outcome->warnings.push_back(std::to_string(no_vendor) + " of " + std::to_string(connections.size()) +
                                " connection(s) name no vendor \xE2\x80\x94 the agent runs no command on a device "
                                "without one; set the vendor in the review");
  }
  return outcome;
}

// Spelling is evened out before the lookup: "Cisco IOS-XE" becomes "cisco_ios_xe". Unknown text
// gives nullopt, and the caller decides what to keep; the CSV parser keeps the text as written.
std::optional<std::string> recognise_vendor(std::string_view text) {
  std::string norm;
  for (const char ch : text) {
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (c == '-' || c == ' ' || c == '.' || c == '/') c = '_';
    // Drops leading separators and folds runs into one, so "Palo - Alto" also becomes "palo_alto".
    if (c == '_' && (norm.empty() || norm.back() == '_')) continue;
    norm.push_back(c);
  }
  while (!norm.empty() && norm.back() == '_') norm.pop_back();
  // Keys must be written in the normalised form, lower case with single underscores, or no input
  // can match them.
  static const std::unordered_map<std::string_view, std::string_view> known = {
      {"ios", "cisco_ios"},
      {"cisco", "cisco_ios"},
      {"cisco_ios", "cisco_ios"},
      {"iosxe", "cisco_ios_xe"},
      {"ios_xe", "cisco_ios_xe"},
      {"cisco_iosxe", "cisco_ios_xe"},
      {"cisco_ios_xe", "cisco_ios_xe"},
      {"iosxr", "cisco_ios_xr"},
      {"ios_xr", "cisco_ios_xr"},
      {"cisco_iosxr", "cisco_ios_xr"},
      {"cisco_ios_xr", "cisco_ios_xr"},
      {"nxos", "nxos"},
      {"nx_os", "nxos"},
      {"cisco_nxos", "nxos"},
      {"cisco_nx_os", "nxos"},
      {"eos", "arista_eos"},
      {"arista", "arista_eos"},
      {"arista_eos", "arista_eos"},
      {"junos", "junos"},
      {"juniper", "junos"},
      {"juniper_junos", "junos"},
      {"panos", "pan_os"},
      {"pan_os", "pan_os"},
      {"paloalto", "pan_os"},
      {"palo_alto", "pan_os"},
      {"paloalto_panos", "pan_os"},
      {"paloalto_pan_os", "pan_os"},
      {"unifi", "unifi"},
      {"ubiquiti", "unifi"},
      {"ubiquiti_unifi", "unifi"},
      {"linux", "linux"},
  };
  if (const auto it = known.find(norm); it != known.end()) return std::string(it->second);
  return std::nullopt;
}

// Keeps ASCII letters in their case, digits, "_" and "-", and turns each run of other characters
// into one "-": "Core SW/1 (é)" becomes "Core-SW-1". The result is empty when nothing can be kept.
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
    // Nothing is put before the first kept character. A "-" from the text itself clears
    // `replaced`, so "a-/b" becomes "a--b".
    if (!out.empty() && !replaced) {
      out.push_back('-');
      replaced = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The result is never empty, but it may repeat: two connections of the same name get the same id
// here.
std::string derive_device_id(std::string_view name, std::string_view host) {
  if (std::string s = slugify_id(name); !s.empty()) return s;
  if (std::string s = slugify_id(host); !s.empty()) return s;
  return "device";
}

// Only "~" alone or before a slash or backslash is expanded; "~bob/key" stays as it is.
// USERPROFILE is asked only when HOME is unset, and an empty home leaves the path alone.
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

// Of "web1", "web*" and "!web3" only "web1" is returned. The views point into `patterns`, which
// must outlive them.
std::vector<std::string_view> collect_concrete_host_patterns(std::span<const std::string> patterns) {
  std::vector<std::string_view> out;
  for (const std::string& p : patterns) {
    if (p.find_first_of("*?") != std::string::npos) continue;
    if (!p.empty() && p[0] == '!') continue;
    out.push_back(p);
  }
  return out;
}

// The grouping key of `collect_import_identities`. A named credential outranks user and key file,
// and the prefixes keep the two forms apart: "cred:lab" against "user:admin|/keys/a". A missing
// user or file leaves its side of the "|" empty.
std::string format_import_entry_label(const ImportedConnection& c) {
  if (c.credential) return "cred:" + *c.credential;
  std::string key = "user:";
  if (c.username) key += *c.username;
  key += '|';
  if (c.identity_file) key += core::decode_utf8_lossy(c.identity_file->native());
  return key;
}

// Groups connections that share a login, in order of first appearance. The first of a group sets
// login, method and suggestion; later ones only raise the count, so admin, root, admin without key
// files give admin 2 and root 1.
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
    id.login = c.username ? *c.username : std::string(k_default_user_login);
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
    // `out.size()` is the index the entry is about to get, and the key must be copied here before
    // the next line moves it away.
    seen.emplace(key, out.size());
    id.key = std::move(key);
    out.push_back(std::move(id));
  }
  return out;
}

// Accepts digits with at most one leading "+", and no blanks. Zero is returned as 0, not as a
// failure, so callers that mind must test for it.
std::optional<std::uint16_t> read_port_text(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `value` is at most 65535 before the next multiplication and
    // cannot overflow, however long the text.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace velmora::importers
