#include "velmora/commands/chat/models.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "settings_test_support.hpp"
#include "velmora/bridge/command_table.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/frame/policy_commands.hpp"
#include "velmora/commands/frame/settings_commands.hpp"
#include "velmora/config/config_file.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::run_program;

// The argument keys, kinds and optionality of `command` in the command table,
// in order, against the field table of the record the page sends for it.
template <velmora::json::Declared T>
void expect_arguments_of(std::string_view command) {
  SCOPED_TRACE(std::string(command));
  const bridge::CommandSpec* spec = bridge::find_command(command);
  ASSERT_NE(spec, nullptr);
  // The page's generated function takes this record.
  EXPECT_EQ(spec->arguments_record, T::record.json_record_name());
  std::vector<const bridge::ParamSpec*> params;
  for (const auto& p : spec->params) {
    if (p.is_json()) params.push_back(&p);
  }
  ASSERT_EQ(params.size(), velmora::json::field_count<T>);
  std::size_t i = 0;
  velmora::json::for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    constexpr bridge::detail::Shape shape = bridge::detail::shape_of<M>();
    EXPECT_EQ(params[i]->key, f.key);
    EXPECT_EQ(params[i]->kind, shape.kind) << f.key;
    EXPECT_EQ(params[i]->optional, f.presence != velmora::json::Presence::required) << f.key;
    ++i;
  });
}

TEST(SettingsInputs, FieldTablesAreTheCommandArguments) {
  expect_arguments_of<LocalModelsSettingsInput>("set_local_models_settings");
  expect_arguments_of<AgentChatSettingsInput>("set_agent_chat_settings");
}

// Runs inside a private Secret Service (gnome-keyring in dbus-run-session).
class ModelCommandsTest : public velmora::testing::SettingsTest {
 protected:
  ModelCommandsTest() {
    register_model_commands(h.registry());
    for (const char* account : {"anthropic", "openai", "use_byok"}) {
      run_program({"secret-tool", "clear", "service", "velmora-byok", "account", account});
    }
    for (const char* account : {"lab", "box"}) {
      run_program({"secret-tool", "clear", "service", "velmora-local-endpoint", "account", account});
    }
  }
  Json call(std::string_view name, Json args = Json::object()) {
    const auto r = h.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  std::string rejection(std::string_view name, Json args = Json::object()) {
    const auto r = h.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.text;
    return r.ok ? std::string() : r.text;
  }
  static std::string stored(const char* service, const char* account) {
    return run_program({"secret-tool", "lookup", "service", service, "account", account}).out;
  }
  static Json endpoint(std::string id, std::string url = "http://127.0.0.1:8000/v1", std::uint32_t context = 32768,
                       std::string kind = "openai_compat") {
    return Json{{"id", id}, {"name", " Lab "}, {"kind", kind}, {"base_url", url}, {"context_length", context}};
  }

  bridge::testing::Harness h;
};

TEST_F(ModelCommandsTest, OwnKeysAndTheirSwitch) {
  EXPECT_EQ(call("byok_status"), (Json{{"anthropic", false}, {"openai", false}, {"use_byok", false}}));
  EXPECT_EQ(rejection("byok_set_key", {{"provider", "anthropic"}, {"value", " \t "}}), "BYOK key cannot be empty");
  EXPECT_EQ(stored("velmora-byok", "anthropic"), "");
  EXPECT_TRUE(rejection("byok_set_key", {{"provider", "Anthropic"}, {"value", "k"}})
                  .find("unknown variant, expected `anthropic` or `openai`") != std::string::npos);
  call("byok_set_key", {{"provider", Json{{"openai", nullptr}}}, {"value", " sk-1 "}});
  EXPECT_EQ(stored("velmora-byok", "openai"), " sk-1 ");
  call("byok_set_use", {{"value", true}});
  EXPECT_EQ(stored("velmora-byok", "use_byok"), "1");
  EXPECT_EQ(call("byok_status"), (Json{{"anthropic", false}, {"openai", true}, {"use_byok", true}}));
  EXPECT_TRUE(read_use_byok());
  auto key = read_byok_key(velmora::json::ByokProvider::openai);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->expose(), " sk-1 ");

  EXPECT_EQ(rejection("byok_set_key", {{"provider", "openai"}, {"value", std::string(1281, 'x')}}),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(stored("velmora-byok", "openai"), " sk-1 ");

  call("byok_set_use", {{"value", false}});
  call("byok_clear_key", {{"provider", "openai"}});
  call("byok_clear_key", {{"provider", "openai"}});
  EXPECT_EQ(call("byok_status"), (Json{{"anthropic", false}, {"openai", false}, {"use_byok", false}}));
  run_program({"secret-tool", "store", "--label", "x", "service", "velmora-byok", "account", "use_byok"});
  EXPECT_FALSE(read_use_byok());
}

// A key or token of the wrong type is named by its kind only, never echoed.
TEST_F(ModelCommandsTest, SecretsOfTheWrongTypeAreNotEchoed) {
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"byok_set_key", {{"provider", "openai"}, {"value", 123456789013}}},
      {"byok_set_key", {{"provider", "openai"}, {"value", Json::array({"sk-in-a-list"})}}},
      {"local_endpoint_set_token", {{"id", "lab"}, {"value", 987654321}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string text = rejection(c.command, c.args);
    EXPECT_NE(text.find("invalid args `value` for command `" + std::string(c.command) + "`: invalid type: "),
              std::string::npos)
        << text;
    for (const char* secret : {"123456789013", "sk-in-a-list", "987654321"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

TEST_F(ModelCommandsTest, EndpointsAndTokens) {
  EXPECT_EQ(call("local_endpoints_list"), Json::array());
  EXPECT_EQ(rejection("local_endpoint_upsert", {{"endpoint", endpoint("Lab")}}),
            "endpoint id must be 1\u201332 chars of a-z, 0-9, or '-' (starting alphanumeric)");
  EXPECT_EQ(rejection("local_endpoint_upsert", {{"endpoint", endpoint("lab", "http://192.168.1.5:8000")}}),
            "refusing plain-HTTP endpoint `http://192.168.1.5:8000` on a non-loopback host \u2014 device output would "
            "cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is honored)");
  EXPECT_EQ(rejection("local_endpoint_upsert", {{"endpoint", endpoint("lab", "http://127.0.0.1:1", 1023)}}),
            "context_length must be between 1024 and 2097152");
  EXPECT_TRUE(rejection("local_endpoint_upsert", {{"endpoint", endpoint("lab", "x", 1024, "openai")}})
                  .find("unknown variant, expected `ollama` or `openai_compat`") != std::string::npos);
  // A secret typed into the wrong field never comes back in the reply.
  struct SecretCase {
    const char* command;
    Json args;
    std::string text;
  } const secret_cases[] = {
      {"byok_set_key",
       {{"provider", "sk-ant-api03-SECRET"}, {"value", "k"}},
       "invalid args `provider` for command `byok_set_key`: unknown variant, expected `anthropic` or `openai`"},
      {"local_endpoint_upsert", {{"endpoint", endpoint("lab", "x", 1024, "sk-SECRET")}}, ""},
      {"local_endpoint_upsert",
       {{"endpoint", endpoint("lab", "http://user:SECRET@127.0.0.1:8000/v1")}},
       "refusing endpoint `http://127.0.0.1:8000/v1` \u2014 a user name or password in the URL is not supported; give "
       "the endpoint a token instead"},
      {"local_endpoint_upsert",
       {{"endpoint", endpoint("lab", "http://SECRET@[::1].evil.example/v1")}},
       "invalid endpoint URL `http://[::1].evil.example/v1`: the IPv6 address has no closing bracket"},
      {"set_local_models_settings",
       {{"enabled", true}, {"baseUrl", "http://u:SECRET@127.0.0.1:11434"}, {"numCtx", 16384}, {"keepAlive", "15m"}},
       "refusing Ollama base URL `http://127.0.0.1:11434` \u2014 a user name or password in the URL is not supported"},
  };
  for (const auto& c : secret_cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string text = rejection(c.command, c.args);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }

  EXPECT_EQ(rejection("local_endpoint_set_token", {{"id", "lab"}, {"value", ""}}), "no endpoint with id `lab`");
  call("local_endpoint_upsert", {{"endpoint", endpoint("lab")}});
  call("local_endpoint_upsert", {{"endpoint", endpoint("box", "https://192.168.1.5:8443", 8192, "ollama")}});
  EXPECT_EQ(rejection("local_endpoint_set_token", {{"id", "lab"}, {"value", "  "}}), "token cannot be empty");
  call("local_endpoint_set_token", {{"id", "lab"}, {"value", " tok "}});
  EXPECT_EQ(stored("velmora-local-endpoint", "lab"), " tok ");
  EXPECT_EQ(
      call("local_endpoints_list"),
      Json::parse(
          R"([{"id":"lab","name":" Lab ","kind":"openai_compat","base_url":"http://127.0.0.1:8000/v1","context_length":32768,"has_token":true},)"
          R"({"id":"box","name":" Lab ","kind":"ollama","base_url":"https://192.168.1.5:8443","context_length":8192,"has_token":false}])"));
  auto token = read_local_endpoint_token("lab");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->expose(), " tok ");

  // Replacing keeps the place; eight is the most.
  call("local_endpoint_upsert", {{"endpoint", endpoint("lab", "http://localhost:9000")}});
  for (int i = 0; i < 6; ++i) call("local_endpoint_upsert", {{"endpoint", endpoint("e" + std::to_string(i))}});
  EXPECT_EQ(rejection("local_endpoint_upsert", {{"endpoint", endpoint("ninth")}}),
            "at most 8 custom endpoints are supported");
  const auto listed = call("local_endpoints_list");
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed[0]["base_url"], "http://localhost:9000");

  call("local_endpoint_delete", {{"id", "lab"}});
  EXPECT_EQ(stored("velmora-local-endpoint", "lab"), "");
  EXPECT_EQ(call("local_endpoints_list").size(), 7u);
  call("local_endpoint_delete", {{"id", "not-there"}});
  call("local_endpoint_clear_token", {{"id", "lab"}});
}

TEST_F(ModelCommandsTest, LocalModelSettingsAreValidatedBeforeStoring) {
  EXPECT_EQ(
      call("get_local_models_settings"),
      Json::parse(
          R"({"enabled":false,"base_url":"http://127.0.0.1:11434","num_ctx":16384,"keep_alive":"15m","env_override":false,"warning":null,"new_endpoint_context_length":32768})"));
  struct Case {
    Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"enabled", true}, {"baseUrl", "http://192.0.2.5:11434"}, {"numCtx", 100}, {"keepAlive", "1d"}},
       "refusing non-loopback Ollama base URL `http://192.0.2.5:11434` \u2014 the built-in Ollama integration is "
       "loopback-only (add a custom endpoint for a remote server)"},
      {{{"enabled", true}, {"baseUrl", "http://[::1]@10.0.0.1:11434"}, {"numCtx", 16384}, {"keepAlive", "15m"}},
       "refusing Ollama base URL `http://10.0.0.1:11434` \u2014 a user name or password in the URL is not supported"},
      {{{"enabled", true}, {"baseUrl", nullptr}, {"numCtx", 1023}, {"keepAlive", "1d"}},
       "num_ctx must be between 1024 and 262144"},
      {{{"enabled", true}, {"numCtx", 262145}, {"keepAlive", "5m"}}, "num_ctx must be between 1024 and 262144"},
      {{{"enabled", true}, {"numCtx", 1024}, {"keepAlive", "5M"}},
       "keep_alive must look like 30s / 15m / 1h, or 0 / -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(rejection("set_local_models_settings", c.args), c.refusal);
  }
  EXPECT_FALSE(std::filesystem::exists(default_config()));
  call("set_local_models_settings", {{"enabled", true}, {"baseUrl", "   "}, {"numCtx", 262144}, {"keepAlive", " 30s "}});
  EXPECT_EQ(
      call("get_local_models_settings"),
      Json::parse(
          R"({"enabled":true,"base_url":"http://127.0.0.1:11434","num_ctx":262144,"keep_alive":"30s","env_override":false,"warning":null,"new_endpoint_context_length":32768})"));
  set_env("VELMORA_LOCAL_MODELS_URL", "http://[::1]:9");
  EXPECT_EQ(call("get_local_models_settings")["env_override"], true);
}

TEST_F(ModelCommandsTest, StatusCommandsAnswerWithoutServers) {
  EXPECT_EQ(call("local_endpoints_status"), Json::array());
  EXPECT_EQ(
      call("local_models_status"),
      Json::parse(
          R"({"enabled":false,"reachable":false,"base_url":"http://127.0.0.1:11434","version":null,"version_supported":null,"models":[],"hidden_cloud_models":[],"error":null,"warning":null})"));
}

TEST_F(ModelCommandsTest, TheResolverReadsTheSameStores) {
  call("local_endpoint_upsert", {{"endpoint", endpoint("lab")}});
  auto resolver = make_provider_resolver(nullptr);
  auto removed = resolver.resolve("endpoint:gone/m");
  auto* unavailable = dynamic_cast<llm::UnavailableProvider*>(removed.get());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->text(),
            "endpoint `gone` is no longer configured \u2014 pick another model in Settings \u2192 Local models");
  EXPECT_EQ(dynamic_cast<llm::UnavailableProvider*>(resolver.resolve("endpoint:lab/m").get()), nullptr);
}

// Settings changes that overlap on several runtime threads, while the main
// thread changes others: every change is kept, the last value of each key
// wins. Each round replaces all eight endpoints, so a change made on a stale
// copy of the file brings back an older round or drops an endpoint.
TEST_F(ModelCommandsTest, OverlappingSettingsChangesAreAllKept) {
  register_settings_commands(h.registry(), nullptr);
  register_policy_commands(h.registry());
  constexpr int k_rounds = 6;
  constexpr int k_threads = 4;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t context = 1024 + static_cast<std::uint32_t>(round);
    const std::string policies = (tmp() / ("policies-" + std::to_string(round))).string();
    std::vector<std::pair<std::string, std::shared_ptr<bridge::testing::PendingReply>>> calls;
    const auto start = [&](const std::string& name, Json args) {
      calls.emplace_back(name, h.start(name, bridge::Payload(std::move(args))));
    };
    for (int i = 0; i < 8; ++i) {
      start("local_endpoint_upsert",
            {{"endpoint", endpoint("ep" + std::to_string(i), "http://127.0.0.1:8000/v1", context)}});
    }
    start("set_strict_tls", {{"enabled", round % 2 == 0}});
    start("set_local_models_settings",
          {{"enabled", true}, {"baseUrl", nullptr}, {"numCtx", 2048 + round}, {"keepAlive", "5m"}});
    start("set_user_policies_dir", {{"dir", policies}});
    const auto answered = [&] {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.second->ready(); });
    };
    h.runtime().restart();
    std::vector<std::thread> runners;
    for (int t = 0; t < k_threads; ++t) {
      runners.emplace_back([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int turn = 0; turn < 100000 && !answered() && std::chrono::steady_clock::now() < deadline; ++turn) {
          h.runtime().run_one_for(std::chrono::milliseconds(20));
        }
      });
    }
    // Main-thread commands, answered here while the runners change the file.
    start("set_agent_chat_settings",
          {{"persistHistory", round % 2 == 1}, {"historyDir", nullptr}, {"saveToFile", true}, {"saveDir", nullptr}});
    start("set_developer_settings",
          {{"logToFile", false}, {"logDir", nullptr}, {"logLevel", "warn-" + std::to_string(round)}});
    for (auto& r : runners) r.join();
    ASSERT_TRUE(answered());
    for (const auto& [name, reply] : calls) EXPECT_EQ(reply->get(), velmora::json::Reply::success("null")) << name;

    const auto listed = call("local_endpoints_list");
    std::map<std::string, std::uint32_t> contexts;  // the order is the order of the first upserts
    for (const auto& e : listed) contexts[e["id"].get<std::string>()] = e["context_length"].get<std::uint32_t>();
    std::map<std::string, std::uint32_t> expected;
    for (int i = 0; i < 8; ++i) expected["ep" + std::to_string(i)] = context;
    EXPECT_EQ(contexts, expected) << listed.dump();
    const auto root = config::load_config();
    EXPECT_EQ(config::config_bool(root, "network", "strict_tls"), round % 2 == 0);
    EXPECT_EQ(call("get_local_models_settings")["num_ctx"], 2048 + round);
    EXPECT_EQ(config::config_string(root, "policy", "user_dir"), policies);
    EXPECT_EQ(config::config_bool(root, "agent_chat", "persist_history"), round % 2 == 1);
    EXPECT_EQ(config::config_string(root, "developer", "log_level"), "warn-" + std::to_string(round));
  }
}

}  // namespace
}  // namespace velmora::commands
