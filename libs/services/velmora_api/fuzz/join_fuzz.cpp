// Feeds a base URL (the first line) and a request path (the rest) to the
// path join. Whatever the two hold, a joined URL stays on the base's scheme,
// host and port and under its path, and reads back the same from its text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/api/endpoint.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto endpoint = api::check_base_url(input.substr(0, newline));
  if (!endpoint) return 0;
  const http::Url& base = endpoint->base;
  const std::string_view path = input.substr(newline + 1);

  const auto joined = api::join_api_path(base, path);
  if (!joined) {
    check(!api::format_api_error(joined.error()).empty());
    return 0;
  }
  check(joined->tls == base.tls);
  check(joined->host_kind == base.host_kind);
  check(joined->host == base.host);
  check(joined->effective_port() == base.effective_port());
  check(base.path.ends_with('/'));
  check(joined->path.starts_with(base.path));
  check(joined->path.find_first_of("%;") == std::string_view::npos);

  const auto again = http::parse_url(joined->href());
  check(again.has_value());
  check(again->host == joined->host && again->effective_port() == joined->effective_port());
  check(again->tls == joined->tls && again->path == joined->path);
  return 0;
}
