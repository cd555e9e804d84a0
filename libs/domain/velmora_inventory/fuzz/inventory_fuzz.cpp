// Feeds arbitrary bytes to the application's inventory entry. The store's
// entry must agree with it, every error must point into the text and render,
// and every secret and auth scheme it reads must survive being written back.
// The same bytes also go through the known-hosts entry and its writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/inventory/secret_ref_toml.hpp"
#include "velmora/inventory/toml_entries.hpp"
#include "velmora/toml/parser.hpp"

namespace {

using namespace velmora::inventory;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_error(std::string_view text, const TomlReadError& e) {
  check(e.range.has_value());
  check(e.range->start <= e.range->end && e.range->end <= text.size());
  (void)e.text_form();
}

template <class T, class Decode>
void round_trip(const T& value, const velmora::toml::NewValue& written, Decode decode) {
  const std::string text = "v = " + written.text() + "\n";
  auto root = velmora::toml::parse(text);
  check(root.has_value());
  const velmora::toml::Value* v = root->find("v");
  check(v != nullptr);
  auto again = decode(*v);
  check(again.has_value() && *again == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto app = parse_inventory_toml_app(text);
  auto store = parse_inventory_file(text);
  check(app.has_value() == store.has_value());
  if (!app) {
    check(app.error().message == store.error().message && app.error().range == store.error().range &&
          app.error().keys == store.error().keys);
    check(app.error().text.has_value() && *app.error().text == text);
    check_error(text, app.error());
  } else {
    check(*app == *store);
    for (const auto& [name, profile] : app->auth) {
      round_trip(profile.secret, encode_secret_ref_toml(profile.secret), decode_secret_ref_toml);
    }
    for (const ApiSession& s : app->api_session) {
      round_trip(s.auth, encode_auth_scheme_toml(s.auth), decode_auth_scheme_toml);
      if (s.secret) round_trip(*s.secret, encode_secret_ref_toml(*s.secret), decode_secret_ref_toml);
    }
  }

  auto document = parse_inventory_document(text);
  if (!document) check_error(text, document.error());

  auto hosts = parse_known_hosts_toml(text);
  if (!hosts) {
    check_error(text, hosts.error());
  } else {
    auto again = parse_known_hosts_toml(encode_known_hosts_toml(*hosts));
    check(again.has_value() && again->host == hosts->host && again->version == 1);
  }
  return 0;
}
