#pragma once

// The file-transfer engine's errors; display() gives the text the user reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::files {

enum class NameError : std::uint8_t { empty, dot_entry, separator, control_char, windows_reserved };

std::string_view display(NameError error) noexcept;

namespace files_error {
struct SftpStart {
  std::string message;
};
struct Remote {
  std::string op;
  std::string path;
  std::string message;
};
struct Local {
  std::string op;
  std::string path;
  std::string message;
};
struct SessionClosed {};
struct InvalidName {
  NameError reason;
  std::string name;
};
struct LimitExceeded {
  std::uint64_t limit;
  std::string what;
};
struct Cancelled {};
struct NoFileName {
  std::string path;
};
}  // namespace files_error

struct FilesError {
  std::variant<files_error::SftpStart, files_error::Remote, files_error::Local, files_error::SessionClosed,
               files_error::InvalidName, files_error::LimitExceeded, files_error::Cancelled, files_error::NoFileName>
      kind;

  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind);
  }
};

std::string display(const FilesError& error);

// The name between double quotes with backslash escapes, so that a name with
// a line feed or a control character stays on one line.
std::string quoted_name(std::string_view name);

}  // namespace velmora::files
