/*
 * Keeps a text in its own heap block, which is overwritten before it is freed. A move hands the
 * block over and leaves the source empty, so each block has one owner and is released once.
 * Printing shows a fixed word in place of the content.
 */
#include "velmora/core/secret_string.hpp"

#include <sodium.h>
#include <string.h>

#include <cstring>
#include <ostream>
#include <utility>

namespace velmora::core {

SecretString::SecretString(std::string_view text) {
  if (text.empty()) return;
  data_ = new char[text.size()];
  size_ = text.size();
  std::memcpy(data_, text.data(), text.size());
}

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) {
  // Wiped before clear(), which sets the size to zero and would leave nothing to measure the wipe
  // by.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretString::~SecretString() { release(); }

void SecretString::release() noexcept {
  if (data_ != nullptr) {
    // Unlike a plain memset before delete, this call is not optimized away.
    explicit_bzero(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

bool operator==(const SecretString& a, const SecretString& b) noexcept {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  // Takes the same time wherever the bytes differ; it needs equal lengths, checked above.
  return sodium_memcmp(a.data_, b.data_, a.size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretString&) { return out << "[secret]"; }

}  // namespace velmora::core
