/*
 * Connects a browser sign-in to the app and exposes the cloud client to the page as commands.
 * Starting a sign-in stores a fresh state string in CloudState and returns a URL carrying it; the
 * deep link that comes back must hold the same string before its two tokens are saved. The stored
 * string is shared by start, cancel and the link handler, each of which takes pending_lock to
 * touch it. The link handler reports its outcome through page events, while the commands return a
 * Result whose error is already formatted as text.
 */
#include "velmora/commands/frame/cloud_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/url/parse.hpp>

#include "velmora/commands/frame/events.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using cloud_client::CloudError;
using cloud_client::format_cloud_error;

constexpr std::string_view k_log_target = "velmora_app_lib::cloud";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are not errors: a '%' without two hex digits after it is kept as it stands, so
// "5%" stays "5%".
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%2F" this gives 2 << 4 | 15 = 47, which is '/'.
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Runs once over the whole result because one character may span several escapes, as in
  // "%C3%A9".
  return core::decode_utf8_lossy(out);
}

template <class T>
Result<T> shown(cloud_client::CloudResult<T> r) {
  if (!r) return fail(format_cloud_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

void emit_error(bridge::AppHandle app, std::string_view code) {
  (void)app.events().emit(page_events::cloud_signin_error, std::string(code));
}

}  // namespace

// Returns the first match, decoded. A key with no '=' yields an empty string, whereas nullopt
// means the key is absent, the query is missing or the URL does not parse.
std::optional<std::string> url_query_param(std::string_view url, std::string_view key) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_query()) return std::nullopt;
  std::string_view query = parsed->encoded_query();
  for (;;) {
    // Splitting happens before decoding, so an escaped "%26" or "%3D" stays inside its value
    // instead of acting as a separator.
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string name = form_decode(pair.substr(0, eq));
      if (name == key) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Takes the URL by value because the coroutine is spawned detached and may outlive the caller's
// string.
asio::awaitable<void> handle_signin_deep_link(bridge::AppHandle app, std::string url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "velmora") co_return;
  if (!is_signin_callback(url)) {
    // Logs scheme and path but not the query, which can hold tokens.
    VLOG_WARN(k_log_target, {{"scheme", std::string(parsed->scheme())}, {"path", std::string(parsed->path())}},
              "unrouted deep link");
    co_return;
  }
  auto state = url_query_param(url, "state");
  if (!state) co_return emit_error(app, "missing_state");
  auto access = url_query_param(url, "access");
  if (!access) co_return emit_error(app, "missing_access");
  core::SecretString access_token(std::move(*access));
  auto refresh = url_query_param(url, "refresh");
  if (!refresh) co_return emit_error(app, "missing_refresh");
  core::SecretString refresh_token(std::move(*refresh));

  auto cloud = app.states().try_get<CloudState>();
  if (!cloud) co_return;
  bool matched = false;
  {
    // The inner scope releases the lock before the token save is awaited. A match clears the
    // pending state, so a link works once and a failed save needs a new sign-in; a mismatch leaves
    // it in place.
    auto held = co_await cloud->pending_lock.lock();
    if (cloud->pending_signin && *cloud->pending_signin == *state) {
      cloud->pending_signin.reset();
      matched = true;
    }
  }
  if (!matched) {
    VLOG_WARN(k_log_target, "deep link state did not match \u2014 rejecting");
    co_return emit_error(app, "state_mismatch");
  }
  cloud_client::CloudTokens pair{std::move(access_token), std::move(refresh_token)};
  auto saved = co_await cloud->client->tokens().save(std::move(pair));
  if (!saved) {
    VLOG_WARN(k_log_target, {{"error", format_cloud_error(saved.error())}}, "failed to persist callback tokens");
    co_return emit_error(app, "token_store_failed");
  }
  VLOG_INFO(k_log_target, "sign-in complete; tokens persisted");
  (void)app.events().emit(page_events::cloud_signin_success);
}

void install_signin_listener(bridge::AppHandle app, asio::any_io_executor runtime) {
  app.events().listen(page_events::deep_link_new_url, [app, runtime](std::string_view payload) {
    on_deep_link_urls(payload, [&](std::string url) {
      asio::co_spawn(runtime, handle_signin_deep_link(app, std::move(url)), asio::detached);
    });
  });
}

namespace {

asio::awaitable<Result<cloud_client::MeResponse>> cloud_me(CloudState& state) {
  auto client = state.client;
  co_return shown(co_await client->me());
}

asio::awaitable<Result<void>> cloud_accept_terms(CloudState& state, std::string version) {
  auto client = state.client;
  co_return shown(co_await client->accept_terms(std::move(version)));
}

asio::awaitable<Result<void>> cloud_signout(CloudState& state) {
  auto client = state.client;
  co_return shown(co_await client->signout());
}

asio::awaitable<Result<std::string>> cloud_signin_start(CloudState& state) {
  std::string signin_state = cloud_client::new_signin_state();
  {
    auto held = co_await state.pending_lock.lock();
    // Replaces any earlier pending state, so only the link from the latest start can match.
    state.pending_signin = signin_state;
  }
  co_return state.signin_origin + "/auth/desktop?state=" + signin_state;
}

// A link arriving after this finds nothing pending and ends in "state_mismatch".
asio::awaitable<Result<void>> cloud_signin_cancel(CloudState& state) {
  auto held = co_await state.pending_lock.lock();
  state.pending_signin.reset();
  co_return Result<void>{};
}

// Returns the fixed production origin, not the signin_origin that cloud_signin_start uses, so the
// two may differ.
Result<std::string> cloud_web_base_url() { return std::string(cloud_client::k_production_web_origin); }

}  // namespace

void register_cloud_commands(bridge::CommandRegistry& registry) {
  registry.task("cloud_me", &cloud_me);
  registry.task("cloud_accept_terms", &cloud_accept_terms);
  registry.task("cloud_signout", &cloud_signout);
  registry.task("cloud_signin_start", &cloud_signin_start);
  registry.task("cloud_signin_cancel", &cloud_signin_cancel);
  registry.main("cloud_web_base_url", &cloud_web_base_url);
}

}  // namespace velmora::commands
