#pragma once

namespace velmora::ssh::detail {

// One visitor from several lambdas.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace velmora::ssh::detail
