/*
 * Drives commands in-process for tests: start() dispatches a call with a reply function that fills
 * a PendingReply, and wait() runs the io_context on the test's thread until that slot has an
 * answer. call() and call_bytes() chain the two. Events and exit codes are collected on the side,
 * under their own locks. Each run of the runtime comes after a restart(), because an io_context
 * that ran out of work stays stopped and would run nothing.
 */
#include "velmora/bridge/testing/harness.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace velmora::bridge::testing {

void RecordingEmitter::deliver(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  // Copies the views, whose text need not outlive the call.
  events_.push_back(RecordedEvent{std::string(name), std::string(payload_json)});
}

std::vector<RecordedEvent> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool PendingReply::ready() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<json::Reply> PendingReply::get() const {
  std::lock_guard lock(mutex_);
  return reply_;
}

int PendingReply::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

void PendingReply::set(json::Reply reply) {
  std::lock_guard lock(mutex_);
  // Counts before the check, so a second answer makes answers() 2 while the first reply stays.
  ++answers_;
  if (!reply_) reply_ = std::move(reply);
}

Harness::Harness(PermitFn permit)
    : windows_(std::make_shared<RecordingEmitter>()),
      app_(std::make_unique<App>(windows_,
                                 [this](int code) {
                                   std::lock_guard lock(exit_mutex_);
                                   exit_requests_.push_back(code);
                                 })),
      runtime_(std::make_unique<boost::asio::io_context>()),
      dispatcher_(std::make_unique<Dispatcher>(registry_, app_->handle(), main_thread_, runtime_->get_executor(),
                                               std::move(permit))) {}

Harness::~Harness() {
  // Finish what was started so that no task outlives the states it uses.
  runtime_->restart();
  runtime_->run_for(std::chrono::seconds(5));
  // The dispatcher was built on the runtime's executor, so it goes first.
  dispatcher_.reset();
  runtime_.reset();
}

std::vector<int> Harness::exit_requests() const {
  std::lock_guard lock(exit_mutex_);
  return exit_requests_;
}

std::shared_ptr<PendingReply> Harness::start(std::string_view name, Payload payload) {
  auto pending = std::make_shared<PendingReply>();
  // The reply function shares ownership of the slot, so a reply after the timeout still has
  // somewhere to go.
  last_known_ = dispatcher_->dispatch(Call{std::string(name), std::move(payload),
                                           [pending](json::Reply reply) { pending->set(std::move(reply)); }});
  return pending;
}

json::Reply Harness::wait(const std::shared_ptr<PendingReply>& pending, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int round = 0; round < 100000 && !pending->ready(); ++round) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    runtime_->restart();
    // A reply set on another thread does not wake the runtime, so slices of at most 50 ms let
    // ready() be asked again.
    runtime_->run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  // get() returns a copy, so this move leaves the slot filled.
  if (auto reply = pending->get()) return std::move(*reply);
  return json::Reply::rejection("no reply within the timeout");
}

void Harness::run_ready() {
  runtime_->restart();
  runtime_->poll();
}

json::Reply Harness::call(std::string_view name, nlohmann::json payload, std::chrono::milliseconds timeout) {
  return wait(start(name, std::move(payload)), timeout);
}

json::Reply Harness::call_bytes(std::string_view name, Bytes payload, std::chrono::milliseconds timeout) {
  return wait(start(name, std::move(payload)), timeout);
}

}  // namespace velmora::bridge::testing
