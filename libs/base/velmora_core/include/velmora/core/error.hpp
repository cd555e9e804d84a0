#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

// The one error value of the code base: a human-readable text without numeric
// codes. Subsystems whose errors have kinds define their own type and convert
// to this at the command boundary.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("the device is gone");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }

}  // namespace velmora
