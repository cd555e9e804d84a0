#pragma once

// The command bridge, free of any transport: a call (name, JSON payload, reply
// callback) comes in, the reply goes out through the callback exactly once.
//
// Registering a body. The body's parameters mirror the command's row of the
// command table, in order, with these C++ types:
//
//   application handle        AppHandle
//   state `SecretsState`          SecretsState&  or  std::shared_ptr<SecretsState>
//   text / path / boolean     std::string / std::filesystem::path / bool
//   secret text               core::SecretString (a wrong value is named by its kind only)
//   u16 / u32 / u64           std::uint16_t / std::uint32_t / std::uint64_t
//   list of texts             std::vector<std::string>
//   list of text pairs        std::vector<std::pair<std::string, std::string>>
//   optional X                std::optional<X>
//   record or enumeration R   R (json::ValueReader<R>::name must equal the table's name;
//                             a record gets it from static json_name + read_json)
//   list of records R         std::vector<R>
//
// Main-thread commands return Result<T>, task commands
// boost::asio::awaitable<Result<T>>; T is void (reply null) or anything with a
// json::write_json overload (nlohmann::json, std::string, bool, records...).
//
//   registry.main("set_menu_checked",
//       [](std::string id, bool checked, MenuState& menu) -> Result<void> { ... });
//   registry.task("resize_pty",
//       [](TerminalsState& terminals, std::string session_id, std::uint16_t cols,
//          std::uint16_t rows) -> boost::asio::awaitable<Result<void>> { ... });
//
// Registration checks the body against the table (name, main or task, every
// parameter's kind, optionality and type name) and aborts on a mismatch: that
// is a programmer error, found at start-up. The decoding itself is generic:
// the table gives the keys and their order, the C++ types give the readers.
// Until a body is registered, the name is answered "Command <name> not found".
//
// Register every body before the first dispatch; the registry is read-only
// afterwards.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/command_table.hpp"
#include "velmora/bridge/state_registry.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/reply.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::bridge {

using Bytes = std::vector<std::uint8_t>;
// The call's body: normally one JSON value; a raw byte body is refused by every
// command with a JSON argument and ignored by the others.
using Payload = std::variant<nlohmann::json, Bytes>;
using ReplyFn = std::function<void(json::Reply)>;

struct Call {
  std::string name;
  Payload payload;
  ReplyFn reply;  // called exactly once, from any thread
  // The page connection it came through (AppHandle::calling_page); null from inside the program.
  std::shared_ptr<const void> page = nullptr;
};

// Runs work on the host's main thread: inline when already on it (so that
// main-thread commands answer before dispatch returns), posted otherwise.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void execute(std::function<void()> work) = 0;
};

// For hosts that always dispatch on their main thread, and for tests.
class InlineMainThread final : public MainThread {
 public:
  void execute(std::function<void()> work) override { work(); }
};

// Rejection texts of the bridge.
std::string command_not_found(std::string_view name);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string state_not_managed(std::string_view key, std::string_view command);

// What a stub body sees: the JSON arguments of its row, checked by kind and in
// order (records unread, as the raw value), null for an absent optional one.
struct DecodedArgs {
  const CommandSpec* command = nullptr;
  std::vector<std::pair<std::string_view, nlohmann::json>> values;
  const nlohmann::json& operator[](std::string_view key) const;
};
using StubBody = std::function<Result<nlohmann::json>(const DecodedArgs&, AppHandle)>;

namespace detail {

template <class T>
inline constexpr bool always_false = false;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
struct awaitable_value {
  static constexpr bool ok = false;
};
template <class T>
struct awaitable_value<boost::asio::awaitable<T>> {
  static constexpr bool ok = true;
  using type = T;
};

template <class T>
concept Named = requires {
  { json::ValueReader<T>::name } -> std::convertible_to<std::string_view>;
};

// How a body's parameter type maps onto a row of the command table.
struct Shape {
  ParamKind kind;
  bool optional;
  std::string_view type_name;
  bool named;  // a record or enumeration type (matches either kind)
};

template <class P>
constexpr Shape shape_of() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, AppHandle>) {
    return {ParamKind::app, false, {}, false};
  } else if constexpr (is_shared_ptr<D>::value) {
    static_assert(ManagedState<typename D::element_type>, "shared_ptr parameters must be managed states");
    return {ParamKind::state, false, D::element_type::state_name, false};
  } else if constexpr (ManagedState<D>) {
    static_assert(std::is_lvalue_reference_v<P>, "take a managed state by reference or shared_ptr");
    return {ParamKind::state, false, D::state_name, false};
  } else if constexpr (is_optional<D>::value) {
    Shape s = shape_of<typename D::value_type>();
    s.optional = true;
    return s;
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, core::SecretString>) {
    return {ParamKind::text, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
    return {ParamKind::path, false, {}, false};
  } else if constexpr (std::is_same_v<D, bool>) {
    return {ParamKind::boolean, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::uint16_t>) {
    return {ParamKind::u16, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::uint32_t>) {
    return {ParamKind::u32, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::uint64_t>) {
    return {ParamKind::u64, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::vector<std::string>>) {
    return {ParamKind::text_list, false, {}, false};
  } else if constexpr (std::is_same_v<D, std::vector<std::pair<std::string, std::string>>>) {
    return {ParamKind::text_pair_list, false, {}, false};
  } else if constexpr (is_vector<D>::value) {
    static_assert(Named<typename D::value_type>, "list elements must be records");
    return {ParamKind::record_list, false, json::ValueReader<typename D::value_type>::name, false};
  } else if constexpr (Named<D>) {
    return {ParamKind::record, false, json::ValueReader<D>::name, true};
  } else {
    static_assert(always_false<P>, "this parameter type has no place in the command table");
  }
}

// What a parameter is held as while the call runs.
template <class P>
struct Slot {
  using type = std::remove_cvref_t<P>;
};
template <class P>
  requires(ManagedState<std::remove_cvref_t<P>>)
struct Slot<P> {
  using type = std::shared_ptr<std::remove_cvref_t<P>>;
};
template <class P>
using slot_t = typename Slot<P>::type;

template <class P>
decltype(auto) unwrap(slot_t<P>& slot) {
  if constexpr (ManagedState<std::remove_cvref_t<P>>) {
    return static_cast<std::remove_cvref_t<P>&>(*slot);
  } else if constexpr (std::is_lvalue_reference_v<P>) {
    return static_cast<P>(slot);
  } else {
    return std::move(slot);
  }
}

// The payload value of one JSON parameter: nullptr when an optional one is
// absent or null. Errors are the complete rejection texts.
Result<const nlohmann::json*> locate_argument(const CommandSpec& command, const ParamSpec& param,
                                              const Payload& payload);

template <class P>
Result<slot_t<P>> decode_param(const CommandSpec& command, const ParamSpec& param, const Payload& payload,
                               AppHandle app) {
  using S = slot_t<P>;
  if constexpr (std::is_same_v<S, AppHandle>) {
    return app;
  } else if constexpr (is_shared_ptr<S>::value) {
    auto state = app.states().template try_get<typename S::element_type>();
    if (!state) return fail(state_not_managed(param.key, command.name));
    return state;
  } else {
    auto found = locate_argument(command, param, payload);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) {
      if constexpr (is_optional<S>::value) return S{};
      return fail(invalid_args(param.key, command.name, "missing value"));  // unreachable: checked by the table
    }
    auto value = json::read_value<S>(**found);
    if (!value) return fail(invalid_args(param.key, command.name, value.error().message));
    return value;
  }
}

template <class... P, std::size_t... I>
Result<std::tuple<slot_t<P>...>> decode_all(const CommandSpec& command, const Payload& payload, AppHandle app,
                                            std::index_sequence<I...>) {
  std::tuple<std::optional<slot_t<P>>...> slots;
  std::optional<Error> error;
  const auto step = [&]<std::size_t K, class Q>() {
    auto r = decode_param<Q>(command, command.params[K], payload, app);
    if (!r) {
      error = r.error();
      return false;
    }
    std::get<K>(slots).emplace(std::move(*r));
    return true;
  };
  (void)step;
  (void)(step.template operator()<I, P>() && ...);
  if (error) return std::unexpected(std::move(*error));
  return std::tuple<slot_t<P>...>(std::move(*std::get<I>(slots))...);
}

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

// Aborts unless the body's shapes fit the row; returns the row.
const CommandSpec& checked_command(std::string_view name, RunsOn registered_as, const std::vector<Shape>& shapes);

// A shortcut's answer: at once, or from a task that waits until it is told.
using ShortcutAnswer = std::variant<json::Reply, boost::asio::awaitable<json::Reply>>;

// What names a failed call whose answer was never told.
json::Reply untold_answer();

template <class T>
boost::asio::awaitable<json::Reply> answer_when_told(runtime::OneshotReceiver<Result<T>> later) {
  auto told = co_await later.recv();
  if (!told) co_return untold_answer();
  co_return json::encode_command_reply(*told);
}

template <class T>
ShortcutAnswer shortcut_answer(Result<T> outcome) {
  return json::encode_command_reply(outcome);
}

// A call the shortcut took whose outcome comes later is answered then; one
// told already, at once.
template <class T>
ShortcutAnswer shortcut_answer(std::variant<Result<T>, runtime::OneshotReceiver<Result<T>>> taken) {
  if (const auto* outcome = std::get_if<Result<T>>(&taken)) return json::encode_command_reply(*outcome);
  auto& later = std::get<runtime::OneshotReceiver<Result<T>>>(taken);
  auto told = later.try_recv();
  if (told) return json::encode_command_reply(*told);
  if (told.error().kind != runtime::RecvError::Kind::empty) return untold_answer();
  return answer_when_told(std::move(later));
}

template <class F, class Args>
struct Binder;

template <class F, class... P>
struct Binder<F, std::tuple<P...>> {
  static std::vector<Shape> shapes() { return {shape_of<P>()...}; }

  template <std::size_t... I>
  static decltype(auto) invoke(F& body, std::tuple<slot_t<P>...>& slots, std::index_sequence<I...>) {
    return body(unwrap<P>(std::get<I>(slots))...);
  }

  static json::Reply run_main(F& body, const CommandSpec& command, const Payload& payload, AppHandle app) {
    auto slots = decode_all<P...>(command, payload, app, std::index_sequence_for<P...>{});
    if (!slots) return json::Reply::rejection(slots.error().message);
    return json::encode_command_reply(invoke(body, *slots, std::index_sequence_for<P...>{}));
  }

  // The answer of a shortcut body (one returning std::optional<Result<T>>,
  // or std::optional of a Result<T> or the receiver of one), or nothing when
  // it gave none or the arguments did not decode.
  static std::optional<ShortcutAnswer> run_now(F& body, const CommandSpec& command, const Payload& payload,
                                               AppHandle app) {
    auto slots = decode_all<P...>(command, payload, app, std::index_sequence_for<P...>{});
    if (!slots) return std::nullopt;
    auto outcome = invoke(body, *slots, std::index_sequence_for<P...>{});
    if (!outcome) return std::nullopt;
    return shortcut_answer(std::move(*outcome));
  }

  // The body and the payload live in this coroutine's frame until it ends.
  static boost::asio::awaitable<json::Reply> run_task(F body, const CommandSpec* command, Payload payload,
                                                      AppHandle app) {
    auto slots = decode_all<P...>(*command, payload, app, std::index_sequence_for<P...>{});
    if (!slots) co_return json::Reply::rejection(slots.error().message);
    auto outcome = co_await invoke(body, *slots, std::index_sequence_for<P...>{});
    co_return json::encode_command_reply(outcome);
  }
};

// The calls of a command with a shortcut that wait for their task, in call
// order, one lane for each value of the command's first text argument (one
// session's keys): a lane's calls run one after another, and a lane that
// waits holds up no other. A lane is there while one of its tasks has not
// ended.
struct TaskLine {
  struct Lane {
    std::deque<Call> waiting;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Lane> lanes;  // guarded by mutex
};

}  // namespace detail

class CommandRegistry {
 public:
  struct Entry {
    const CommandSpec* command = nullptr;
    std::function<json::Reply(const Payload&, AppHandle)> run_main;
    std::function<boost::asio::awaitable<json::Reply>(Payload, AppHandle)> run_task;
    // A task's shortcut: its answer, given on the dispatching thread or by a
    // task that waits for it, or nothing when the command's task must run.
    std::function<std::optional<detail::ShortcutAnswer>(const Payload&, AppHandle)> run_now;
    // With a shortcut: its tasks run one after another in call order, and
    // the shortcut is taken only while none waits or runs, so that no call
    // overtakes an earlier one.
    std::shared_ptr<detail::TaskLine> line;
  };

  CommandRegistry();

  template <class F>
  void main(std::string_view name, F body) {
    using Traits = detail::fn_traits<F>;
    using B = detail::Binder<F, typename Traits::args>;
    static_assert(detail::is_result<typename Traits::result>::value, "a main-thread body returns Result<T>");
    const CommandSpec& command = detail::checked_command(name, RunsOn::main, B::shapes());
    Entry entry;
    entry.command = &command;
    entry.run_main = [body = std::move(body), &command](const Payload& payload, AppHandle app) mutable {
      return B::run_main(body, command, payload, app);
    };
    add(std::move(entry));
  }

  template <class F>
  void task(std::string_view name, F body) {
    add(task_entry(name, std::move(body)));
  }

  // A task with a shortcut: `now` takes the same parameters, never waits and
  // returns std::optional<Result<T>>, the answer when it could give one at
  // once (the task then does not run) or nothing; or std::optional of
  // std::variant<Result<T>, runtime::OneshotReceiver<Result<T>>>, when it may
  // take the call and be told its outcome later, which then answers it.
  // Arguments that do not decode go to the task, which refuses them.
  template <class F, class G>
  void task(std::string_view name, F body, G now) {
    auto entry = task_entry(name, std::move(body));
    using B = detail::Binder<G, typename detail::fn_traits<G>::args>;
    const CommandSpec& command = detail::checked_command(name, RunsOn::task, B::shapes());
    entry.run_now = [now = std::move(now), &command](const Payload& payload, AppHandle app) mutable {
      return B::run_now(now, command, payload, app);
    };
    entry.line = std::make_shared<detail::TaskLine>();
    add(std::move(entry));
  }

  // A body that sees the arguments as checked JSON values, for any command:
  // placeholders and the bridge's own tests.
  void stub(std::string_view name, StubBody body);

  std::shared_ptr<const Entry> find(std::string_view name) const;

 private:
  template <class F>
  Entry task_entry(std::string_view name, F body) {
    using Traits = detail::fn_traits<F>;
    using B = detail::Binder<F, typename Traits::args>;
    using Awaited = detail::awaitable_value<typename Traits::result>;
    static_assert(Awaited::ok, "a task body returns boost::asio::awaitable<Result<T>>");
    static_assert(detail::is_result<typename Awaited::type>::value, "a task body returns awaitable<Result<T>>");
    const CommandSpec& command = detail::checked_command(name, RunsOn::task, B::shapes());
    Entry entry;
    entry.command = &command;
    entry.run_task = [body = std::move(body), &command](Payload payload, AppHandle app) {
      return B::run_task(body, &command, std::move(payload), app);
    };
    return entry;
  }

  void add(Entry entry);
  std::vector<std::shared_ptr<const Entry>> entries_;  // by table index
};

// Whether the caller holds a grant; the error is the refusal text.
using PermitFn = std::function<Result<void>(std::string_view permission)>;

class Dispatcher {
 public:
  // Without `permit`, every command that needs a grant is refused.
  Dispatcher(const CommandRegistry& registry, AppHandle app, MainThread& main_thread,
             boost::asio::any_io_executor runtime, PermitFn permit = {});

  // Answers the call exactly once, now (main-thread commands, when called on
  // the main thread, and tasks whose shortcut answered) or later from a
  // runtime thread (task commands). Returns
  // false when the name is not a command with a body; the call has then been
  // answered "Command <name> not found".
  // A command whose row names a grant runs only when `permit` allows it.
  bool dispatch(Call call);

  Result<void> permit(std::string_view permission) const;

 private:
  bool dispatch_in_line(std::shared_ptr<const CommandRegistry::Entry> entry, Call call);
  static boost::asio::awaitable<void> run_lane(std::shared_ptr<const CommandRegistry::Entry> entry, AppHandle app,
                                               std::string lane);

  const CommandRegistry& registry_;
  AppHandle app_;
  MainThread& main_thread_;
  boost::asio::any_io_executor runtime_;
  PermitFn permit_;
};

}  // namespace velmora::bridge
