/*
 * Limits what a chat can see and reach to the devices in its scope, and gives sessions short
 * aliases. ScopedSessionView filters the inner list by DeviceScope and then labels what is left;
 * ScopedCommandRunner and ScopedApiCaller look a session up in that view before passing a call to
 * their inner object. They compare real session ids, so an alias has to be resolved beforehand.
 * Scope and aliases are shared between these objects, and each guards its state with its own
 * mutex.
 */
#include "velmora/chat/session_scope.hpp"

#include <algorithm>

namespace velmora::chat {

// No value means no restriction, while an empty list admits no device at all. The new set is built
// before the lock is taken, so readers wait only for the swap; duplicate ids collapse.
void DeviceScope::set(std::optional<std::vector<std::string>> device_ids) {
  std::optional<std::set<std::string, std::less<>>> next;
  if (device_ids)
    next.emplace(std::make_move_iterator(device_ids->begin()), std::make_move_iterator(device_ids->end()));
  std::lock_guard lock(mutex_);
  devices_ = std::move(next);
}

bool DeviceScope::admits(std::string_view device_id) const {
  std::lock_guard lock(mutex_);
  return !devices_ || devices_->contains(device_id);
}

std::optional<std::set<std::string>> DeviceScope::get() const {
  std::lock_guard lock(mutex_);
  if (!devices_) return std::nullopt;
  return std::set<std::string>(devices_->begin(), devices_->end());
}

// An unknown id comes back unchanged, so callers may pass either an alias or a real session id.
// lookup_alias differs: it gives nothing for anything that is not an alias.
std::string ChatSessionAliases::resolve(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = session_of_.find(id);
  return it == session_of_.end() ? std::string(id) : it->second;
}

std::optional<std::string> ChatSessionAliases::lookup_alias(std::string_view alias) const {
  std::lock_guard lock(mutex_);
  const auto it = session_of_.find(alias);
  if (it == session_of_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ChatSessionAliases::session_label(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = alias_of_.find(session_id);
  if (it == alias_of_.end()) return std::nullopt;
  return it->second;
}

void ChatSessionAliases::record_agent_command(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = commands_run_.find(session_id);
  if (it == commands_run_.end()) it = commands_run_.emplace(std::string(session_id), 0).first;
  // Stops at the maximum instead of wrapping, because a wrap to 0 would report a heavily used
  // session as untouched.
  if (it->second < UINT32_MAX) ++it->second;
}

std::uint32_t ChatSessionAliases::commands_run(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = commands_run_.find(session_id);
  return it == commands_run_.end() ? 0 : it->second;
}

void ChatSessionAliases::label(std::vector<agent::OpenSessionEntry>& entries) {
  // These views point into the entries, which holds because the loop below neither resizes the
  // vector nor changes a session_id.
  std::set<std::string_view> listed_ids;
  for (const auto& e : entries) listed_ids.insert(e.session_id);
  std::lock_guard lock(mutex_);
  for (auto& e : entries) {
    auto it = alias_of_.find(e.session_id);
    if (it == alias_of_.end()) {
      std::string alias;
      // Skips a number whose alias equals a real id in this listing: if a listed session is itself
      // called "s1", the first alias given out is "s2". The counter never goes back, so a later
      // session cannot receive an earlier one's alias.
      do {
        ++last_alias_number_;
        alias = "s" + std::to_string(last_alias_number_);
      } while (listed_ids.contains(alias));
      // Copies the alias into the first map before the next line moves it into the second;
      // swapping the two lines would store a moved-from string as the key.
      session_of_.emplace(alias, e.session_id);
      it = alias_of_.emplace(e.session_id, std::move(alias)).first;
    }
    e.listed_id = it->second;
    const auto count = commands_run_.find(e.session_id);
    e.commands_this_chat = count == commands_run_.end() ? 0 : count->second;
  }
}

ScopedSessionView::ScopedSessionView(std::shared_ptr<const agent::ScrollbackSource> inner,
                                     std::shared_ptr<const DeviceScope> scope,
                                     std::shared_ptr<ChatSessionAliases> aliases)
    : inner_(std::move(inner)), scope_(std::move(scope)), aliases_(std::move(aliases)) {}

std::vector<agent::OpenSessionEntry> ScopedSessionView::list() const {
  auto entries = inner_->list();
  // Filtering comes before labelling, so sessions outside the scope use up no alias number.
  std::erase_if(entries, [&](const agent::OpenSessionEntry& e) { return !scope_->admits(e.device_id); });
  aliases_->label(entries);
  return entries;
}

std::optional<agent::ScrollbackRead> ScopedSessionView::read(std::string_view session_id_or_alias) const {
  const std::string id = aliases_->resolve(session_id_or_alias);
  const auto entries = inner_->list();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const agent::OpenSessionEntry& e) { return e.session_id == id; });
  // A session that is not listed and one outside the scope give the same empty result, so the
  // caller cannot tell them apart.
  if (it == entries.end() || !scope_->admits(it->device_id)) return std::nullopt;
  return inner_->read(id);
}

namespace {

std::optional<agent::OpenSessionEntry> listed(const ScopedSessionView& view, const std::string& session_id) {
  for (auto& e : view.list())
    if (e.session_id == session_id) return std::move(e);
  return std::nullopt;
}

}  // namespace

ScopedCommandRunner::ScopedCommandRunner(std::shared_ptr<SessionCommandRunner> inner,
                                         std::shared_ptr<const ScopedSessionView> view)
    : inner_(std::move(inner)), view_(std::move(view)) {}

boost::asio::awaitable<std::optional<inventory::DeviceVendor>> ScopedCommandRunner::session_vendor(
    std::string session_id) {
  auto entry = listed(*view_, session_id);
  if (!entry) co_return std::nullopt;
  // The inner answer only decides whether there is a vendor at all; the value returned is the one
  // from the listing taken before the wait.
  auto vendor = co_await inner_->session_vendor(std::move(session_id));
  if (!vendor) co_return std::nullopt;
  co_return entry->vendor;
}

boost::asio::awaitable<CaptureOutcome> ScopedCommandRunner::send_and_capture(
    std::string session_id, std::string command, std::chrono::milliseconds timeout, std::chrono::milliseconds silence) {
  if (!listed(*view_, session_id)) {
    // The view lists running sessions only: one that ended since its card
    // was shown says why.
    auto ended = co_await inner_->session_ended(session_id);
    // An ended session yields a normal outcome carrying the inner runner's text and marked
    // not_sent, whereas an id with no such text becomes a session_not_found error. The id is
    // copied into session_ended because that error still needs it.
    if (ended) co_return CapturedOutput{std::move(*ended), CaptureEnd::not_sent};
    co_return std::unexpected(DispatchError{DispatchError::Kind::session_not_found, std::move(session_id)});
  }
  auto outcome = co_await inner_->send_and_capture(std::move(session_id), std::move(command), timeout, silence);
  co_return outcome;
}

ScopedApiCaller::ScopedApiCaller(std::shared_ptr<AgentApiCaller> inner, std::shared_ptr<const ScopedSessionView> view)
    : inner_(std::move(inner)), view_(std::move(view)) {}

boost::asio::awaitable<ApiPathCheck> ScopedApiCaller::check_api_path(std::string session_id, std::string path) {
  if (!listed(*view_, session_id)) co_return ApiPathCheck{ApiPathCheck::Kind::unresolved, {}};
  auto check = co_await inner_->check_api_path(std::move(session_id), std::move(path));
  co_return check;
}

boost::asio::awaitable<std::expected<std::string, agent::ToolError>> ScopedApiCaller::run_agent_api_call(
    std::string session_id, std::string path) {
  // Looks the session up again rather than relying on an earlier check_api_path, since the session
  // may have closed or the scope changed in between.
  if (!listed(*view_, session_id)) {
    co_return std::unexpected(agent::ToolError{agent::ToolError::Kind::session_not_found, std::move(session_id)});
  }
  auto reply = co_await inner_->run_agent_api_call(std::move(session_id), std::move(path));
  co_return reply;
}

}  // namespace velmora::chat
