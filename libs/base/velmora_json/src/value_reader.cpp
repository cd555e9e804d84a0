/*
 * Reads typed values out of parsed JSON and words the error when the kind or range does not fit.
 * The readers share one pattern: a wrong kind gives an invalid type, while a right kind with an
 * unusable value gives an invalid value. Both take their description of what was found from one
 * function, which a per-thread flag can reduce to the bare kind.
 */
#include "velmora/json/value_reader.hpp"

namespace velmora::json {

using nlohmann::json;

namespace {

// Per thread, so redaction on one thread does not change the messages built on another.
thread_local bool t_redacted = false;

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return found_null();
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array:
    case json::value_t::binary: return found_sequence();
    case json::value_t::object: return found_map();
  }
  return found_null();
}

}  // namespace

// The former flag is saved and put back by the destructor, so when scopes nest, the end of the
// inner one leaves the outer one's redaction in force. Construct and destroy the object on the
// same thread.
RedactedValues::RedactedValues() : outer_(t_redacted) { t_redacted = true; }
RedactedValues::~RedactedValues() { t_redacted = outer_; }

std::string describe(const json& v) {
  if (t_redacted) return kind_of(v);
  switch (v.type()) {
    case json::value_t::boolean: return found_bool(v.get<bool>());
    case json::value_t::number_integer: return found_integer(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return found_integer(v.get<std::uint64_t>());
    case json::value_t::number_float: return found_float(v.get<double>());
    case json::value_t::string: return found_string(v.get_ref<const std::string&>());
    // Kinds with no value worth quoting get the same words whether redaction is on or off.
    default: return kind_of(v);
  }
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return fail(invalid_type(describe(v), expect::string));
  return v.get<std::string>();
}

Result<std::filesystem::path> read_path(const json& v) {
  if (!v.is_string()) return fail(invalid_type(describe(v), expect::path));
  const auto& text = v.get_ref<const std::string&>();
  // The system would end the path at the first NUL, so that it names another file.
  if (text.find('\0') != std::string::npos) return fail(invalid_value(describe(v), expect::path_without_nul));
  return std::filesystem::path(text);
}

// Checks the kind like read_path and expects the same thing in its error, but returns the text as
// it is, including one with a NUL inside.
Result<std::string> read_path_text(const json& v) {
  if (!v.is_string()) return fail(invalid_type(describe(v), expect::path));
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(describe(v), expect::boolean));
  return v.get<bool>();
}

// Integers are accepted too, and those beyond 2^53 may be rounded: 9007199254740993 has no exact
// double.
Result<double> read_f64(const json& v) {
  if (!v.is_number()) return fail(invalid_type(describe(v), expect::f64));
  return v.get<double>();
}

Result<std::int64_t> read_i64(const json& v) {
  // nlohmann's is_number_integer is also true for unsigned numbers, so these are excluded here and
  // range-checked below before the cast.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_value(describe(v), expect::i64));
    }
    return static_cast<std::int64_t>(n);
  }
  return fail(invalid_type(describe(v), expect::i64));
}

// With max 65535, 70000 and -1 are invalid values, while 80.0 is an invalid type because it is
// stored as a float.
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(describe(v), expected));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would otherwise turn -1 into the largest 64-bit
    // number and let it pass when max is that large.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(describe(v), expected));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(describe(v), expected));
}

}  // namespace velmora::json
