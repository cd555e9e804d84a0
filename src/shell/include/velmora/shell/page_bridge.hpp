#pragma once

// What the page transports (the window's script message handler and the
// WebSocket of `velmora --serve`) need of the backend, and what they offer it.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/reply.hpp"
#include "velmora/shell/page_events.hpp"

namespace velmora::shell {

using PageReplyFn = std::function<void(json::Reply)>;

// One call frame of the page, {"id": integer, "cmd": text, "args": value},
// read by the strict JSON reader (one value, nesting depth limit, valid UTF-8).
struct PageCall {
  // The "id" in integer form when it is a safe integer (|id| ≤ 2^53 − 1, the
  // numbers the page's JavaScript holds exactly).
  std::optional<std::string> id;
  // Any other "id" that is a number or a text, as JSON text: the call is
  // refused under that id, which the page reads back as it wrote it.
  std::optional<std::string> unsafe_id;
  std::optional<std::string> cmd;  // the "cmd" text, when it is a text
  nlohmann::json args;             // the "args" value; an empty object when absent
  // Why the frame is refused whole under its id: the strict reader refused it
  // (a key given twice among them) or it is not an object. It then has no cmd.
  std::optional<std::string> refused;
};

// Nothing when the text holds no call id a reply could name: one that is not
// a JSON object (or an array starting with one) with an "id" member that is
// a number or a text.
std::optional<PageCall> parse_page_call(std::string_view text);

// The page connection a call came through, held while it is open; what the
// backend binds to it (a page's marks) goes when it closes.
using PageToken = std::shared_ptr<const void>;

// Where the page's calls go. Called from any thread; `reply` runs exactly
// once, from any thread.
class PageCalls {
 public:
  virtual ~PageCalls() = default;
  virtual void call(std::string name, nlohmann::json args, PageReplyFn reply) = 0;
  // The same, through the page connection `page`.
  virtual void call_from(const PageToken& /*page*/, std::string name, nlohmann::json args, PageReplyFn reply) {
    call(std::move(name), std::move(args), std::move(reply));
  }
};

// Hands every event to each transport added.
class PageEventsFanout final : public PageEvents {
 public:
  void add(std::shared_ptr<PageEvents> transport) {
    std::lock_guard lock(mutex_);
    transports_.push_back(std::move(transport));
  }
  void deliver(std::string_view name, std::string_view payload_json) override {
    std::vector<std::shared_ptr<PageEvents>> copy;
    {
      std::lock_guard lock(mutex_);
      copy = transports_;
    }
    for (const auto& t : copy) t->deliver(name, payload_json);
  }
  void deliver_stream(const StreamEvent& event) override {
    std::vector<std::shared_ptr<PageEvents>> copy;
    {
      std::lock_guard lock(mutex_);
      copy = transports_;
    }
    for (const auto& t : copy) t->deliver_stream(event);
  }
  // The slowest transport's.
  std::size_t backlog() const override {
    std::lock_guard lock(mutex_);
    std::size_t most = 0;
    for (const auto& t : transports_) most = std::max(most, t->backlog());
    return most;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PageEvents>> transports_;
};

// The reply to a frame whose id is not a safe integer, under that id.
std::string unsafe_id_reply(std::string_view id_json);

// Why a frame gets no reply (it holds no id a reply could name).
std::string_view unanswerable_frame_reason(std::string_view text);

// The page's reply object: {"ok": VALUE} or {"err": "TEXT"}.
std::string reply_object(const json::Reply& reply);

}  // namespace velmora::shell
