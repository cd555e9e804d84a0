#pragma once

// A chat's view of the open sessions: only the sessions of the devices in
// the chat's scope, each under a short alias (s1, s2, ...) that the chat
// gives it the first time it lists it and never gives to another session.
//
//   auto view = std::make_shared<ScopedSessionView>(open_sessions, chat.scope, chat.aliases);
//   auto runner = std::make_shared<ScopedCommandRunner>(combined_runner, view);

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/chat/api_caller.hpp"
#include "velmora/chat/command_runner.hpp"

namespace velmora::chat {

// No scope admits every session; a set admits the sessions of its devices
// (an empty set none).
class DeviceScope {
 public:
  void set(std::optional<std::vector<std::string>> device_ids);
  bool admits(std::string_view device_id) const;
  std::optional<std::set<std::string>> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::set<std::string, std::less<>>> devices_;
};

// One chat's aliases and per-session counts of agent commands.
class ChatSessionAliases {
 public:
  // The session behind an alias, or `id` itself.
  std::string resolve(std::string_view id) const;
  std::optional<std::string> lookup_alias(std::string_view alias) const;
  std::optional<std::string> session_label(std::string_view session_id) const;
  void record_agent_command(std::string_view session_id);
  std::uint32_t commands_run(std::string_view session_id) const;

  // Gives each listed session without an alias the next "s<N>", skipping a
  // text that is one of the listed session ids; fills `listed_id` and
  // `commands_this_chat` of every entry.
  void label(std::vector<agent::OpenSessionEntry>& entries);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> alias_of_;
  std::map<std::string, std::string, std::less<>> session_of_;
  std::map<std::string, std::uint32_t, std::less<>> commands_run_;
  std::uint32_t last_alias_number_ = 0;
};

class ScopedSessionView final : public agent::ScrollbackSource {
 public:
  ScopedSessionView(std::shared_ptr<const agent::ScrollbackSource> inner, std::shared_ptr<const DeviceScope> scope,
                    std::shared_ptr<ChatSessionAliases> aliases);

  // The inner list (sorted by session id) restricted to the scope, labelled.
  std::vector<agent::OpenSessionEntry> list() const override;
  // By alias or session id; none outside the scope. Gives no alias.
  std::optional<agent::ScrollbackRead> read(std::string_view session_id_or_alias) const override;

  const std::shared_ptr<ChatSessionAliases>& aliases() const { return aliases_; }

 private:
  std::shared_ptr<const agent::ScrollbackSource> inner_;
  std::shared_ptr<const DeviceScope> scope_;
  std::shared_ptr<ChatSessionAliases> aliases_;
};

// The runner limited to the view's sessions: any other id is not found.
class ScopedCommandRunner final : public SessionCommandRunner {
 public:
  ScopedCommandRunner(std::shared_ptr<SessionCommandRunner> inner, std::shared_ptr<const ScopedSessionView> view);

  // The listed entry's vendor when the inner runner knows the session.
  boost::asio::awaitable<std::optional<inventory::DeviceVendor>> session_vendor(std::string session_id) override;
  boost::asio::awaitable<CaptureOutcome> send_and_capture(std::string session_id, std::string command,
                                                          std::chrono::milliseconds timeout,
                                                          std::chrono::milliseconds silence) override;

 private:
  std::shared_ptr<SessionCommandRunner> inner_;
  std::shared_ptr<const ScopedSessionView> view_;
};

class ScopedApiCaller final : public AgentApiCaller {
 public:
  ScopedApiCaller(std::shared_ptr<AgentApiCaller> inner, std::shared_ptr<const ScopedSessionView> view);

  boost::asio::awaitable<ApiPathCheck> check_api_path(std::string session_id, std::string path) override;
  boost::asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string session_id,
                                                                                          std::string path) override;

 private:
  std::shared_ptr<AgentApiCaller> inner_;
  std::shared_ptr<const ScopedSessionView> view_;
};

}  // namespace velmora::chat
