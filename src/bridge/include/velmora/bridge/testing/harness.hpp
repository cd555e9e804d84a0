#pragma once

// In-process bridge for command tests: a registry, an App whose windows are a
// recorder, a dispatcher with an inline main thread and an io_context as the
// runtime, driven by the test's own thread.
//
//   testing::Harness h;
//   h.states().manage(std::make_shared<SecretsState>(...));
//   h.registry().task("list_devices", body);
//   json::Reply r = h.call("list_devices", nlohmann::json::object());
//   EXPECT_EQ(r, json::Reply::success("[]"));
//   EXPECT_EQ(h.events().size(), 0u);
//
// call() runs the runtime until the reply arrives (at most `timeout`); start()
// and wait() split that for calls that must overlap (a prompt and its answer).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/events.hpp"

namespace boost::asio {
class io_context;
}

namespace velmora::bridge::testing {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

class RecordingEmitter final : public shell::PageEvents {
 public:
  void deliver(std::string_view name, std::string_view payload_json) override;
  std::vector<RecordedEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// The reply slot of one call; filled from whichever thread answers.
class PendingReply {
 public:
  bool ready() const;
  std::optional<json::Reply> get() const;
  int answers() const;  // how many times the call was answered

 private:
  friend class Harness;
  void set(json::Reply reply);
  mutable std::mutex mutex_;
  std::optional<json::Reply> reply_;
  int answers_ = 0;
};

class Harness {
 public:
  // `permit` decides the grants of framework commands; all are granted by default.
  explicit Harness(PermitFn permit = grant_all());
  ~Harness();

  static PermitFn grant_all() {
    return [](std::string_view) -> Result<void> { return {}; };
  }

  CommandRegistry& registry() { return registry_; }
  App& app() { return *app_; }
  StateRegistry& states() { return app_->states(); }
  std::vector<RecordedEvent> events() const { return windows_->events(); }
  std::vector<int> exit_requests() const;
  boost::asio::io_context& runtime() { return *runtime_; }

  // Dispatches and waits for the reply. A call that is not answered within the
  // timeout gives a rejection "no reply within the timeout".
  json::Reply call(std::string_view name, nlohmann::json payload,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  json::Reply call_bytes(std::string_view name, Bytes payload,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::shared_ptr<PendingReply> start(std::string_view name, Payload payload);
  json::Reply wait(const std::shared_ptr<PendingReply>& pending,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs ready runtime work without waiting for anything in particular.
  void run_ready();

  // What dispatch() returned for the most recent start().
  bool last_dispatch_known() const { return last_known_; }

 private:
  std::shared_ptr<RecordingEmitter> windows_;
  mutable std::mutex exit_mutex_;
  std::vector<int> exit_requests_;
  std::unique_ptr<App> app_;
  CommandRegistry registry_;
  InlineMainThread main_thread_;
  std::unique_ptr<boost::asio::io_context> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  bool last_known_ = false;
};

}  // namespace velmora::bridge::testing
