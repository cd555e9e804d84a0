// Feeds arbitrary bytes to the TOML reader. For text it accepts, the lossless
// document must render it back unchanged, and edits must either be refused
// or leave valid TOML behind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/toml/document.hpp"
#include "velmora/toml/parser.hpp"

namespace {

using namespace velmora::toml;

// A trap kills the process, which the fuzzer reports as a crash together with the input.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Visits the whole tree, converting each integer and float and checking each key range. A
// conversion that fails, for example on overflow, is an accepted outcome.
void touch(const Value& v) {
  switch (v.kind()) {
    case Kind::integer: (void)v.to_integer(); break;
    case Kind::floating: (void)v.to_float(); break;
    case Kind::array:
      for (const auto& item : v.items()) touch(item);
      break;
    case Kind::table:
      for (const auto& e : v.entries()) {
        check(e.key_range.start <= e.key_range.end);
        touch(e.value);
      }
      break;
    default: break;
  }
}

// The path of the first entry found by always taking the first key.
Path first_path(const Value& root) {
  // Entries are sorted by key, so the first is the smallest key, not the first in the text. For
  // `[[a]]` alone the path is {"a", 0}: the array's last element is taken and, having no entries,
  // ends the walk.
  Path path;
  const Value* v = &root;
  while (v->is_table() && !v->entries().empty()) {
    path.emplace_back(v->entries()[0].key);
    v = &v->entries()[0].value;
    if (v->is_array() && !v->items().empty() && v->is_array_of_tables()) {
      path.emplace_back(v->items().size() - 1);
      v = &v->items().back();
    }
  }
  return path;
}

void edited(const Document& doc, const velmora::Result<void>& done, const std::string& before) {
  if (!done) {
    // A refusal must leave no trace in the text.
    check(doc.render() == before);
    return;
  }
  auto again = parse(doc.render());
  check(again.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parse(text);
  auto doc = Document::parse(text);
  // Both entry points must agree on validity; the code below relies on this when it uses `doc`
  // after testing only `tree`.
  check(tree.has_value() == doc.has_value());
  if (!tree) {
    check(tree.error().range.start <= tree.error().range.end && tree.error().range.end <= size);
    (void)tree.error().text_form(text);
    return 0;
  }
  touch(*tree);
  check(doc->render() == text);

  const std::string before(text);
  {
    // Each edit works on its own copy, so `before` stays the right text to compare with. This key
    // needs quotes and this value escapes.
    Document d = *doc;
    edited(d, d.insert({}, "fuzz key", NewValue::string("v\n\"")), before);
  }
  {
    Document d = *doc;
    edited(d, d.append_table({"fuzz"}, {{"id", NewValue::integer(1)}}), before);
  }
  {
    Document d = *doc;
    edited(d, d.insert_table({"fuzz", "t"}, {{"k", NewValue::boolean(true)}}), before);
  }
  const Path path = first_path(*tree);
  if (!path.empty()) {
    {
      Document d = *doc;
      edited(d, d.set(path, NewValue::integer(7)), before);
    }
    {
      Document d = *doc;
      edited(d, d.remove(path), before);
    }
    // When the path ends in a position, the parent is the array itself: insert and replace_table
    // refuse it, while remove takes out all its elements.
    Path parent = path;
    parent.pop_back();
    {
      Document d = *doc;
      edited(d, d.insert(parent, "fuzz_new", NewValue::array({NewValue::integer(1)})), before);
    }
    if (!parent.empty()) {
      Document d = *doc;
      edited(d, d.replace_table(parent, {{"k", NewValue::integer(1)}}), before);
      Document e = *doc;
      edited(e, e.remove(parent), before);
    }
  }
  return 0;
}
