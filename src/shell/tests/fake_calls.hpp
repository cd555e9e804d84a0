#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/shell/page_bridge.hpp"

namespace velmora::shell::test {

// Answers "echo" with its arguments and everything else the way the
// dispatcher answers unknown names; replies come from another thread.
// "key" is answered at once on the caller's thread, as a key written
// straight to its session is, after `output` (when set) ran there;
// "key-refused" is refused the same way.
class FakeCalls final : public PageCalls {
 public:
  void call(std::string name, nlohmann::json args, PageReplyFn reply) override {
    {
      std::lock_guard lock(mutex_);
      names_.push_back(name);
    }
    if (name == "key" || name == "key-refused") {
      if (output) output();
      reply(name == "key" ? json::Reply{true, "null"} : json::Reply{false, "session closed"});
      return;
    }
    std::thread answer([name = std::move(name), args = std::move(args), reply = std::move(reply)] {
      if (name == "echo") {
        reply({true, args.dump()});
      } else {
        reply({false, "Command " + name + " not found"});
      }
    });
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  // Waits for every answer given so far: none then reaches a server that is
  // being torn down.
  void finish() {
    std::vector<std::thread> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(answers_);
    }
    for (auto& a : answers) a.join();
  }
  ~FakeCalls() override { finish(); }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

  std::function<void()> output;  // set before the first call

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::thread> answers_;
};

}  // namespace velmora::shell::test
