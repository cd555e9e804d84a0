#pragma once

// Prompt round trips: a task that needs the user parks a one-shot responder in
// a pending table under a key, emits the request event and waits; the
// answering command takes the responder out and fires it.
//
//   PendingTable<Endpoint, bool> host_keys;
//   // waiting side (a task):
//   Result<bool> trust = co_await ask(host_keys, Endpoint{host, port}, events, k_host_key_prompt,
//                                     page_events::host_key_confirm, payload);
//   // answering command:
//   Result<void> r = answer(host_keys, Endpoint{host, port}, true, k_verify_host_key);
//
// The entry is in the table before the event leaves, so an answer that comes
// back at once finds it. A newer prompt under the same key replaces the older
// one, whose wait ends with its "dropped" text; a second answer finds nothing.
// A shared table lets callers asking the same question wait for one answer.
// The table's lock is held only for one map operation, never while waiting.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/events.hpp"
#include "velmora/core/error.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::bridge {

// Key of the SSH prompt tables.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

std::string key_text(const Endpoint& endpoint);  // "<host>:<port>"
inline std::string key_text(const std::string& request_id) { return request_id; }

enum class AnswerOutcome { delivered, no_entry, consumed };

template <class Key, class Value>
class PendingTable {
 public:
  // Parks a new responder under `key`, dropping any older one there.
  runtime::OneshotReceiver<Value> insert(const Key& key) {
    auto [sender, receiver] = runtime::oneshot<Value>();
    std::optional<runtime::OneshotSender<Value>> replaced;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(sender);
      } else {
        entries_.emplace(key, std::move(sender));
      }
    }
    return std::move(receiver);  // `replaced` is dropped here, ending the older wait
  }

  // Removes the entry and fires it (firing never waits).
  AnswerOutcome answer(const Key& key, Value value) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return AnswerOutcome::no_entry;
    runtime::OneshotSender<Value> sender = std::move(it->second);
    entries_.erase(it);
    return sender.send(std::move(value)) ? AnswerOutcome::delivered : AnswerOutcome::consumed;
  }

  // Removes the entry without an answer; its wait ends as dropped.
  bool withdraw(const Key& key) {
    std::optional<runtime::OneshotSender<Value>> removed;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    removed.emplace(std::move(it->second));
    entries_.erase(it);
    return true;
  }

  // Removes the entry only when nobody waits on it any more (its waiter
  // gave up), so that a newer prompt under the same key stays.
  bool withdraw_abandoned(const Key& key) {
    std::optional<runtime::OneshotSender<Value>> removed;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.is_closed()) return false;
    removed.emplace(std::move(it->second));
    entries_.erase(it);
    return true;
  }

  bool contains(const Key& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, runtime::OneshotSender<Value>> entries_;
};

// A table for questions whose answer holds for every caller that asks the
// same: a caller that finds a question pending under its key with the same
// subject waits for that question's answer instead of asking again; another
// subject replaces the question, whose waiters end as dropped.
template <class Key, class Value>
class SharedPendingTable {
 public:
  struct Parked {
    runtime::OneshotReceiver<Value> receiver;
    bool asks = false;  // the caller's question is new and goes to the user
  };

  Parked insert(const Key& key, const std::string& subject) {
    auto [sender, receiver] = runtime::oneshot<Value>();
    std::vector<runtime::OneshotSender<Value>> replaced;
    bool asks = false;
    {
      std::lock_guard lock(mutex_);
      auto& entry = entries_[key];
      // A question whose callers all gave up is asked again.
      const bool abandoned = std::all_of(entry.waiters.begin(), entry.waiters.end(),
                                         [](const runtime::OneshotSender<Value>& w) { return w.is_closed(); });
      if (abandoned || entry.subject != subject) {
        replaced.swap(entry.waiters);
        entry.subject = subject;
        asks = true;
      }
      entry.waiters.push_back(std::move(sender));
    }
    return Parked{std::move(receiver), asks};  // `replaced` is dropped here, ending the older waits
  }

  // Removes the entry and fires every waiter with a copy of the answer.
  AnswerOutcome answer(const Key& key, const Value& value) {
    std::vector<runtime::OneshotSender<Value>> waiters;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return AnswerOutcome::no_entry;
      waiters.swap(it->second.waiters);
      entries_.erase(it);
    }
    bool delivered = false;
    for (auto& w : waiters) delivered = w.send(Value(value)) || delivered;
    return delivered ? AnswerOutcome::delivered : AnswerOutcome::consumed;
  }

  bool withdraw(const Key& key) {
    std::vector<runtime::OneshotSender<Value>> removed;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    removed.swap(it->second.waiters);
    entries_.erase(it);
    return true;
  }

  bool contains(const Key& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }

 private:
  struct Entry {
    std::string subject;
    std::vector<runtime::OneshotSender<Value>> waiters;
  };
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

// The answers in order, or nothing for a cancel.
using KbiReply = std::optional<std::vector<std::string>>;

// The user's answer to the weak-algorithm question.
struct WeakCryptoVerdict {
  bool accept = false;
  bool remember = false;
};

// The SSH connection's questions waiting for the page, keyed by endpoint.
struct SshPromptTables {
  // Keyed by endpoint, shared by the callers shown the same key's fingerprint.
  SharedPendingTable<Endpoint, bool> host_keys;
  PendingTable<Endpoint, KbiReply> kbi;
  PendingTable<Endpoint, WeakCryptoVerdict> weak_crypto;
};

// What a failed emit of the request event does to the waiting side.
enum class OnEmitFailure {
  withdraw_and_fail,  // "failed to emit <event>: <error>"
  log_and_wait,       // logged as an error "failed to emit <event>"; the wait goes on
};

struct AskTexts {
  std::string_view dropped;  // the wait's failure when the responder is dropped unanswered
  OnEmitFailure on_emit_failure;
};

struct AnswerTexts {
  std::string_view no_pending;  // followed by the key text
  std::string_view consumed;
  bool missing_is_success = false;
};

inline constexpr AskTexts k_host_key_prompt{"host-key responder dropped without answering", OnEmitFailure::log_and_wait};
inline constexpr AskTexts k_weak_crypto_prompt{"weak-crypto dialog dismissed without verdict",
                                               OnEmitFailure::withdraw_and_fail};
inline constexpr AskTexts k_ask_user_prompt{"ask-user inline card closed before user replied (chat ended?)",
                                            OnEmitFailure::withdraw_and_fail};
inline constexpr AskTexts k_propose_command_prompt{"propose-command modal closed before user replied (chat ended?)",
                                                   OnEmitFailure::withdraw_and_fail};
inline constexpr AskTexts k_propose_api_call_prompt{"propose-api-call modal closed before user replied (chat ended?)",
                                                    OnEmitFailure::withdraw_and_fail};

inline constexpr AnswerTexts k_verify_host_key{"no pending host-key confirmation for ",
                                               "TOFU responder already consumed"};
inline constexpr AnswerTexts k_weak_crypto_decision{"no pending weak-crypto confirmation for ",
                                                    "weak-crypto responder already consumed"};
inline constexpr AnswerTexts k_submit_kbi_answers{"no pending interactive auth prompt for ",
                                                  "interactive auth responder already consumed"};
inline constexpr AnswerTexts k_cancel_kbi{"", "interactive auth responder already consumed", true};
inline constexpr AnswerTexts k_respond_ask_user{"no pending question for ", "responder consumed"};
inline constexpr AnswerTexts k_respond_propose_command{"no pending approval for ", "responder consumed"};

void log_emit_failure(std::string_view event, std::string_view error);

// Registers, emits the request event, waits.
template <class Key, class Value, class Payload>
boost::asio::awaitable<Result<Value>> ask(PendingTable<Key, Value>& table, Key key, Events& events,
                                          const AskTexts& texts, const PageEvent<Payload>& request,
                                          std::type_identity_t<Payload> payload) {
  runtime::OneshotReceiver<Value> receiver = table.insert(key);
  if (auto emitted = events.emit(request, payload); !emitted) {
    if (texts.on_emit_failure == OnEmitFailure::withdraw_and_fail) {
      table.withdraw(key);
      co_return fail("failed to emit " + std::string(request.name) + ": " + emitted.error().message);
    }
    log_emit_failure(request.name, emitted.error().message);
  }
  auto value = co_await receiver.recv();
  if (!value) co_return fail(std::string(texts.dropped));
  co_return std::move(*value);
}

// The same for a shared question: the request event goes out only for a
// new question; a caller that joins one waits for its answer.
template <class Key, class Value, class Payload>
boost::asio::awaitable<Result<Value>> ask_shared(SharedPendingTable<Key, Value>& table, Key key, std::string subject,
                                                 Events& events, const AskTexts& texts,
                                                 const PageEvent<Payload>& request,
                                                 std::type_identity_t<Payload> payload) {
  auto parked = table.insert(key, subject);
  if (parked.asks) {
    if (auto emitted = events.emit(request, payload); !emitted) {
      if (texts.on_emit_failure == OnEmitFailure::withdraw_and_fail) {
        table.withdraw(key);
        co_return fail("failed to emit " + std::string(request.name) + ": " + emitted.error().message);
      }
      log_emit_failure(request.name, emitted.error().message);
    }
  }
  auto value = co_await parked.receiver.recv();
  if (!value) co_return fail(std::string(texts.dropped));
  co_return std::move(*value);
}

template <class Table, class Key, class Value>
Result<void> answer(Table& table, const Key& key, Value value, const AnswerTexts& texts) {
  switch (table.answer(key, std::move(value))) {
    case AnswerOutcome::delivered: return {};
    case AnswerOutcome::no_entry:
      if (texts.missing_is_success) return {};
      return fail(std::string(texts.no_pending) + key_text(key));
    case AnswerOutcome::consumed: return fail(std::string(texts.consumed));
  }
  return {};
}

}  // namespace velmora::bridge
