/*
 * Builds JSON text by appending to one string, compact or indented. Each value or key first goes
 * through before_value, which places commas and line breaks from a stack of open containers and a
 * flag set by the last key. Callers pair each begin with its own end and, inside objects, write a
 * key before each value. An error met on the way is kept while writing goes on, and comes out only
 * at finish.
 */
#include "velmora/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text_util.hpp"
#include "velmora/core/escape.hpp"

namespace velmora::json {

namespace {

// Bytes copied as they are: printable ASCII other than '"' and '\\'.
constexpr auto k_plain = [] {
  std::array<bool, 256> plain{};
  // The range includes 0x7F, which JSON allows unescaped; bytes from 0x80 up stay false so that
  // they reach the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

// The index `plain` marks the start of the run not yet copied. Valid multi-byte sequences only
// move `i` on and stay in the run; an escape or a replacement first flushes the run, then restarts
// it behind the handled bytes.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // One pass; runs that need nothing are copied whole.
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (k_plain[u]) {
      ++i;
      continue;
    }
    if (u >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = detail::utf8_sequence_length(text, i, bad);
      if (n != 0) {
        i += n;
        continue;
      }
      out.append(text.data() + plain, i - plain);
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.data() + plain, i - plain);
      core::append_string_escape(out, u, core::HexCase::lower);
      ++i;
    }
    plain = i;
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

std::string format_float(double value) {
  // JSON has no form for NaN or infinity, and shortest_digits needs a finite number.
  if (!std::isfinite(value)) return "null";
  const detail::ShortestDigits d = detail::shortest_digits(value);
  // Plain notation covers exponents -5 to 15: 0.00001 stays as it is, while 1e16 is written 1e+16
  // and 0.0000015 is written 1.5e-6.
  if (d.exponent >= -5 && d.exponent <= 15) return detail::plain_decimal(d);
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits.front());
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(d.exponent));
  return out;
}

Writer::Writer(Layout layout) : layout_(layout) { out_.reserve(128); }

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// Runs before anything that fills a place in a container. A value right after its key needs no
// separator, since the key already counted as the member and wrote the comma and indent; at the
// top level there is nothing to separate.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  // The count is raised even for the first member, because the end methods use it to tell an empty
  // container from a filled one.
  if (level.members++ > 0) out_.push_back(',');
  if (layout_ == Layout::pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void Writer::end_object() {
  // A container must be open here. The count is read before the pop destroys its level.
  const std::size_t members = stack_.back().members;
  stack_.pop_back();
  // Indenting after the pop uses the outer depth, which lines the brace up with the line that
  // opened the object. An empty object stays {} on one line.
  if (layout_ == Layout::pretty && members > 0) newline_indent();
  out_.push_back('}');
}

void Writer::end_array() {
  const std::size_t members = stack_.back().members;
  stack_.pop_back();
  if (layout_ == Layout::pretty && members > 0) newline_indent();
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += layout_ == Layout::pretty ? ": " : ":";
  // Set last, because before_value above would take the flag for its own and skip the comma.
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::value(std::int64_t n) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out_.append(buf, end);
}

void Writer::value(std::uint64_t n) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out_.append(buf, end);
}

void Writer::value(double x) {
  before_value();
  out_ += format_float(x);
}

void Writer::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void Writer::value(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // A path that is not UTF-8 has no exact JSON string. The error is recorded, and null still fills
  // the place, so the separators and the pending key stay consistent.
  if (!detail::is_valid_utf8(native)) {
    fail(std::string(k_invalid_path_text));
    null();
    return;
  }
  value(std::string_view(native));
}

// Walks the tree recursively through the same calls a hand-written caller would use, so layout and
// escaping match. The stack use grows with the nesting depth.
void Writer::value(const nlohmann::json& generic) {
  using T = nlohmann::json::value_t;
  switch (generic.type()) {
    case T::null:
    case T::discarded: null(); break;
    case T::boolean: value(generic.get<bool>()); break;
    case T::number_integer: value(generic.get<std::int64_t>()); break;
    case T::number_unsigned: value(generic.get<std::uint64_t>()); break;
    case T::number_float: value(generic.get<double>()); break;
    case T::string: value(std::string_view(generic.get_ref<const std::string&>())); break;
    case T::array:
      begin_array();
      for (const auto& item : generic) value(item);
      end_array();
      break;
    case T::object:
      begin_object();
      for (const auto& [k, v] : generic.items()) {
        key(k);
        value(v);
      }
      end_object();
      break;
    case T::binary:
      // JSON has no binary type, so the bytes become an array of numbers: 00 ff is written
      // [0,255].
      begin_array();
      for (const auto byte : generic.get_binary()) value(static_cast<std::uint64_t>(byte));
      end_array();
      break;
  }
}

void Writer::fail(std::string message) {
  // The first error wins; later ones are dropped.
  if (!error_) error_ = std::move(message);
}

// Callable only on an rvalue, since it moves the text or the error out and leaves the writer
// spent.
Result<std::string> Writer::finish() && {
  if (error_) return velmora::fail(std::move(*error_));
  return std::move(out_);
}

}  // namespace velmora::json
