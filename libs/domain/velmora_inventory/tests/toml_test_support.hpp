#pragma once

// Helpers for the reader tables: a fault is checked by its message, by the
// text its range covers and by its key path.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/inventory/toml_read.hpp"
#include "velmora/toml/parser.hpp"

namespace velmora::inventory::testing {

struct Fault {
  std::string message;
  std::string at;  // the text under the error's range
  std::vector<std::string> keys = {};
};

inline std::string covered(std::string_view text, const TomlReadError& e) {
  if (!e.range) return "<no range>";
  if (e.range->start > e.range->end || e.range->end > text.size()) return "<bad range>";
  return std::string(text.substr(e.range->start, e.range->end - e.range->start));
}

template <class T>
void expect_fault(std::string_view text, const TomlResult<T>& r, const Fault& want) {
  ASSERT_FALSE(r) << "read succeeded, expected: " << want.message;
  EXPECT_EQ(r.error().message, want.message);
  EXPECT_EQ(covered(text, r.error()), want.at);
  EXPECT_EQ(r.error().keys, want.keys);
}

// A whole text and the fault reading it gives.
struct TextFault {
  std::string text;
  Fault fault;
};

template <class Read>
void check_text_faults(std::span<const TextFault> cases, Read read) {
  for (const TextFault& c : cases) {
    SCOPED_TRACE(c.text);
    expect_fault(c.text, read(c.text), c.fault);
  }
}

// The value of `v = <value>`, for reading one value on its own.
class OneValue {
 public:
  explicit OneValue(std::string value) : text_("v = " + std::move(value) + "\n") {
    auto root = toml::parse(text_);
    if (!root) {
      ADD_FAILURE() << root.error().text_form(text_);
      return;
    }
    root_ = std::make_unique<toml::Value>(std::move(*root));
  }
  const std::string& text() const { return text_; }
  const toml::Value& value() const {
    static const toml::Value empty;
    const toml::Value* v = root_ ? root_->find("v") : nullptr;
    return v != nullptr ? *v : empty;
  }

 private:
  std::string text_;
  std::unique_ptr<toml::Value> root_;
};

// One TOML value read on its own: what it reads as, or its fault.
template <class T>
struct ValueCase {
  std::string value;
  std::optional<T> want;
  Fault fault = {};
};

template <class T, class Decode>
void check_value_cases(std::span<const ValueCase<T>> cases, Decode decode) {
  for (const ValueCase<T>& c : cases) {
    SCOPED_TRACE(c.value);
    OneValue v(c.value);
    auto r = decode(v.value());
    if (c.want) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.want);
    } else {
      expect_fault(v.text(), r, c.fault);
    }
  }
}

}  // namespace velmora::inventory::testing
