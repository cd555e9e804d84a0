/*
 * Finds table entries by key and converts stored number text on request. The search is binary, so
 * entries_ must stay sorted by key. A returned pointer leads into entries_ and lasts no longer
 * than that entry.
 */
#include "velmora/toml/value.hpp"

#include <algorithm>

namespace velmora::toml {

const TableEntry* Value::find_entry(std::string_view key) const {
  assert(kind_ == Kind::table);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const TableEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

const Value* Value::find(std::string_view key) const {
  const TableEntry* e = find_entry(key);
  return e == nullptr ? nullptr : &e->value;
}

Result<Integer> Value::to_integer() const {
  assert(kind_ == Kind::integer);
  return convert_integer(text_);
}

Result<double> Value::to_float() const {
  assert(kind_ == Kind::floating);
  return convert_float(text_);
}

}  // namespace velmora::toml
