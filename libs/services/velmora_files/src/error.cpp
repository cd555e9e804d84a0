/*
 * Turns file-transfer errors into text for a person to read. A FilesError holds one of several
 * kinds, and display visits it to build the sentence for that kind. A refused name takes a longer
 * path: quoted_name decodes it as UTF-8 and escapes what would not show, and the NameError
 * overload adds the reason.
 */
#include "velmora/files/error.hpp"

#include <fmt/format.h>

#include "velmora/files/names.hpp"

namespace velmora::files {
namespace {

// Merges the lambdas into one callable, so std::visit picks by the kind's type. With no catch-all
// among them, a kind added to the variant without its own lambda does not compile.
template <class... F>
struct errors_overloaded : F... {
  using F::operator()...;
};

// One UTF-8 sequence at `at`: its code point and length; an invalid byte
// gives U+FFFD and length 1.
std::pair<char32_t, std::size_t> errors_decode(std::string_view text, std::size_t at) {
  // The caller keeps `at` below text.size(). As an example, C3 A9 starts with cp = 3, then (3 <<
  // 6) | 0x29 gives U+00E9 with length 2.
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text uses up one byte only, so the bytes after it are
  // still looked at one by one.
  if (at + len > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::string_view display(NameError error) noexcept {
  switch (error) {
    case NameError::empty: return "the name is empty";
    case NameError::dot_entry: return "`.` and `..` are not transferable entries";
    case NameError::separator: return "the name contains a path separator";
    case NameError::control_char: return "the name contains a NUL or control character";
    case NameError::windows_reserved: return "the name is reserved or unusable on Windows";
  }
  return "the name is refused";
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t at = 0; at < name.size();) {
    const auto [cp, len] = errors_decode(name, at);
    // A real U+FFFD in the name is three bytes long, so length 1 tells a broken byte from it. The
    // real one is copied as it stands, the broken byte is escaped.
    const bool invalid = cp == 0xFFFD && len == 1 && static_cast<unsigned char>(name[at]) >= 0x80;
    switch (cp) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || invalid) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(name.substr(at, len));
        }
    }
    at += len;
  }
  out += '"';
  return out;
}

std::string display(const FilesError& error) {
  using namespace files_error;
  return std::visit(
      errors_overloaded{
          [](const SftpStart& e) { return "could not start an SFTP session on this connection: " + e.message; },
          [](const Remote& e) { return fmt::format("remote {} failed for {}: {}", e.op, e.path, e.message); },
          [](const Local& e) { return fmt::format("local {} failed for {}: {}", e.op, e.path, e.message); },
          [](const SessionClosed&) {
            // Wrapped in std::string because std::visit needs the same return type from every
            // lambda.
            return std::string("the file-transfer session is closed \u2014 reconnect to continue");
          },
          [](const InvalidName& e) {
            return fmt::format("refusing the name {}: {}", quoted_name(e.name), display(e.reason));
          },
          [](const LimitExceeded& e) { return fmt::format("{} exceeded Velmora's safety limit of {}", e.what, e.limit); },
          [](const Cancelled&) { return std::string("transfer cancelled"); },
          [](const NoFileName& e) { return e.path + " has no file name to transfer"; },
      },
      error.kind);
}

}  // namespace velmora::files
