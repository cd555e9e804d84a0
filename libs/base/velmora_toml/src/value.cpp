/*
 * Looks up table entries by key with a binary search and converts numbers from their stored text
 * on request, passing conversion errors on to the caller.
 */
#include "velmora/toml/value.hpp"

#include <algorithm>

namespace velmora::toml {

const std::string& Value::text() const {
  static const std::string empty;
  const auto* text = std::get_if<k_text>(&data_);
  return text != nullptr ? *text : empty;
}

const TableEntry* Value::find_entry(std::string_view key) const {
  const auto entries = this->entries();
  // Needs entries sorted by key. The search stops at the first key not below the wanted one, so
  // looking for b among a and c lands on c and gives null.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const TableEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

const Value* Value::find(std::string_view key) const {
  const TableEntry* e = find_entry(key);
  return e == nullptr ? nullptr : &e->value;
}

Result<Integer> Value::to_integer() const {
  assert(kind_ == Kind::integer);
  return convert_integer(text());
}

Result<double> Value::to_float() const {
  assert(kind_ == Kind::floating);
  return convert_float(text());
}

}  // namespace velmora::toml
