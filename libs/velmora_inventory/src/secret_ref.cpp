/*
 * Links each union's variant index to its tag text and record name, and looks a tag up to find its
 * index. The tables are indexed directly by the active alternative, so their order is part of the
 * contract.
 */
#include "velmora/inventory/secret_ref.hpp"

#include <type_traits>

#include "velmora/json/messages.hpp"

namespace velmora::inventory {

namespace {
// The alternatives' record names in variant order.
constexpr auto k_variant_names = std::apply(
    [](const auto&... alt) {
      // Each name comes from the alternative's own record declaration, so a renamed record needs
      // no edit here.
      return std::array<std::string_view, sizeof...(alt)>{std::remove_cvref_t<decltype(alt)>::alt_type::record.name...};
    },
    SecretRef::alternatives());
// These checks catch a missing or surplus entry, but not two entries in swapped order.
static_assert(k_variant_names.size() == std::variant_size_v<SecretRef::Variant>);
static_assert(k_auth_schemes.size() == std::variant_size_v<AuthScheme::Variant>);

template <std::size_t N>
Result<std::size_t> identify(std::string_view tag, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == tag) return i;
  }
  return fail(json::unknown_variant(tag, names));
}
}  // namespace

bool secret_ref::operator==(const SshKey& a, const SshKey& b) {
  if (a.path != b.path) return false;
  // Reached with equal paths. If either pointer is null, the keys are equal only when both are,
  // and the dereference below needs two non-null pointers.
  if (!a.passphrase || !b.passphrase) return !a.passphrase && !b.passphrase;
  return *a.passphrase == *b.passphrase;
}

std::string_view SecretRef::backend() const noexcept { return k_secret_ref_backends[value.index()]; }

std::string_view SecretRef::variant_name() const noexcept {
  return k_variant_names[value.index()];
}

std::string_view AuthScheme::scheme() const noexcept { return k_auth_schemes[value.index()]; }

Result<std::size_t> identify_secret_ref_variant(std::string_view tag) { return identify(tag, k_secret_ref_backends); }

Result<std::size_t> identify_auth_scheme_variant(std::string_view tag) { return identify(tag, k_auth_schemes); }

}  // namespace velmora::inventory
