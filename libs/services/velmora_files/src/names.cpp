/*
 * Checks entry names and takes paths apart as text, without asking the file system or the server.
 * The name checks build on each other: the Windows one runs the portable one first, and the local
 * one picks between them by platform. The remote path helpers pass their input through
 * normalize_remote_path, so joining, parent and file name agree on repeated and trailing slashes.
 */
#include "velmora/files/names.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace velmora::files {
namespace {

// True for a byte below 0x20, DEL, or the UTF-8 form of U+0080 to U+009F.
bool names_has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // In UTF-8, U+0080 to U+009F are C2 followed by 80 to 9F, so C2 85 is refused while C2 A9
    // passes.
    if (b == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Changes ASCII letters only, whatever the locale, and leaves bytes of longer characters alone.
char names_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The first rule broken decides the reason. A backslash is refused on every platform, not only
// where it separates folders.
std::expected<void, NameError> check_entry_name(std::string_view name) {
  if (name.empty()) return std::unexpected(NameError::empty);
  if (name == "." || name == "..") return std::unexpected(NameError::dot_entry);
  if (name.find('/') != std::string_view::npos) return std::unexpected(NameError::separator);
  if (name.find('\\') != std::string_view::npos) return std::unexpected(NameError::separator);
  if (names_has_control(name)) return std::unexpected(NameError::control_char);
  return {};
}

std::expected<void, NameError> check_local_entry_name(std::string_view name) {
#ifdef _WIN32
  return check_windows_entry_name(name);
#else
  return check_entry_name(name);
#endif
}

std::expected<void, NameError> check_windows_entry_name(std::string_view name) {
  if (auto portable = check_entry_name(name); !portable) return portable;
  if (name.find_first_of("\"*:<>?|") != std::string_view::npos) return std::unexpected(NameError::windows_reserved);
  // back() needs a name that is not empty, which the portable check above has made sure of.
  if (name.back() == ' ' || name.back() == '.') return std::unexpected(NameError::windows_reserved);
  // Device names count with any extension: "nul.tar.gz" gives the stem "NUL" and is refused.
  // Without a dot the whole name is the stem.
  std::string stem(name.substr(0, name.find('.')));
  std::ranges::transform(stem, stem.begin(), names_upper);
  constexpr std::array<std::string_view, 4> devices{"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(devices, stem) != devices.end()) return std::unexpected(NameError::windows_reserved);
  // "com1.txt" is refused, while "COM0" and "COM10" pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    return std::unexpected(NameError::windows_reserved);
  }
  return {};
}

// A NUL would end the path early in a call that takes a C string, which would then act on a
// different path.
std::expected<void, FilesError> check_path_text(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return std::unexpected(FilesError{files_error::InvalidName{NameError::control_char, std::string(path)}});
}

// Drops empty parts only: "//a//b/" becomes "/a/b". "." and ".." stay as they are, and an empty
// path becomes ".".
std::string normalize_remote_path(std::string_view path) {
  if (path.empty()) return ".";
  std::string out;
  if (path.front() == '/') out = "/";
  bool first = true;
  std::size_t at = 0;
  // After a trailing slash `at` equals the size; that last round finds no part and ends the loop.
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) {
      if (!first) out += '/';
      out.append(path.substr(at, end - at));
      first = false;
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// An absolute `name` replaces the base. Otherwise a doubled slash is cleaned up afterwards: "/"
// and "x" give "//x", then "/x".
std::string join_remote_path(std::string_view base, std::string_view name) {
  if (name.starts_with('/') || base.empty()) return normalize_remote_path(name);
  std::string joined(base);
  joined += '/';
  joined.append(name);
  return normalize_remote_path(joined);
}

// "/a/b" gives "/a" and "/a" gives "/". A relative single part such as "a" has no parent to name.
std::optional<std::string> remote_parent(std::string_view path) {
  const auto normal = normalize_remote_path(path);
  if (normal == "." || normal == "/") return std::nullopt;
  const auto slash = normal.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return normal.substr(0, slash);
}

// "/a/b/" gives "b"; the root gives an empty name.
std::string remote_file_name(std::string_view path) {
  const auto normal = normalize_remote_path(path);
  if (normal == "/") return {};
  const auto slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

std::expected<std::string, FilesError> local_file_name(const std::filesystem::path& path) {
  // Trailing slashes and "." components name the folder before them.
  std::string text = path.string();
  // "dir/./" becomes "dir/." and then "dir", whose last part is the name.
  for (;;) {
    if (text.size() > 1 && text.ends_with('/')) {
      text.pop_back();
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
    } else {
      break;
    }
  }
  const auto name = std::filesystem::path(text).filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") {
    return std::unexpected(FilesError{files_error::NoFileName{path.string()}});
  }
  return name;
}

// Keeps printable ASCII only, so line breaks, escape bytes and bytes of longer characters vanish.
// The limit of 160 counts the characters kept, not those read.
std::string sanitize_remote_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (out.size() == 160) break;
    if (c >= 0x20 && c <= 0x7E) out += c;
  }
  return out;
}

}  // namespace velmora::files
