#pragma once

// Growing buffers for secret bytes (a key file's text, a child's captured
// output). Every block the buffer gives back, on growth as on destruction,
// is overwritten with zeros first, so no stale copy is left behind.

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace velmora::auth {

namespace detail {
void wipe_bytes(void* data, std::size_t size) noexcept;
}

template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    detail::wipe_bytes(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<char, WipingAllocator<char>>;

inline std::string_view view(const SecretBytes& bytes) noexcept { return {bytes.data(), bytes.size()}; }

}  // namespace velmora::auth
