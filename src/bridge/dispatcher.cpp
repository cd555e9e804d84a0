/*
 * Checks command bodies against the table, stores them by table index, and carries a call to its
 * body and the answer back to the reply callback. A dispatched call is looked up by name, checked
 * for its grant, then run on the main thread, spawned on the runtime, or, for a task with a
 * shortcut, passed through a lane that keeps call order. An exception from a body becomes a
 * rejection, so the caller still hears back. Lanes are shared between threads under one mutex per
 * command, which is not held while a body runs.
 */
#include "velmora/bridge/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/core/log.hpp"
#include "velmora/json/enums.hpp"

namespace velmora::bridge {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// Searches the decoded values in order. An optional argument the page left out is there as null,
// so reading it is fine; a key that was not decoded, such as that of a state, ends the program.
const nlohmann::json& DecodedArgs::operator[](std::string_view key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  // A string_view need not end in a zero byte, so each text is printed with its length.
  std::fprintf(stderr, "command %.*s has no argument %.*s\n", static_cast<int>(command->name.size()),
               command->name.data(), static_cast<int>(key.size()), key.data());
  std::abort();
}

namespace detail {

json::Reply untold_answer() { return json::Reply::rejection("the command ended without an answer"); }

namespace {

[[noreturn]] void registration_error(std::string_view command, const std::string& what) {
  std::fprintf(stderr, "cannot register command %.*s: %s\n", static_cast<int>(command.size()), command.data(),
               what.c_str());
  std::abort();
}

std::string describe_shape(const ParamSpec& p) {
  std::string out = std::string(p.key) + " (" + std::string(to_text(p.kind));
  if (!p.type_name.empty()) out += " " + std::string(p.type_name);
  if (p.optional) out += ", optional";
  return out + ")";
}

// Optionality and type name must match exactly: an optional row needs a std::optional parameter in
// the body.
bool fits(const ParamSpec& p, const Shape& s) {
  if (p.optional != s.optional) return false;
  // The C++ type alone does not tell a record from an enumeration, so the row may be either as
  // long as the type names agree.
  if (s.named) {
    return (p.kind == ParamKind::record || p.kind == ParamKind::enumeration) && p.type_name == s.type_name;
  }
  return p.kind == s.kind && p.type_name == s.type_name;
}

}  // namespace

const CommandSpec& checked_command(std::string_view name, RunsOn registered_as, const std::vector<Shape>& shapes) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) registration_error(name, "no such command in the command table");
  if (command->runs_on != registered_as) {
    registration_error(name, command->runs_on == RunsOn::main ? "it runs on the main thread: use main()"
                                                              : "it runs as a task: use task()");
  }
  // Must come before the loop, which indexes the row's parameters by the body's count.
  if (shapes.size() != command->params.size()) {
    registration_error(name, "the body takes " + std::to_string(shapes.size()) + " parameters, the table lists " +
                                 std::to_string(command->params.size()));
  }
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!fits(command->params[i], shapes[i])) {
      registration_error(name,
                         "parameter " + std::to_string(i + 1) + " does not fit " + describe_shape(command->params[i]));
    }
  }
  return *command;
}

// Gives one of three results: an error, nullptr for an optional argument without a value, or a
// pointer into the payload. That pointer is good only while the payload stays alive and unchanged.
Result<const nlohmann::json*> locate_argument(const CommandSpec& command, const ParamSpec& param,
                                              const Payload& payload) {
  // Comes before the optional check, so a bytes payload is refused even when the argument could
  // have been left out.
  if (std::holds_alternative<Bytes>(payload)) {
    return fail(invalid_args(param.key, command.name,
                             "command " + std::string(command.name) + " expected a value for key " +
                                 std::string(param.key) + " but the IPC call used a bytes payload"));
  }
  const auto& object = std::get<nlohmann::json>(payload);
  const nlohmann::json* found = nullptr;
  // JSON that is not an object is treated like an object without keys: a required argument is
  // reported missing, an optional one counts as absent.
  if (object.is_object()) {
    const auto it = object.find(param.key);
    if (it != object.end()) found = &*it;
  }
  if (param.optional) {
    if (found == nullptr || found->is_null()) return nullptr;
    return found;
  }
  if (found == nullptr) {
    return fail(invalid_args(param.key, command.name,
                             "command " + std::string(command.name) + " missing required key " +
                                 std::string(param.key)));
  }
  // A required key holding null also ends up here; whether null is acceptable is left to the
  // value's reader.
  return found;
}

namespace {

template <class T>
Result<void> check_as(const nlohmann::json& v) {
  // The value read is dropped, as only success or the error text matters; the stub body receives
  // the raw JSON.
  auto r = json::read_value<T>(v);
  if (!r) return std::unexpected(r.error());
  return {};
}

// A JSON argument checked by its kind alone (stub bodies).
Result<void> check_by_kind(const ParamSpec& p, const nlohmann::json& v) {
  switch (p.kind) {
    case ParamKind::text: return check_as<std::string>(v);
    case ParamKind::path: return check_as<std::filesystem::path>(v);
    case ParamKind::boolean: return check_as<bool>(v);
    case ParamKind::u16: return check_as<std::uint16_t>(v);
    case ParamKind::u32: return check_as<std::uint32_t>(v);
    case ParamKind::u64: return check_as<std::uint64_t>(v);
    case ParamKind::text_list: return check_as<std::vector<std::string>>(v);
    case ParamKind::text_pair_list: return check_as<std::vector<std::pair<std::string, std::string>>>(v);
    case ParamKind::record_list: return check_as<std::vector<nlohmann::json>>(v);
    case ParamKind::enumeration:
      // These two type names are matched to their readers; a value of another enumeration passes
      // unread, as a record does.
      if (p.type_name == json::ValueReader<json::ImportSource>::name) return check_as<json::ImportSource>(v);
      if (p.type_name == json::ValueReader<json::ByokProvider>::name) return check_as<json::ByokProvider>(v);
      return {};
    case ParamKind::record:
    case ParamKind::app:
    case ParamKind::state: return {};
  }
  return {};
}

// Walks the parameters in row order and stops at the first failure, so the row's order decides
// which error the page sees. App and state parameters add no value: a row of one state, one text
// and two u16 gives three values.
Result<DecodedArgs> decode_by_kind(const CommandSpec& command, const Payload& payload, AppHandle app) {
  DecodedArgs args;
  args.command = &command;
  for (const auto& p : command.params) {
    if (p.kind == ParamKind::app) continue;
    if (p.kind == ParamKind::state) {
      // Only the state's presence is checked, since the body fetches it through its AppHandle.
      if (!app.states().contains(p.type_name)) return fail(state_not_managed(p.key, command.name));
      continue;
    }
    auto found = locate_argument(command, p, payload);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) {
      // Stored as null rather than skipped, so that the body can look the key up without aborting.
      args.values.emplace_back(p.key, nullptr);
      continue;
    }
    if (auto ok = check_by_kind(p, **found); !ok) {
      return fail(invalid_args(p.key, command.name, ok.error().message));
    }
    args.values.emplace_back(p.key, **found);
  }
  return args;
}

json::Reply run_stub(const StubBody& body, const CommandSpec& command, const Payload& payload, AppHandle app) {
  auto args = decode_by_kind(command, payload, app);
  if (!args) return json::Reply::rejection(args.error().message);
  return json::encode_command_reply(body(*args, app));
}

}  // namespace
}  // namespace detail

// The vector gets its size here and does not grow, so the rows must be installed before a registry
// is constructed. A slot stays null until its command has a body.
CommandRegistry::CommandRegistry() : entries_(command_table().size()) {}

void CommandRegistry::stub(std::string_view name, StubBody body) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) detail::registration_error(name, "no such command in the command table");
  Entry entry;
  entry.command = command;
  if (command->runs_on == RunsOn::main) {
    entry.run_main = [body, command](const Payload& payload, AppHandle app) {
      return detail::run_stub(body, *command, payload, app);
    };
  } else {
    entry.run_task = [body, command](Payload payload, AppHandle app) -> boost::asio::awaitable<json::Reply> {
      // The coroutine is an inner lambda without captures that takes everything by value.
      // Parameters are kept in the coroutine's frame, while captures would belong to the closure
      // object and depend on its lifetime.
      return [](StubBody b, const CommandSpec* c, Payload p, AppHandle a) -> boost::asio::awaitable<json::Reply> {
        co_return detail::run_stub(b, *c, p, a);
      }(body, command, std::move(payload), app);
    };
  }
  add(std::move(entry));
}

void CommandRegistry::add(Entry entry) {
  const std::size_t index = entry.command->index();
  // A slot is filled once; a second body for the same command aborts instead of replacing the
  // first.
  if (entries_[index]) detail::registration_error(entry.command->name, "a body is already registered");
  entries_[index] = std::make_shared<const Entry>(std::move(entry));
}

// Null means either an unknown name or a command without a body; dispatch answers both with the
// same text.
std::shared_ptr<const CommandRegistry::Entry> CommandRegistry::find(std::string_view name) const {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return nullptr;
  return entries_[command->index()];
}

Dispatcher::Dispatcher(const CommandRegistry& registry, AppHandle app, MainThread& main_thread,
                       boost::asio::any_io_executor runtime, PermitFn permit)
    : registry_(registry),
      app_(app),
      main_thread_(main_thread),
      runtime_(std::move(runtime)),
      permit_(std::move(permit)) {}

Result<void> Dispatcher::permit(std::string_view permission) const {
  if (!permit_) return fail("Command " + std::string(permission) + " not allowed by ACL");
  return permit_(permission);
}

namespace {

// A body must not throw; if one does, the call is still answered once.
json::Reply thrown(std::string_view command) {
  std::string what;
  try {
    // Rethrows the exception being handled to get at its text, so this function must be called
    // from inside a catch block; with no exception in flight, the bare throw ends the program.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  VLOG_ERROR("velmora_bridge::dispatcher", {{"e", what}}, "command {} threw", command);
  return json::Reply::rejection("command " + std::string(command) + " failed: " + what);
}

// The answer of a call a shortcut took, once it is told.
boost::asio::awaitable<void> answer_later(boost::asio::awaitable<json::Reply> later, ReplyFn reply,
                                          std::string_view command) {
  json::Reply answer;
  try {
    answer = co_await std::move(later);
  } catch (...) {
    answer = thrown(command);
  }
  reply(std::move(answer));
}

}  // namespace

bool Dispatcher::dispatch(Call call) {
  auto entry = registry_.find(call.name);
  if (!entry) {
    // Only the callback is moved out, so call.name can still be read for the text.
    auto reply = std::move(call.reply);
    reply(json::Reply::rejection(command_not_found(call.name)));
    return false;
  }
  if (!entry->command->permission.empty()) {
    if (auto allowed = permit(entry->command->permission); !allowed) {
      auto reply = std::move(call.reply);
      reply(json::Reply::rejection(allowed.error().message));
      // True although refused: the result tells whether the name has a body, not whether it ran.
      return true;
    }
  }
  if (entry->command->runs_on == RunsOn::main) {
    // Captures are initialized in order, so app reads call.page before call is moved from;
    // swapping the two would lose the page. The copied entry keeps the body alive until the work
    // has run.
    main_thread_.execute([entry, app = app_.for_page(call.page), call = std::move(call)]() mutable {
      json::Reply reply;
      try {
        reply = entry->run_main(call.payload, app);
      } catch (...) {
        reply = thrown(entry->command->name);
      }
      // Outside the try, so an exception from the callback does not lead to a second answer.
      call.reply(std::move(reply));
    });
    return true;
  }
  if (entry->line) return dispatch_in_line(std::move(entry), std::move(call));
  // co_spawn holds on to the lambda until its coroutine ends, so the captures remain usable after
  // a suspension.
  boost::asio::co_spawn(
      runtime_,
      [entry, app = app_.for_page(call.page), call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
        json::Reply reply;
        try {
          reply = co_await entry->run_task(std::move(call.payload), app);
        } catch (...) {
          reply = thrown(entry->command->name);
        }
        call.reply(std::move(reply));
      },
      boost::asio::detached);
  return true;
}

namespace {

// The value of the command's first text argument; empty when it has none.
std::string lane_of(const CommandSpec& command, const Payload& payload) {
  // Bytes, a non-object, or a missing or non-text value all give the empty lane, and the task then
  // reports the bad argument. With a first text argument of "a", the call goes to lane "a",
  // whatever later text arguments hold.
  const auto* args = std::get_if<nlohmann::json>(&payload);
  for (const auto& param : command.params) {
    if (param.kind != ParamKind::text) continue;
    if (args == nullptr || !args->is_object()) return {};
    const auto found = args->find(param.key);
    return found != args->end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  return {};
}

}  // namespace

bool Dispatcher::dispatch_in_line(std::shared_ptr<const CommandRegistry::Entry> entry, Call call) {
  auto& line = *entry->line;
  // Taken before the call is moved into a queue, since it reads the payload.
  auto lane = lane_of(*entry->command, call.payload);
  {
    std::lock_guard lock(line.mutex);
    // A lane that exists has a task still working through it, so this call queues behind the
    // earlier ones and the shortcut is not tried.
    if (auto found = line.lanes.find(lane); found != line.lanes.end()) {
      found->second.waiting.push_back(std::move(call));
      return true;
    }
  }
  std::optional<detail::ShortcutAnswer> now;
  try {
    // Runs without the lock, so a shortcut does not block other lanes. It sees the payload by
    // const reference, leaving the call whole for the task if it gives no answer.
    now = entry->run_now(call.payload, app_.for_page(call.page));
  } catch (...) {
    // A shortcut that throws has used up the call: the rejection is its answer and the task does
    // not run.
    now = thrown(entry->command->name);
  }
  if (now) {
    if (auto* reply = std::get_if<json::Reply>(&*now)) {
      call.reply(std::move(*reply));
      return true;
    }
    // Taken: what comes after it may go on at once, and it is answered once told.
    boost::asio::co_spawn(runtime_,
                          answer_later(std::move(std::get<boost::asio::awaitable<json::Reply>>(*now)),
                                       std::move(call.reply), entry->command->name),
                          boost::asio::detached);
    return true;
  }
  {
    std::lock_guard lock(line.mutex);
    // Whoever creates the lane starts its task, which gives a lane exactly one task at a time. The
    // key is copied here because lane is needed again for run_lane.
    auto [found, fresh] = line.lanes.try_emplace(lane);
    found->second.waiting.push_back(std::move(call));
    // A call from another thread went to its task meanwhile; that task
    // takes this one too.
    if (!fresh) return true;
  }
  boost::asio::co_spawn(runtime_, run_lane(std::move(entry), app_, std::move(lane)), boost::asio::detached);
  return true;
}

// Serves one lane until it is empty. Say call A created the lane and B arrives while A's body is
// suspended: B finds the lane and waits in it, A is answered, the loop takes B, and the next round
// finds nothing left and removes the lane.
boost::asio::awaitable<void> Dispatcher::run_lane(std::shared_ptr<const CommandRegistry::Entry> entry, AppHandle app,
                                                  std::string lane) {
  auto& line = *entry->line;
  for (;;) {
    std::optional<Call> call;
    {
      std::lock_guard lock(line.mutex);
      auto& waiting = line.lanes.at(lane).waiting;
      // The check and the erase share one hold of the lock. A new call therefore either is queued
      // before the check and gets served, or finds no lane and starts afresh; none is left in a
      // lane without a task.
      if (waiting.empty()) {
        line.lanes.erase(lane);
        co_return;
      }
      call.emplace(std::move(waiting.front()));
      waiting.pop_front();
    }
    // The lock is released by now: the coroutine may resume on another thread, and a mutex must be
    // unlocked by the thread that locked it.
    json::Reply reply;
    try {
      reply = co_await entry->run_task(std::move(call->payload), app.for_page(call->page));
    } catch (...) {
      reply = thrown(entry->command->name);
    }
    // Sent before the next call is taken, so a lane's answers go out in call order.
    call->reply(std::move(reply));
  }
}

}  // namespace velmora::bridge
