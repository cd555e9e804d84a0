#pragma once

#include <pthread.h>

#include <string>

namespace velmora::runtime::detail {

// Linux keeps at most 15 characters of a thread name.
inline void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace velmora::runtime::detail
