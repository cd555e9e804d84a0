/*
 * Serves the model provider commands from two stores: endpoints and local model settings come from
 * the configuration, keys and tokens from credential entries. The small entry helpers fix where
 * each secret lives, and the commands and the resolver both go through them. The commands tell the
 * page only whether a secret is stored, not its text. The resolver gets callbacks instead of
 * values, so each lookup reads the stores again and sees what a command has just saved.
 */
#include "velmora/commands/chat/models.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/auth/credential_entry.hpp"
#include "velmora/config/config_file.hpp"
#include "velmora/config/local_endpoints.hpp"
#include "velmora/config/local_models.hpp"
#include "velmora/config/model_urls.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/tagged.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/llm/local_status.hpp"

namespace velmora::json {

// The `endpoint` argument of local_endpoint_upsert.
template <>
struct ValueReader<llm::EndpointKind> {
  static constexpr std::string_view name = "LocalEndpointKind";
  // The index found in the text table is cast straight to the enum, so the order of
  // `k_endpoint_kind_texts` must follow the enumerators' values. The specialization stands ahead
  // of the commands because it must be declared before the first use that would instantiate it.
  static Result<llm::EndpointKind> read(const nlohmann::json& v) {
    auto index = read_text_or_map(v, llm::k_endpoint_kind_texts);
    if (!index) return std::unexpected(index.error());
    return static_cast<llm::EndpointKind>(*index);
  }
};

}  // namespace velmora::json

namespace velmora::commands {
namespace {

using boost::asio::awaitable;

constexpr std::string_view k_log_target = "velmora::models";
// The service names are part of where a secret is stored: after a change here, entries written
// under the old name are no longer found.
constexpr std::string_view k_byok_service = "velmora-byok";
constexpr std::string_view k_endpoint_service = "velmora-local-endpoint";

// The provider's text is the entry's account name, so changing that text also loses sight of the
// stored key.
auth::CredentialEntry byok_entry(json::ByokProvider provider) {
  return auth::CredentialEntry(std::string(k_byok_service), std::string(json::to_text(provider)));
}
// The switch shares the service with the keys, so no provider's text may be "use_byok".
auth::CredentialEntry use_byok_entry() { return auth::CredentialEntry(std::string(k_byok_service), "use_byok"); }
// The token hangs on the endpoint's id alone; its name, kind and URL can change without touching
// the token.
auth::CredentialEntry endpoint_entry(std::string_view id) {
  return auth::CredentialEntry(std::string(k_endpoint_service), std::string(id));
}

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// A read has three outcomes: failed, no entry, or a key. The first two both give false, but only a
// failure is logged.
bool has_byok_key(json::ByokProvider provider) {
  auto key = byok_entry(provider).read();
  if (!key) {
    VLOG_WARN(k_log_target, "byok_status read failed provider={} error={}", json::to_text(provider),
              key.error().message);
    return false;
  }
  return key->has_value();
}

// A failed read counts as no token, so one unreadable entry does not fail the whole endpoint list.
bool local_endpoint_has_token(std::string_view id) {
  auto token = endpoint_entry(id).read();
  if (!token) {
    VLOG_WARN(k_log_target, "endpoint token read failed endpoint={} error={}", id, token.error().message);
    return false;
  }
  return token->has_value();
}

llm::EndpointTarget target_of(const config::LocalEndpoint& e) {
  return llm::EndpointTarget{e.id, e.name, e.kind, e.base_url, e.context_length};
}

}  // namespace

bool read_use_byok() {
  auto stored = use_byok_entry().read();
  if (!stored) {
    VLOG_WARN(k_log_target, "read_use_byok failed; defaulting to off error={}", stored.error().message);
    return false;
  }
  // Checks for an entry before looking into it; a missing entry, "0" or "true" all mean off.
  return *stored && (*stored)->expose() == "1";
}

std::optional<core::SecretString> read_byok_key(json::ByokProvider provider) {
  auto key = byok_entry(provider).read();
  if (!key) return std::nullopt;
  // A successful read still holds an optional, so "no entry" passes through here as none.
  return std::move(*key);
}

std::optional<core::SecretString> read_local_endpoint_token(std::string_view endpoint_id) {
  auto token = endpoint_entry(endpoint_id).read();
  if (!token) return std::nullopt;
  return std::move(*token);
}

// The callbacks capture nothing, so they may outlive this call without keeping anything else
// alive.
llm::ProviderResolver make_provider_resolver(std::shared_ptr<llm::CloudClient> cloud) {
  llm::ResolverSources sources;
  sources.local_models_settings = [] {
    const auto s = config::local_models_settings();
    // Filled by position: the keep-alive text comes before the context size, unlike in
    // `LocalModelsSettingsInput`.
    return llm::OllamaSettings{s.base_url, s.keep_alive, s.num_ctx};
  };
  sources.list_endpoints = [] {
    std::vector<llm::EndpointTarget> out;
    for (const auto& e : config::list_local_endpoints()) out.push_back(target_of(e));
    return out;
  };
  sources.read_use_byok = [] { return read_use_byok(); };
  sources.read_byok_key = [](llm::ByokFamily f) {
    // Every family other than `anthropic` falls to the OpenAI key, so a further family needs its
    // own branch here.
    return read_byok_key(f == llm::ByokFamily::anthropic ? json::ByokProvider::anthropic : json::ByokProvider::openai);
  };
  sources.read_endpoint_token = [](std::string_view id) { return read_local_endpoint_token(id); };
  return llm::ProviderResolver(std::move(cloud), std::move(sources));
}

namespace {

// Cannot fail: the helpers turn read errors into false, so a false may also mean that the entry
// could not be read.
Result<ByokStatus> byok_status() {
  ByokStatus s;
  s.anthropic = has_byok_key(json::ByokProvider::anthropic);
  s.openai = has_byok_key(json::ByokProvider::openai);
  s.use_byok = read_use_byok();
  return s;
}

Result<void> byok_set_key(json::ByokProvider provider, core::SecretString key) {
  // Trimming serves only this test; the key is written just as it was sent.
  if (blank(key.expose())) return fail("BYOK key cannot be empty");
  if (auto written = byok_entry(provider).write(key.expose()); !written) {
    VLOG_WARN(k_log_target, "byok_set_key failed provider={} error={}", json::to_text(provider),
              written.error().message);
    return written;
  }
  return {};
}

Result<void> byok_clear_key(json::ByokProvider provider) {
  if (auto removed = byok_entry(provider).remove(); !removed) {
    VLOG_WARN(k_log_target, "byok_clear_key failed provider={} error={}", json::to_text(provider),
              removed.error().message);
    return removed;
  }
  return {};
}

// Off is stored as "0" rather than by removing the entry; `read_use_byok` treats both alike.
Result<void> byok_set_use(bool value) {
  if (auto written = use_byok_entry().write(value ? "1" : "0"); !written) {
    VLOG_WARN(k_log_target, "byok_set_use failed error={}", written.error().message);
    return written;
  }
  return {};
}

Result<std::vector<LocalEndpointInfo>> local_endpoints_list() {
  std::vector<LocalEndpointInfo> out;
  for (auto& e : config::list_local_endpoints()) {
    const bool has_token = local_endpoint_has_token(e.id);
    out.push_back(LocalEndpointInfo{e.id, e.name, e.kind, e.base_url, e.context_length, has_token});
  }
  return out;
}

// Validates before the list is opened for editing. The id decides between replacing and adding,
// and the lookup runs inside the edit, on the very list that gets saved.
awaitable<Result<void>> local_endpoint_upsert(config::LocalEndpoint endpoint) {
  if (auto valid = config::validate_local_endpoint(endpoint); !valid) co_return valid;
  auto saved = config::edit_local_endpoints([&](std::vector<config::LocalEndpoint>& list) -> Result<void> {
    const auto same = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == endpoint.id; });
    // Replacing comes before the size check, so a full list still accepts changes to its own
    // endpoints and refuses only a new id. The message spells out the limit and must change
    // together with `k_max_local_endpoints`.
    if (same != list.end()) {
      *same = endpoint;
    } else if (list.size() >= config::k_max_local_endpoints) {
      return fail("at most 8 custom endpoints are supported");
    } else {
      list.push_back(endpoint);
    }
    return {};
  });
  co_return saved;
}

// Deleting an id that is not in the list is no error: nothing is erased, and the token entry is
// still removed.
awaitable<Result<void>> local_endpoint_delete(std::string id) {
  auto saved = config::edit_local_endpoints([&](std::vector<config::LocalEndpoint>& list) -> Result<void> {
    std::erase_if(list, [&](const config::LocalEndpoint& e) { return e.id == id; });
    return {};
  });
  // The token goes only after the list is saved, so a failed save leaves the endpoint with its
  // token. Once the endpoint is gone, a failed token removal is just logged and the command still
  // succeeds.
  if (!saved) co_return saved;
  if (auto removed = endpoint_entry(id).remove(); !removed) {
    VLOG_WARN(k_log_target, "endpoint token cleanup failed endpoint={} error={}", id, removed.error().message);
  }
  co_return Result<void>{};
}

Result<void> local_endpoint_set_token(std::string id, core::SecretString token) {
  // The endpoint must already be in the list, so a page adding one calls `local_endpoint_upsert`
  // first and sends the token afterwards.
  const auto list = config::list_local_endpoints();
  if (std::none_of(list.begin(), list.end(), [&](const config::LocalEndpoint& e) { return e.id == id; })) {
    return fail("no endpoint with id `" + id + "`");
  }
  if (blank(token.expose())) return fail("token cannot be empty");
  if (auto written = endpoint_entry(id).write(token.expose()); !written) {
    VLOG_WARN(k_log_target, "local_endpoint_set_token failed endpoint={} error={}", id, written.error().message);
    return written;
  }
  return {};
}

// Does not look at the list, so a token left behind by a deleted endpoint can still be cleared.
Result<void> local_endpoint_clear_token(std::string id) {
  if (auto removed = endpoint_entry(id).remove(); !removed) {
    VLOG_WARN(k_log_target, "local_endpoint_clear_token failed endpoint={} error={}", id, removed.error().message);
    return removed;
  }
  return {};
}

awaitable<Result<std::vector<llm::EndpointStatus>>> local_endpoints_status() {
  std::vector<llm::EndpointTarget> targets;
  for (const auto& e : config::list_local_endpoints()) targets.push_back(target_of(e));
  // The `llm::` prefix matters: without it the name would mean this coroutine itself. Tokens are
  // handed over as a lookup by id, not collected up front.
  co_return co_await llm::local_endpoints_status(std::move(targets),
                                                 [](std::string_view id) { return read_local_endpoint_token(id); });
}

awaitable<Result<llm::LocalModelsStatus>> local_models_status() {
  const auto s = config::local_models_settings();
  co_return co_await llm::local_models_status(s.enabled, s.base_url, s.warning);
}

awaitable<Result<config::LocalModelsSettings>> get_local_models_settings() {
  co_return config::local_models_settings_view(config::local_models_settings());
}

// Every check runs before the one save at the end, so a refused value leaves the stored settings
// as they were.
awaitable<Result<void>> set_local_models_settings(bool enabled, std::optional<std::string> base_url,
                                                  std::uint32_t num_ctx, std::string keep_alive) {
  // An absent, empty or blank URL all end up as the default: "  " trims to "", which the next line
  // replaces.
  std::string url = base_url ? std::string(core::trim_white_space(*base_url)) : std::string();
  if (url.empty()) url = std::string(config::k_default_local_models_url);
  if (auto rule = config::validate_ollama_base_url(url); !rule) co_return rule;
  // Both bounds are allowed: 1024 and 262144 pass, 1023 and 262145 are refused.
  if (num_ctx < 1024 || num_ctx > 262144) co_return fail("num_ctx must be between 1024 and 262144");
  // The trimmed text is both checked and saved, so " 15m " is stored as "15m".
  const std::string alive(core::trim_white_space(keep_alive));
  if (!config::local_models_keep_alive_check(alive)) {
    co_return fail("keep_alive must look like 30s / 15m / 1h, or 0 / -1");
  }
  co_return config::save_local_models_settings(config::config_file_path(), enabled, url, num_ctx, alive);
}

}  // namespace

// Plain functions are registered with `main` and coroutines with `task`; a handler that changes
// from one to the other must change its call here and its row in `chat_command_rows`.
void register_model_commands(bridge::CommandRegistry& registry) {
  registry.main("byok_status", &byok_status);
  registry.main("byok_set_key", &byok_set_key);
  registry.main("byok_clear_key", &byok_clear_key);
  registry.main("byok_set_use", &byok_set_use);

  registry.main("local_endpoints_list", &local_endpoints_list);
  registry.task("local_endpoint_upsert", &local_endpoint_upsert);
  registry.task("local_endpoint_delete", &local_endpoint_delete);
  registry.main("local_endpoint_set_token", &local_endpoint_set_token);
  registry.main("local_endpoint_clear_token", &local_endpoint_clear_token);
  registry.task("local_endpoints_status", &local_endpoints_status);

  registry.task("local_models_status", &local_models_status);
  registry.task("get_local_models_settings", &get_local_models_settings);
  registry.task("set_local_models_settings", &set_local_models_settings);
}

}  // namespace velmora::commands
