/*
 * Resolves a variant name, given as a bare string or as the sole key of a map whose value is null,
 * to its index in the caller's list. With names "a" and "b", both "b" and {"b": null} give 1.
 */
#include "velmora/json/tagged.hpp"

namespace velmora::json {

Result<std::size_t> read_text_or_map(const nlohmann::json& v, std::span<const std::string_view> names) {
  const auto match = [&](const std::string& text) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return fail(unknown_variant(names));
  };
  if (v.is_string()) return match(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail(invalid_value(found_map(), expect::single_key_map));
    const auto it = v.begin();
    // The key is matched before its value is looked at, so an unknown name is reported even when
    // the value is wrong too.
    auto index = match(it.key());
    if (!index) return index;
    if (!it.value().is_null()) return fail(invalid_type(describe(it.value()), expect::unit));
    return index;
  }
  return fail(invalid_type(describe(v), expect::string_or_map));
}

}  // namespace velmora::json
