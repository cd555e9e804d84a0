/*
 * Checks how an event travels through Events: its name is checked, its payload is encoded as JSON
 * text, and the text goes to the windows and to the listeners registered under that name. The
 * static assertions settle at compile time which pairs of event and payload are accepted. The
 * tests then compare what a RecordingEmitter stored for the windows with what listener lambdas
 * collected. One test emits on a second thread, and its Flag objects fix the order in which the
 * two threads move.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/bridge/events.hpp"
#include "velmora/bridge/testing/harness.hpp"

namespace velmora::bridge {
namespace {

using testing::RecordedEvent;
using testing::RecordingEmitter;

// The payload type is part of the event's type, so a call such as emit(k_links, {"a", "b"}) can
// build the vector from a braced list.
constexpr PageEvent<std::vector<std::string>> k_links{"deep-link://new-url", "app"};
constexpr PageEvent<NoPayload> k_quit{"app:confirm-quit", "app"};
constexpr PageEvent<std::string> k_log_changed{"session-log:changed", "terminal"};
constexpr PageEventPattern<std::string> k_output{"pty:", ":output", "terminal"};
// The space in the name makes it fail the name check at run time, though the declaration compiles.
constexpr PageEvent<NoPayload> k_spaced{"menu about", "menu"};
constexpr PageEvent<NoPayload> k_about{"menu:about", "menu"};
// A path can hold bytes that are not UTF-8, which gives a payload of the right type that still
// cannot be encoded.
constexpr PageEvent<std::filesystem::path> k_path{"bad:path", "test"};

// Only a declared event with a payload of its type compiles.
template <class Event, class... Payload>
concept Emittable = requires(Events& e, const Event& event, const Payload&... payload) { e.emit(event, payload...); };
template <class Event, class Payload>
concept Notifiable = requires(Events& e, const Event& event, const Payload& payload) {
  e.notify_listeners(event, payload);
};
static_assert(Emittable<PageEvent<std::string>, std::string>);
// A const char* converts to the declared std::string, and emit(k_log_changed, "s-1") relies on
// that.
static_assert(Emittable<PageEvent<std::string>, const char*>);
static_assert(Emittable<NamedEvent<std::string>, std::string>);
static_assert(Emittable<PageEvent<NoPayload>>);
static_assert(Notifiable<PageEvent<std::vector<std::string>>, std::vector<std::string>>);
// The refusals are a payload of another type, a payload for an event that has none, no payload
// where one is due, and a bare string in place of a declared event.
static_assert(!Emittable<PageEvent<std::string>, int>);
static_assert(!Emittable<NamedEvent<std::string>, std::vector<std::string>>);
static_assert(!Emittable<PageEvent<NoPayload>, std::string>);
static_assert(!Emittable<PageEvent<std::vector<std::string>>>);
static_assert(!Emittable<const char*>);
static_assert(!Emittable<std::string_view, std::string>);
static_assert(!Notifiable<const char*, std::vector<std::string>>);

TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
  // Letters and digits are meant in the Unicode sense: accented Latin, Arabic-Indic digits and CJK
  // characters pass just like ASCII ones.
  for (const char* ok : {"app:confirm-quit", "deep-link://new-url", "pty:0b5e-4c1a_x:output", "files:transfer:update",
                         "chat:\xc3\xa9t\xc3\xa9:completed", "pty:\xd9\xa1\xd9\xa2:output" /* Arabic-Indic digits */,
                         "menu:\xe6\x97\xa5\xe6\x9c\xac"}) {
    EXPECT_TRUE(check_event_name(ok)) << ok;
  }
  // Each name breaks the rule in one place. The lone 0xff byte is not valid UTF-8 at all, and the
  // error must still quote the name byte for byte.
  for (const char* bad : {"menu about", "pty:a.b:output", "trailing ", "tab\tname", "emoji\xf0\x9f\x98\x80", "bad\xff",
                          "semi;colon", "a+b"}) {
    auto r = check_event_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(bad));
  }
}

TEST(Events, DeliveredToWindowsAndListenersOfThatName) {
  auto windows = std::make_shared<RecordingEmitter>();
  Events events(windows);
  std::vector<std::string> heard;
  const auto id = events.listen("deep-link://new-url", [&](std::string_view payload) { heard.emplace_back(payload); });
  events.listen("other", [&](std::string_view) { heard.emplace_back("wrong listener"); });

  ASSERT_TRUE(events.emit(k_links, {"velmora://a", "velmora://b"}));
  ASSERT_TRUE(events.emit(k_quit));
  ASSERT_TRUE(events.emit(k_log_changed, "s-1"));
  // The emit after this still reaches the windows, while heard stays at one entry.
  events.unlisten(id);
  ASSERT_TRUE(events.emit(k_links, {}));

  // No payload is sent as JSON null, a string gains its quotes, and an empty vector becomes [] and
  // not null.
  EXPECT_EQ(windows->events(), (std::vector<RecordedEvent>{
                                   {"deep-link://new-url", R"(["velmora://a","velmora://b"])"},
                                   {"app:confirm-quit", "null"},
                                   {"session-log:changed", "\"s-1\""},
                                   {"deep-link://new-url", "[]"},
                               }));
  EXPECT_EQ(heard, std::vector<std::string>{R"(["velmora://a","velmora://b"])"});
}

// A flag one thread sets and another waits for, at most ten seconds.
class Flag {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a set() that came before the wait. If the time runs out the result is
    // false, so a stuck test fails and does not hang.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return set_; });
  }
  bool is_set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Whatever a listener captured may go once unlisten returns: a call running
// on another thread has ended by then, and none comes after. A listener may
// take itself away.
TEST(Events, UnlistenReturnsOnceNoThreadRunsTheListener) {
  // With a null emitter there are no windows, and emit still succeeds and runs the listeners.
  Events events(nullptr);
  Flag inside;
  Flag leaving;
  Flag finished;
  int calls = 0;
  const auto id = events.listen(k_quit, [&](std::string_view) {
    ++calls;
    inside.set();
    EXPECT_TRUE(leaving.wait());
    finished.set();
  });
  std::thread emitter([&] { EXPECT_TRUE(events.emit(k_quit)); });
  ASSERT_TRUE(inside.wait());
  // This must come before unlisten, which waits for the running call. The other way round, the
  // listener would sit in leaving.wait() until its ten seconds ran out.
  leaving.set();
  events.unlisten(id);
  // Setting finished is the listener's last step, and is_set does not wait, so true here shows
  // that unlisten did the waiting.
  EXPECT_TRUE(finished.is_set()) << "unlisten returned while another thread ran the listener";
  emitter.join();
  ASSERT_TRUE(events.emit(k_quit));
  EXPECT_EQ(calls, 1);

  // Declared ahead of listen because the listener needs its own id, which exists only once listen
  // has returned.
  Events::ListenerId own = 0;
  int own_calls = 0;
  own = events.listen(k_about, [&](std::string_view) {
    ++own_calls;
    // Waiting here for the running call to end would be waiting for itself, so unlisten must
    // return at once on the listener's own thread.
    events.unlisten(own);
  });
  ASSERT_TRUE(events.emit(k_about));
  ASSERT_TRUE(events.emit(k_about));
  EXPECT_EQ(own_calls, 1);
}

TEST(Events, PatternNamesOneObjectsEvent) {
  EXPECT_EQ(k_output.of("s-1").name, "pty:s-1:output");
  EXPECT_EQ(k_output.pattern(), "pty:{id}:output");
  EXPECT_EQ(k_quit.pattern(), "app:confirm-quit");
}

TEST(Events, ListenersOnlyReachNoWindow) {
  auto windows = std::make_shared<RecordingEmitter>();
  Events events(windows);
  std::vector<std::string> heard;
  events.listen(k_links, [&](std::string_view payload) { heard.emplace_back(payload); });
  // The payload is encoded as emit would encode it, but the windows are left out.
  ASSERT_TRUE(events.notify_listeners(k_links, {"velmora://signin"}));
  EXPECT_TRUE(windows->events().empty());
  EXPECT_EQ(heard, std::vector<std::string>{R"(["velmora://signin"])"});
}

TEST(Events, RefusedEventsReachNobodyAndTheCallerGoesOn) {
  auto windows = std::make_shared<RecordingEmitter>();
  Events events(windows);
  int heard = 0;
  // These listeners sit under the very names used below, so any delivery of a refused event would
  // show in heard.
  events.listen("pty:a.b:output", [&](std::string_view) { ++heard; });
  events.listen("bad:path", [&](std::string_view) { ++heard; });

  auto named = events.emit(k_output.of("a.b"), "x");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "only alphanumeric, '-', '/', ':', '_' permitted for event names: pty:a.b:output");
  auto spaced = events.emit(k_spaced);
  ASSERT_FALSE(spaced);
  // The name is fine here and the encoding fails, which must also stop the event before it reaches
  // a window or a listener.
  auto unencodable = events.emit(k_path, "/tmp/\xff");
  ASSERT_FALSE(unencodable);
  EXPECT_EQ(unencodable.error().message, "JSON error: path contains invalid UTF-8 characters");

  EXPECT_TRUE(windows->events().empty());
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(events.emit(k_about));  // the emitter carries on
  EXPECT_EQ(windows->events().size(), 1u);
}

}  // namespace
}  // namespace velmora::bridge
