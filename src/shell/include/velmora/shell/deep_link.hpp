#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// The scheme of the program's deep links.
inline constexpr std::string_view deep_link_scheme = "velmora";

struct DeepLink {
  std::string href;  // the URL serialised by the WHATWG URL Standard
  std::string path;  // its pathname
};

// Parses `input` as an absolute URL by the WHATWG URL Standard and returns it
// when its scheme (lower-cased by the parser) is exactly `scheme`, which must
// be a non-special scheme. Anything else, parse failures included, is none.
std::optional<DeepLink> parse_deep_link(std::string_view input, std::string_view scheme = deep_link_scheme);

// Whether `input` is an absolute URL by the URL Standard. Non-special schemes
// get the full parse; for the special ones (http, https, ws, wss, ftp, file)
// the host is only checked for forbidden code points (no IDNA or IPv4 number
// rules).
bool is_absolute_url(std::string_view input);

// The deep links among a launch's arguments, in order, program path included.
std::vector<DeepLink> deep_links_in(const std::vector<std::string>& argv);

// The one link the shell's deep-link facility records for a launch: only
// when exactly one argument follows the program path and it is a deep link.
std::optional<DeepLink> sole_deep_link(const std::vector<std::string>& argv);

}  // namespace velmora::shell
