/*
 * Turns dropped file URIs into local paths and builds the JSON text that describes a drag. A
 * newline-separated list is split into lines, and each candidate line goes through the single-URI
 * decoder, which yields either a whole decoded path or nothing. The payload builder is separate
 * and takes paths already decoded, plus a pointer position to scale. No state is kept between
 * calls.
 */
#include "velmora/shell/file_drop.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "velmora/core/utf8.hpp"

namespace velmora::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only text is folded to lower case, so prefix must already be lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> local_path_from_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!starts_with_ignoring_case(uri, scheme)) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // A file on another machine is not a local path.
  if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost"))) return std::nullopt;
  rest.remove_prefix(slash);
  // Runs before decoding, so a raw '?' or '#' rejects the URI while %3F or %23 still decodes into
  // the name.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_value(rest[i + 1]);
    const int low = hex_value(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, %2F gives 2 * 16 + 15 = 47, which is '/'.
    const char byte = static_cast<char>(high * 16 + low);
    // An embedded NUL would cut the path short wherever it is read as a C string.
    if (byte == '\0') return std::nullopt;
    path.push_back(byte);
    i += 2;
  }
  // The page holds paths as text; a name that is not UTF-8 could not be named back.
  if (!core::is_valid_utf8(path)) return std::nullopt;
  return path;
}

std::vector<std::string> local_paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Rejected lines are skipped without failing the rest; order and duplicates are kept.
    if (auto path = local_path_from_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string drag_event_payload(const std::vector<std::string>& paths, double x, double y, int scale_factor) {
  // A zero or negative factor counts as 1; with factor 2, x = 10.5 becomes 21.
  const double scale = scale_factor > 0 ? scale_factor : 1;
  nlohmann::json payload = {
      {"paths", paths},
      {"position", {{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}}},
  };
  // With the replace handler, invalid UTF-8 in a path becomes U+FFFD instead of making dump throw.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::shell
