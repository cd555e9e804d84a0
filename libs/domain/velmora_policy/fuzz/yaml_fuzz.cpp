// Feeds arbitrary text to the policy file reader, then its patterns to the
// compiler. Beyond not crashing: a document it reads, written out again with
// every scalar double-quoted, reads back to the same fields, and the
// phrasebook it keeps holds only short, clean entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/policy/loader.hpp"
#include "velmora/policy/policy_file.hpp"

namespace {

using namespace velmora::policy;

void check(bool ok) {
  // Unlike assert, the trap stays active when NDEBUG is defined, and the fuzzer reports it as a
  // crash.
  if (!ok) __builtin_trap();
}

// The code point at `i`, advancing `i`; none for bytes that are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // The caller must ensure i is inside s. On failure i is left where it was, so a loop must stop
  // on an empty result or it would spin forever.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || i + length > s.size()) return std::nullopt;
  // The mask strips the length bits from the first byte: 0x1f for two bytes, 0x0f for three, 0x07
  // for four. For C3 A9 this gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = length == 1 ? b : b & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xc0) != 0x80) return std::nullopt;
    c = (c << 6) | (cont & 0x3f);
  }
  i += length;
  return c;
}

// A YAML double-quoted scalar; everything outside printable ASCII escaped.
bool quote(std::string& out, std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = next_code_point(s, i);
    // Leaves a half-written scalar in out, so callers must drop the whole text on false.
    if (!c) return false;
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += static_cast<char>(*c);
    } else if (*c >= 0x20 && *c < 0x7f) {
      out += static_cast<char>(*c);
    } else {
      const int width = *c < 0x100 ? 2 : *c < 0x10000 ? 4 : 8;
      out += width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
      for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += digits[(*c >> shift) & 0xf];
    }
  }
  out += '"';
  return true;
}

bool write_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  out += std::string(key) + ": [";
  for (const auto& item : items) {
    if (!quote(out, item)) return false;
    // YAML allows a comma after the last item of a flow list, so no special case is needed; an
    // empty list gives [].
    out += ", ";
  }
  out += "]\n";
  return true;
}

std::optional<std::string> write_policy(const PolicyFile& f) {
  std::string out = f.mode == PolicyFileMode::gated ? "mode: \"gated\"\n" : "mode: \"unrestricted\"\n";
  // Written only when set, so that an unset precedence reads back as unset. The warning below is
  // treated the same way.
  if (f.precedence)
    out += f.precedence == Precedence::block_wins ? "precedence: block-wins\n" : "precedence: allow-wins\n";
  out += "canonicalization: {aliases: {";
  for (const auto& [word, replacement] : f.canonicalization.aliases) {
    if (!quote(out, word)) return std::nullopt;
    out += ": ";
    if (!quote(out, replacement)) return std::nullopt;
    out += ", ";
  }
  out += "}}\n";
  if (!write_list(out, "allowed", f.allowed) || !write_list(out, "blocked", f.blocked) ||
      !write_list(out, "pipe_allowed", f.pipe_allowed) || !write_list(out, "pipe_blocked", f.pipe_blocked) ||
      !write_list(out, "phrasebook", f.phrasebook)) {
    return std::nullopt;
  }
  if (f.warning) {
    out += "warning: ";
    if (!quote(out, *f.warning)) return std::nullopt;
    out += "\n";
  }
  return out;
}

// A field added to PolicyFile must be added both here and in write_policy, or the round trip does
// not cover it.
bool same(const PolicyFile& a, const PolicyFile& b) {
  return a.mode == b.mode && a.precedence == b.precedence && a.canonicalization.aliases == b.canonicalization.aliases &&
         a.allowed == b.allowed && a.blocked == b.blocked && a.pipe_allowed == b.pipe_allowed &&
         a.pipe_blocked == b.pipe_blocked && a.warning == b.warning && a.phrasebook == b.phrasebook;
}

// Covers the C0 controls, DEL and the C1 range up to 0x9f.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = parse_policy_yaml(text);
  if (!file) {
    check(!file.error().message.empty());
    return 0;
  }

  // Text that cannot be decoded as UTF-8 gives no document, and the round trip is skipped.
  if (const auto written = write_policy(*file)) {
    const auto again = parse_policy_yaml(*written);
    // Aliases written out as copies may go over the reader's byte budget.
    if (again || !again.error().message.starts_with("YAML budget exceeded")) {
      check(again.has_value());
      check(same(*file, *again));
    }
  }

  // Normalizing may drop entries but never add any. The limit of 60 below is in bytes, not
  // characters.
  const auto phrasebook = normalize_phrasebook(file->phrasebook);
  check(phrasebook.size() <= 20 && phrasebook.size() <= file->phrasebook.size());
  for (const auto& entry : phrasebook) {
    check(!entry.empty() && entry.size() <= 60);
    for (std::size_t i = 0; i < entry.size();) {
      const auto c = next_code_point(entry, i);
      // i has not moved, so going on would loop forever.
      if (!c) break;
      check(!is_control(*c) && *c != '[' && *c != ']' && *c != '`');
    }
  }

  // A pattern may fail to compile, but the error must then carry some text.
  for (const auto* list : {&file->allowed, &file->blocked, &file->pipe_allowed, &file->pipe_blocked}) {
    const auto compiled = compile_pattern_list(*list, "fuzz.yaml");
    if (!compiled) check(!compiled.error().text().empty());
  }
  return 0;
}
