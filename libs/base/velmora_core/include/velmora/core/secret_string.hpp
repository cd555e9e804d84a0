#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace velmora::core {

// A secret text (password, token, passphrase). Its bytes live in one buffer
// of its own that is wiped when released; it moves but copies only through
// clone(); formatting or streaming it shows "[secret]", never the text.
class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text);
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  // Takes the text and wipes the source string's bytes.
  explicit SecretString(std::string&& text);

  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  SecretString clone() const { return SecretString(expose()); }

  // The text itself, for the one place that must hand it on.
  std::string_view expose() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Compares in time that does not depend on where the texts differ (only
  // on their lengths).
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept;

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SecretString& secret);

}  // namespace velmora::core

template <>
struct fmt::formatter<velmora::core::SecretString> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const velmora::core::SecretString&, Context& ctx) const {
    return fmt::format_to(ctx.out(), "[secret]");
  }
};
