// MobaXterm's settings file (MobaXterm.ini) or a session export
// (.mxtsessions): bookmarks in [Bookmarks] / [Bookmarks_N] sections, each a
// "%"-separated session line, folders given by SubRep.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "text_scan.hpp"
#include "velmora/importers/import.hpp"

namespace velmora::importers {
namespace {

// The search resumes after the inserted text, so a replacement is not itself searched again.
// `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Has to run after a line is split: "__PERCENT__" decoded earlier would add a "%" that `split_at`
// takes for a separator.
std::string decode_mobaxterm_escapes(std::string_view text) {
  std::string s(text);
  replace_all(s, "__PIPE__", "|");
  replace_all(s, "__PERCENT__", "%");
  replace_all(s, "__PTVIRG__", ";");
  replace_all(s, "__DBLQUO__", "\"");
  replace_all(s, "__DIEZE__", "#");
  replace_all(s, "_CurrentDrive_", "C");
  return s;
}

// Used for warnings only; a number without a word, such as 8, reads "session type 8".
std::string session_type_word(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> k_words = {{{"0", "SSH"},
                                                                                             {"1", "telnet"},
                                                                                             {"2", "rsh"},
                                                                                             {"3", "xdmcp"},
                                                                                             {"4", "RDP"},
                                                                                             {"5", "VNC"},
                                                                                             {"6", "FTP"},
                                                                                             {"7", "SFTP"},
                                                                                             {"9", "browser"},
                                                                                             {"10", "mosh"},
                                                                                             {"14", "WSL"}}};
  for (const auto& [t, w] : k_words) {
    if (t == type) return std::string(w);
  }
  return "session type " + std::string(type);
}

// Empty pieces are kept, so positions stay fixed: "a%%b" gives "a", "" and "b". There is always at
// least one piece, which lets `add_bookmark` read the first unchecked. The pieces are views into
// `s`.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// A field beyond the end of a short line reads as empty, the same as a blank one, so callers need
// one test for both.
std::string field_text(const std::vector<std::string_view>& fields, std::size_t i) {
  if (i >= fields.size()) return {};
  return decode_mobaxterm_escapes(detail::trim(fields[i]));
}

void add_bookmark(ParsedImport& out, std::string_view key, std::string_view value,
                  const std::optional<std::string>& group) {
  const std::string name = decode_mobaxterm_escapes(key);
  const auto fields = split_at(value, '%');
  std::string_view type = fields[0];
  // The type follows the last "#"; what stands before it is dropped.
  if (const std::size_t hash = type.rfind('#'); hash != std::string_view::npos) type.remove_prefix(hash + 1);
  if (type != "0") {
    out.warnings.push_back("skipped non-SSH session '" + name + "' (" + session_type_word(type) + ")");
    return;
  }
  std::string host = field_text(fields, 1);
  if (host.empty()) {
    out.warnings.push_back("skipped '" + name + "': no host");
    return;
  }
  ImportedConnection c;
  c.name = name;
  c.host = std::move(host);
  // An empty or unreadable port becomes the default without a warning, while a written 0 stays 0.
  c.port = read_port_text(field_text(fields, 2)).value_or(k_default_ssh_port);
  if (std::string user = field_text(fields, 3); !user.empty()) c.username = std::move(user);
  // Field 14 counts as a key file only if it holds a slash or backslash; other text there is
  // ignored and the login method stays at its default.
  if (std::string key_file = field_text(fields, 14);
      !key_file.empty() && key_file.find_first_of("\\/") != std::string::npos) {
    c.identity_file = std::filesystem::path(key_file);
    c.auth_kind = ImportAuthKind::public_key_file;
  }
  c.group = group;
  out.connections.push_back(std::move(c));
}

}  // namespace

// Reads line by line with two pieces of state, whether the section holds bookmarks and which
// folder applies. Lines outside bookmark sections are passed over, so a whole settings file works
// as well as an export.
ImportOutcome parse_mobaxterm_bookmarks(std::string_view text) {
  ParsedImport out;
  bool in_bookmarks = false;
  bool seen_bookmarks = false;
  std::optional<std::string> group;
  for (std::string_view raw : detail::split_lines(text)) {
    const std::string_view line = detail::trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_bookmarks = line == "[Bookmarks]" || line.starts_with("[Bookmarks_");
      seen_bookmarks = seen_bookmarks || in_bookmarks;
      // A folder belongs to its section; without the reset, a section that has no SubRep would
      // inherit the folder of the one before.
      group.reset();
      continue;
    }
    if (!in_bookmarks) continue;
    // Only the first "=" separates, so a value may hold more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = detail::trim(line.substr(0, eq));
    const std::string_view value = detail::trim(line.substr(eq + 1));
    // The folder applies to the sessions after this line, up to the next SubRep or section; an
    // empty value means the top level.
    if (key == "SubRep") {
      if (value.empty()) {
        group.reset();
        continue;
      }
      std::string joined;
      const auto pieces = split_at(value, '\\');
      // Split first and decode after: "Site\Core" becomes "Site/Core", each segment passing
      // through `folder_segment` before the joining slash is added.
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) joined += '/';
        joined += detail::folder_segment(decode_mobaxterm_escapes(pieces[i]));
      }
      group = std::move(joined);
    } else if (key == "ImgNum") {
      continue;
    } else if (!value.empty() && value[0] == '#') {
      // Session values begin with "#"; other entries of the section are passed over without a
      // warning.
      add_bookmark(out, key, value, group);
    }
  }
  // Only a missing section is an error. A bookmark section without usable sessions gives an empty
  // list, with any warnings.
  if (!seen_bookmarks) {
    return std::unexpected(ImportError{ImportError::Kind::nothing_importable,
                                       "no [Bookmarks] section found (not a MobaXterm.ini / .mxtsessions file?)"});
  }
  return out;
}

}  // namespace velmora::importers
