#pragma once

// The managed states: exactly one shared instance per type, registered at
// start-up and handed to every command body that names it. A state type names
// itself for the command table:
//
//   struct SecretsState { static constexpr std::string_view state_name = "SecretsState"; ... };
//   states.manage(std::make_shared<SecretsState>(...));
//   std::shared_ptr<SecretsState> s = states.get<SecretsState>();   // aborts if never managed
//
// Lookups hold the registry's lock only for the lookup itself.

#include <concepts>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace velmora::bridge {

template <class T>
concept ManagedState = requires {
  { T::state_name } -> std::convertible_to<std::string_view>;
};

namespace detail {
[[noreturn]] void state_missing(std::string_view state_name);
}

class StateRegistry {
 public:
  // Registers the one instance of T; a second instance of the same type is
  // refused (returns false) and the first one stays.
  template <ManagedState T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    const std::type_index type(typeid(T));
    if (by_type_.contains(type)) return false;
    by_type_.emplace(type, Entry{std::static_pointer_cast<void>(std::move(state)), std::string(T::state_name)});
    return true;
  }

  template <ManagedState T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    const auto it = by_type_.find(std::type_index(typeid(T)));
    if (it == by_type_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second.instance);
  }

  // Programmer error (abort) when T was never managed.
  template <ManagedState T>
  std::shared_ptr<T> get() const {
    auto state = try_get<T>();
    if (!state) detail::state_missing(T::state_name);
    return state;
  }

  // Whether a state of that name is managed (for table-driven checks).
  bool contains(std::string_view state_name) const;

 private:
  struct Entry {
    std::shared_ptr<void> instance;
    std::string name;
  };
  mutable std::mutex mutex_;
  std::map<std::type_index, Entry> by_type_;
};

}  // namespace velmora::bridge
