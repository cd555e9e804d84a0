// Launch arguments and request paths come from outside: the URL parser and
// the asset lookup must answer every input without a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/shell/assets.hpp"
#include "velmora/shell/deep_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto link = velmora::shell::parse_deep_link(input)) {
    // A serialised link parses again to itself.
    auto again = velmora::shell::parse_deep_link(link->href);
    if (!again || again->href != link->href) __builtin_trap();
  }
  (void)velmora::shell::is_absolute_url(input);
  static const velmora::shell::AssetEntry none[] = {{"/index.html", {}, 0}};
  (void)velmora::shell::serve_asset(velmora::shell::AssetTable{none, {}}, input, "default-src 'self'");
  (void)velmora::shell::content_type_for(input, input);
  return 0;
}
