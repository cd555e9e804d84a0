/*
 * Asks local model servers which models they offer and gathers the answers in status records. Both
 * status functions check the base URL first, then run a probe, and a probe gives either data or
 * one finished error sentence. Each request goes through probe_call, which words transport, status
 * and decoding failures with the texts its caller supplies. The status functions put such a
 * sentence in the error field instead of failing themselves, so one dead server does not hide the
 * others. Requests run one after another, never side by side.
 */
#include "velmora/llm/local_status.hpp"

#include <charconv>

#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/llm/providers.hpp"
#include "velmora/llm/request_bodies.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/llm/url_rules.hpp"

namespace velmora::llm {
namespace {

namespace asio = boost::asio;
using json::RecordReader;

struct VersionResp {
  std::string version;
  static Result<VersionResp> read_json(const nlohmann::json& v) {
    static const auto r = RecordReader<VersionResp>("VersionResp").field("version", &VersionResp::version);
    return r.read(v);
  }
};
struct TagModel {
  std::string name;
  std::uint64_t size = 0;
  static constexpr std::string_view json_name = "TagModel";
  static Result<TagModel> read_json(const nlohmann::json& v) {
    static const auto r =
        RecordReader<TagModel>("TagModel").field("name", &TagModel::name).defaulted("size", &TagModel::size);
    return r.read(v);
  }
};
struct TagsResp {
  std::vector<TagModel> models;
  static Result<TagsResp> read_json(const nlohmann::json& v) {
    static const auto r = RecordReader<TagsResp>("TagsResp").defaulted("models", &TagsResp::models);
    return r.read(v);
  }
};
struct ShowResp {
  std::vector<std::string> capabilities;
  static Result<ShowResp> read_json(const nlohmann::json& v) {
    static const auto r = RecordReader<ShowResp>("ShowResp").defaulted("capabilities", &ShowResp::capabilities);
    return r.read(v);
  }
};
struct ModelRow {
  std::string id;
  static constexpr std::string_view json_name = "ModelRow";
  static Result<ModelRow> read_json(const nlohmann::json& v) {
    static const auto r = RecordReader<ModelRow>("ModelRow").field("id", &ModelRow::id);
    return r.read(v);
  }
};
struct ModelsResp {
  std::vector<ModelRow> data;
  static Result<ModelsResp> read_json(const nlohmann::json& v) {
    static const auto r = RecordReader<ModelsResp>("ModelsResp").defaulted("data", &ModelsResp::data);
    return r.read(v);
  }
};

// Parse errors and shape errors leave in the same error type, so probe_call can put one prefix
// before both.
template <class T>
Result<T> decode(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  return T::read_json(*parsed);
}

// What a probe says at each way a call can fail.
struct ProbeTexts {
  std::string unreachable;     // nothing answers at the address
  std::string_view failed;     // prefix of any other transport failure
  std::string_view status;     // prefix of a status outside 2xx
  std::string_view bad_shape;  // prefix of a body that is not the expected record
};

// One probe request, its body decoded as T.
template <class T>
asio::awaitable<std::expected<T, std::string>> probe_call(const http::Client& client, http::Request request,
                                                          ProbeTexts texts) {
  auto reply = co_await client.send(std::move(request));
  if (!reply) {
    // Only a failed connection gets the whole prepared sentence; here the transport's own message
    // is dropped, while other failures keep theirs after the prefix.
    if (reply.error().is_connect()) co_return std::unexpected(std::move(texts.unreachable));
    co_return std::unexpected(std::string(texts.failed) + reply.error().message);
  }
  // The body of a refused request stays unread; the code alone is reported, as in "Ollama returned
  // HTTP 404".
  if (reply->status() < 200 || reply->status() > 299) {
    co_return std::unexpected(std::string(texts.status) + std::to_string(reply->status()));
  }
  auto text = co_await reply->read_all();
  if (!text) co_return std::unexpected(std::string(texts.bad_shape) + text.error().message);
  auto decoded = decode<T>(*text);
  if (!decoded) co_return std::unexpected(std::string(texts.bad_shape) + decoded.error().message);
  co_return std::move(*decoded);
}

// One GET or POST of the Ollama probe, decoded as T.
template <class T>
asio::awaitable<std::expected<T, std::string>> ollama_call(const http::Client& client, const http::Url& base,
                                                           std::string_view base_url, std::string path,
                                                           std::optional<std::string> body) {
  http::Request request;
  request.method = body ? "POST" : "GET";
  request.url = with_path(base, path);
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  ProbeTexts texts{"cannot reach Ollama at " + http::quotable_url(base_url) + " \u2014 is `ollama serve` running?",
                   "request to Ollama failed: ", "Ollama returned HTTP ", "unexpected Ollama response shape: "};
  auto decoded = co_await probe_call<T>(client, std::move(request), std::move(texts));
  co_return decoded;
}

// A dotted version as numbers; none when a part is not a number.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> out;
  // Each pass takes the text up to the next dot and cuts it at its first dash, so a suffix is
  // dropped per part and not from the whole. "v0.6.4-rc1" gives 0, 6, 4, and "1.2-beta.3" gives 1,
  // 2, 3.
  for (;;) {
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (const auto dash = part.find('-'); dash != std::string_view::npos) part = part.substr(0, dash);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    // Rejects empty text, "1..2", a trailing dot as in "1.", and a part that starts with a dash.
    if (part.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The error code catches a part without leading digits or too large for 64 bits; the end check
    // catches leftovers such as the b in "4b".
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

// Judges by the tag after the last colon, or by the whole name when there is none, ignoring ASCII
// case. "m:120B-Cloud" gives the tag "120b-cloud" and counts as cloud; "m:cloudy" does not.
bool is_cloud_model_name(std::string_view name) {
  const auto colon = name.rfind(':');
  std::string tag(colon == std::string_view::npos ? name : name.substr(colon + 1));
  for (auto& c : tag) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tag == "cloud" || tag.ends_with("-cloud");
}

// Compares the parts as numbers from the left, so "0.10.0" is at least "0.6.4" because 10 exceeds
// 6. When one list is a prefix of the other the shorter ranks lower: "0.6" is not at least
// "0.6.0". No value means that one of the two could not be parsed, which callers must keep apart
// from false.
std::optional<bool> version_at_least(std::string_view version, std::string_view minimum) {
  auto a = version_parts(version);
  auto b = version_parts(minimum);
  if (!a || !b) return std::nullopt;
  return !std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end());
}

// Asks for the version, then the tags, then the details of each model that is not a cloud one.
// Failure of either of the first two ends the probe. client and base_url are not copied into the
// coroutine, so the caller must keep both alive until the probe is done.
asio::awaitable<std::expected<OllamaProbe, std::string>> probe_ollama_server(const http::Client& client,
                                                                             std::string_view base_url) {
  auto base = http::parse_url(base_url);
  if (!base) {
    co_return std::unexpected("invalid Ollama URL `" + http::quotable_url(base_url) + "`: " + base.error());
  }
  OllamaProbe probe;
  auto version = co_await ollama_call<VersionResp>(client, *base, base_url, "/api/version", std::nullopt);
  if (!version) co_return std::unexpected(version.error());
  auto tags = co_await ollama_call<TagsResp>(client, *base, base_url, "/api/tags", std::nullopt);
  if (!tags) co_return std::unexpected(tags.error());
  probe.version = std::move(version->version);
  for (auto& model : tags->models) {
    if (is_cloud_model_name(model.name)) {
      // Cloud models are listed by name only and cost no /api/show request.
      probe.hidden_cloud_models.push_back(std::move(model.name));
      continue;
    }
    // The name is serialized as a JSON string so that a quote or backslash in it cannot break the
    // body.
    std::optional<std::string> body = "{\"model\":" + compact_json(nlohmann::json(model.name)) + "}";
    auto show = co_await ollama_call<ShowResp>(client, *base, base_url, "/api/show", std::move(body));
    bool tools = false;
    // A failed /api/show is not passed on: the model is still listed, with tools false.
    if (show) {
      for (const auto& c : show->capabilities) tools = tools || c == "tools";
    }
    probe.models.push_back(OllamaModelRow{std::move(model.name), model.size, tools});
  }
  co_return probe;
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> probe_models_endpoint(
    const http::Client& client, std::string_view base_url, const std::optional<core::SecretString>& token) {
  auto base = http::parse_url(base_url);
  if (!base) {
    co_return std::unexpected("invalid endpoint URL `" + http::quotable_url(base_url) + "`: " + base.error());
  }
  http::Request request;
  request.url = with_path(*base, "/models");
  // Without https or a loopback host the request still goes out, just without the token; a server
  // that insists on one then shows up as a status error.
  if (token && bearer_allowed(base_url)) request.bearer = token->clone();
  ProbeTexts texts{"cannot reach the endpoint at " + http::quotable_url(base_url) + " \u2014 is the server running?",
                   "request to the endpoint failed: ", "endpoint returned HTTP ", "unexpected /models response shape: "};
  auto decoded = co_await probe_call<ModelsResp>(client, std::move(request), std::move(texts));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  std::vector<std::string> ids;
  for (auto& row : decoded->data) ids.push_back(std::move(row.id));
  co_return ids;
}

asio::awaitable<LocalModelsStatus> local_models_status(bool enabled, std::string base_url,
                                                       std::optional<std::string> warning) {
  LocalModelsStatus status;
  status.enabled = enabled;
  status.base_url = base_url;
  status.warning = std::move(warning);
  if (!enabled) co_return status;
  if (auto rule = validate_ollama_base_url(base_url); !rule) {
    status.error = rule.error().message;
    co_return status;
  }
  auto client = build_provider_client(false, k_probe_timeout);
  auto probe = co_await probe_ollama_server(*client, base_url);
  if (!probe) {
    status.error = probe.error();
    co_return status;
  }
  status.reachable = true;
  // Must come before the next line, which moves the version string away. An unreadable version
  // leaves this field without a value.
  status.version_supported = version_at_least(probe->version, "0.6.4");
  status.version = std::move(probe->version);
  for (auto& row : probe->models) {
    // The id carries the "ollama:" prefix by which ProviderResolver::resolve recognizes it; the
    // plain name goes alongside.
    status.models.push_back(LocalModelInfo{"ollama:" + row.name, row.name, row.size, row.tools});
  }
  status.hidden_cloud_models = std::move(probe->hidden_cloud_models);
  co_return status;
}

// Returns one status per endpoint in the order given, reachable or not. The list is taken by
// value, so the reference held by the loop stays valid while a probe is suspended.
asio::awaitable<std::vector<EndpointStatus>> local_endpoints_status(std::vector<EndpointTarget> endpoints,
                                                                    TokenReader read_token) {
  std::vector<EndpointStatus> out;
  for (const auto& endpoint : endpoints) {
    auto client = endpoint_http_client(endpoint.base_url, k_probe_timeout);
    EndpointStatus status;
    status.id = endpoint.id;
    status.name = endpoint.name;
    status.kind = endpoint.kind;
    // Endpoint "lab" and model "m1" make "endpoint:lab/m1", the form resolve splits again at the
    // first slash.
    const std::string prefix = "endpoint:" + endpoint.id + "/";
    if (auto rule = validate_endpoint_url(endpoint.base_url); !rule) {
      status.error = rule.error().message;
    } else if (endpoint.kind == EndpointKind::openai_compat) {
      // read_token may be empty, in which case the endpoint is asked without a token.
      std::optional<core::SecretString> token = read_token ? read_token(endpoint.id) : std::nullopt;
      auto ids = co_await probe_models_endpoint(*client, endpoint.base_url, token);
      if (!ids) {
        status.error = ids.error();
      } else {
        status.reachable = true;
        // The /models answer is read for ids alone, so tool support stays unknown rather than
        // false.
        for (auto& id : *ids) status.models.push_back(ModelInfo{prefix + id, id, std::nullopt});
      }
    } else {
      auto probe = co_await probe_ollama_server(*client, endpoint.base_url);
      if (!probe) {
        status.error = probe.error();
      } else {
        status.reachable = true;
        for (auto& row : probe->models) status.models.push_back(ModelInfo{prefix + row.name, row.name, row.tools});
        status.hidden_cloud_models = std::move(probe->hidden_cloud_models);
      }
    }
    out.push_back(std::move(status));
  }
  co_return out;
}

void write_json(json::Writer& w, EndpointKind kind) { w.value(to_text(kind)); }

}  // namespace velmora::llm
