#pragma once

// The error of every credential operation. Its text (message()) is what a
// command shows; it never holds a secret.

#include <expected>
#include <string>
#include <string_view>

namespace velmora::auth {

struct SecretError {
  enum class Kind : unsigned char {
    unsupported,          // backend, operation
    unavailable,          // backend, reason
    not_found,            // backend
    op_cli,               // text
    resolve_failed,       // text
    enroll_failed,        // text
    key_file,             // text
    passphrase_required,  // -
    wrong_passphrase,     // -
    key_parse,            // text
  };

  Kind kind = Kind::resolve_failed;
  std::string backend;  // for unsupported, unavailable and not_found
  std::string detail;   // the operation, the reason, or the text

  static SecretError unsupported(std::string_view backend, std::string_view operation);
  static SecretError unavailable(std::string_view backend, std::string_view reason);
  static SecretError not_found(std::string_view backend);
  static SecretError op_cli(std::string_view text);
  static SecretError resolve_failed(std::string_view text);
  static SecretError enroll_failed(std::string_view text);
  static SecretError key_file(std::string_view text);
  static SecretError passphrase_required();
  static SecretError wrong_passphrase();
  static SecretError key_parse(std::string_view text);

  std::string message() const;

  friend bool operator==(const SecretError&, const SecretError&) = default;
};

// The user-facing text of an error, as commands return it.
std::string format_secret_error(const SecretError& error);

template <class T>
using SecretResult = std::expected<T, SecretError>;

}  // namespace velmora::auth
