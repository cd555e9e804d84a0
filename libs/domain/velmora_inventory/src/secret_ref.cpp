/*
 * Translates between the alternatives of SecretRef and AuthScheme and their text tags. The
 * position in the variant is the shared key: the getters use it to pick a name from a table, and
 * the identify functions search the same tag tables to get it back. Compile-time checks hold the
 * list of alternatives to the variant's order.
 */
#include "velmora/inventory/secret_ref.hpp"

#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/json/messages.hpp"

namespace velmora::inventory {

namespace {
// The alternatives' record names in variant order.
constexpr auto k_variant_names = std::apply(
    [](const auto&... alt) {
      return std::array<std::string_view, sizeof...(alt)>{std::remove_cvref_t<decltype(alt)>::alt_type::record.name...};
    },
    SecretRef::alternatives());

// backend() and scheme() index the tag texts by the variant's index.
template <class U>
constexpr bool alternatives_in_variant_order() {
  using Alts = decltype(U::alternatives());
  constexpr std::size_t n = std::variant_size_v<typename U::Variant>;
  // Sizes are compared first, because the element-by-element comparison below would not compile
  // with a shorter list.
  if constexpr (std::tuple_size_v<Alts> != n) {
    return false;
  } else {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::is_same_v<typename std::tuple_element_t<I, Alts>::alt_type,
                             std::variant_alternative_t<I, typename U::Variant>> &&
              ...);
    }(std::make_index_sequence<n>{});
  }
}
static_assert(alternatives_in_variant_order<SecretRef>());
static_assert(alternatives_in_variant_order<AuthScheme>());

// Returns the position of the exact, case-sensitive match; an unknown tag gives an error built
// from the accepted names.
template <std::size_t N>
Result<std::size_t> identify(std::string_view tag, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == tag) return i;
  }
  return fail(json::unknown_variant(names));
}
}  // namespace

// Two missing passphrases are equal, a missing and a present one are not, and two present ones are
// compared by what they hold.
bool secret_ref::operator==(const SshKey& a, const SshKey& b) {
  if (a.path != b.path) return false;
  if (!a.passphrase || !b.passphrase) return !a.passphrase && !b.passphrase;
  return *a.passphrase == *b.passphrase;
}

// The index is not checked against the table's size, so the variant must hold a value.
std::string_view SecretRef::backend() const noexcept { return k_secret_ref_backends[value.index()]; }

std::string_view SecretRef::variant_name() const noexcept { return k_variant_names[value.index()]; }

std::string_view AuthScheme::scheme() const noexcept { return k_auth_schemes[value.index()]; }

Result<std::size_t> identify_secret_ref_variant(std::string_view tag) { return identify(tag, k_secret_ref_backends); }

Result<std::size_t> identify_auth_scheme_variant(std::string_view tag) { return identify(tag, k_auth_schemes); }

}  // namespace velmora::inventory
