#pragma once

// In-test pieces for the chat library: an event sink that records the
// requests and lets the test wait for them, and a runner of coroutines on a
// shared runtime.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/chat/approvals.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::chat::test {

class RecordingEvents final : public ApprovalEvents {
 public:
  // Every emitted event as "name payload-json", in order.
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Fails every emit with this text while set.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Waits (at most 20 s) until `count` events have been emitted; the
  // request id of the last one, or nothing.
  std::optional<std::string> wait_for_events(std::size_t count) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ids_.size() >= count; })) return std::nullopt;
    return ids_[count - 1];
  }
  // Called with each request's event name and id after it is recorded, on
  // the emitting task: an immediate answer, as a quick user gives.
  void answer_with(std::function<void(std::string_view name, const std::string& id)> answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  std::vector<std::string> request_ids() const {
    std::lock_guard lock(mu_);
    return ids_;
  }

  Result<void> ask_user(const AskUserRequest& r) override { return record("ask-user:request", r, r.request_id); }
  Result<void> propose_command(const ProposeCommandRequest& r) override {
    return record("propose-command:request", r, r.request_id);
  }
  Result<void> propose_api_call(const ProposeApiCallRequest& r) override {
    return record("propose-api-call:request", r, r.request_id);
  }
  Result<void> cancel(const ProposeCommandCancel& r) override { return record("propose-command:cancel", r, {}); }

 private:
  template <class T>
  Result<void> record(std::string_view name, const T& payload, const std::string& id) {
    std::function<void(std::string_view, const std::string&)> answer;
    {
      std::lock_guard lock(mu_);
      if (failure_) return fail(*failure_);
      seen_.push_back(std::string(name) + " " + json::encode_compact(payload).value());
      if (!id.empty()) ids_.push_back(id);
      answer = answer_;
      cv_.notify_all();
    }
    if (answer && !id.empty()) answer(name, id);
    return {};
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::vector<std::string> ids_;
  std::optional<std::string> failure_;
  std::function<void(std::string_view, const std::string&)> answer_;
};

}  // namespace velmora::chat::test
