/*
 * Opens a model's reply as a stream of decoded items, through the cloud client or by a direct POST
 * to a local server. A cloud, compat or Ollama provider turns the TurnRequest into a JSON body in
 * its wire format, and once the call succeeds the byte source is joined with a decoder for that
 * format in a DecodedStream. The consumer pulls with next(), and bytes are read only when the
 * decoder has nothing ready. Failures before the stream opens come back as a ProviderStreamError;
 * later read errors are handed to the decoder.
 */
#include "velmora/llm/providers.hpp"

#include "velmora/core/utf8.hpp"
#include "velmora/http/trust.hpp"
#include "velmora/llm/budget.hpp"
#include "velmora/llm/decoders.hpp"
#include "velmora/llm/request_bodies.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/llm/url_rules.hpp"

namespace velmora::llm {
namespace {

namespace asio = boost::asio;

// Lets a DecodedStream read from an HTTP response, which this object owns. Errors shrink to their
// message, and an empty optional passes through as the end of the body.
class ResponseSource final : public ByteSource {
 public:
  explicit ResponseSource(http::Response response) : response_(std::move(response)) {}
  asio::awaitable<std::expected<std::optional<std::string>, std::string>> next_chunk() override {
    auto chunk = co_await response_.next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error().message);
    co_return std::move(*chunk);
  }

 private:
  http::Response response_;
};

// Pulls body pieces into a decoder until it has an item or has ended.
class DecodedStream final : public EventStream {
 public:
  DecodedStream(std::unique_ptr<ByteSource> body, std::unique_ptr<StreamDecoder> decoder)
      : body_(std::move(body)), decoder_(std::move(decoder)) {}

  asio::awaitable<std::optional<ProviderItem>> next() override {
    for (;;) {
      // Items come before the finished check, so whatever the decoder still queues is delivered
      // after the body has ended.
      if (auto item = decoder_->pop()) co_return item;
      if (decoder_->finished()) {
        // Frees the body at the end instead of waiting for the stream to be destroyed. A further
        // next() does not reach the null body_ as long as the decoder stays finished, because that
        // is checked first.
        body_.reset();
        co_return std::nullopt;
      }
      auto chunk = co_await body_->next_chunk();
      if (!chunk) {
        // A read error is not returned here; the decoder takes it, and the next pass picks up what
        // it makes of it. The loop relies on fail and finish leaving the decoder with an item or
        // finished, as otherwise it would read past the end.
        decoder_->fail(chunk.error());
      } else if (!*chunk) {
        decoder_->finish();
      } else {
        decoder_->feed(**chunk);
      }
    }
  }

 private:
  std::unique_ptr<ByteSource> body_;
  std::unique_ptr<StreamDecoder> decoder_;
};

// Serves both cloud formats; whatever is not messages is treated as responses. The provider must
// outlive the awaited stream() call, since format_ is read again after the reply has opened.
class CloudProvider final : public ModelProvider {
 public:
  CloudProvider(WireFormat format, std::shared_ptr<CloudClient> cloud, std::optional<core::SecretString> own_key)
      : format_(format), cloud_(std::move(cloud)), own_key_(std::move(own_key)) {}

  asio::awaitable<OpenResult> stream(TurnRequest request) const override {
    // A view into own_key_, so the secret is not copied here; without a key of its own the builder
    // gets no value.
    std::optional<std::string_view> key;
    if (own_key_) key = own_key_->expose();
    const bool messages = format_ == WireFormat::messages;
    std::string body = compact_json(messages ? build_messages_request(request, key)
                                             : build_responses_request(request, key));
    auto cloud = cloud_;
    // One co_await per statement: g++ 12 mishandles a co_await in each branch of ?:.
    CloudStreamResult opened = std::unexpected(CloudClientError{});
    if (messages) {
      opened = co_await cloud->stream_cloud_messages(std::move(body));
    } else {
      opened = co_await cloud->stream_cloud_responses(std::move(body));
    }
    if (!opened) co_return std::unexpected(ProviderStreamError::cloud(opened.error()));
    std::unique_ptr<EventStream> stream = std::make_unique<DecodedStream>(std::move(*opened), make_decoder(format_));
    co_return stream;
  }

 private:
  WireFormat format_;
  std::shared_ptr<CloudClient> cloud_;
  std::optional<core::SecretString> own_key_;
};

// What differs between the two local back ends.
struct LocalWords {
  std::string_view path;
  std::string_view cannot_reach_prefix;
  std::string_view cannot_reach_suffix;
  std::string_view failed_prefix;
  std::string_view status_prefix;
};

constexpr LocalWords k_compat_words{"/chat/completions", "cannot reach the endpoint at ",
                                    " \u2014 is the server running?",
                                    "request to the endpoint failed: ", "endpoint returned HTTP "};
constexpr LocalWords k_ollama_words{"/api/chat", "cannot reach Ollama at ", " \u2014 is `ollama serve` running?",
                                    "request to Ollama failed: ", "Ollama returned HTTP "};

// Sends the body once and sorts the outcome into no connection, other transport failure, a status
// outside 2xx, or an open stream. client, base and base_url refer to data of the calling coroutine
// or its provider, so those must live until this is done.
asio::awaitable<OpenResult> post_local(const http::Client& client, const http::Url& base, std::string_view base_url,
                                       const LocalWords& words, std::string body,
                                       std::optional<core::SecretString> bearer, WireFormat format,
                                       std::uint32_t num_ctx) {
  http::Request request;
  request.method = "POST";
  request.url = with_path(base, words.path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.bearer = std::move(bearer);
  request.body = std::move(body);
  auto reply = co_await client.send(std::move(request));
  if (!reply) {
    if (reply.error().is_connect()) {
      co_return std::unexpected(ProviderStreamError::local(std::string(words.cannot_reach_prefix) +
                                                           http::quotable_url(base_url) +
                                                           std::string(words.cannot_reach_suffix)));
    }
    co_return std::unexpected(ProviderStreamError::local(std::string(words.failed_prefix) + reply.error().message));
  }
  if (reply->status() < 200 || reply->status() > 299) {
    auto text = co_await reply->read_all();
    // The server's own explanation follows the code, as in "endpoint returned HTTP 404: no such
    // model". It is decoded lossily because an error body need not be valid UTF-8, and a failed
    // read leaves that part empty.
    co_return std::unexpected(ProviderStreamError::local(std::string(words.status_prefix) +
                                                         std::to_string(reply->status()) + ": " +
                                                         core::decode_utf8_lossy(text ? *text : std::string())));
  }
  // The response moves into the source and the source into the stream, so reading can go on after
  // this coroutine and its locals are gone.
  std::unique_ptr<EventStream> stream = std::make_unique<DecodedStream>(
      std::make_unique<ResponseSource>(std::move(*reply)), make_decoder(format, num_ctx));
  co_return stream;
}

class CompatProvider final : public ModelProvider {
 public:
  explicit CompatProvider(CompatProviderConfig config) : config_(std::move(config)) {}

  // The URL rule and the context check come first, so a request that fails either is never sent.
  asio::awaitable<OpenResult> stream(TurnRequest request) const override {
    auto base = endpoint_url(config_.base_url);
    if (!base) co_return std::unexpected(ProviderStreamError::local(base.error().message));
    if (auto fits = context_preflight(request, config_.context_length); !fits) co_return std::unexpected(fits.error());
    std::string body = compact_json(build_compat_request(request, config_.context_length));
    std::optional<core::SecretString> bearer;
    // A configured token is left out, without an error, when the URL is neither https nor
    // loopback.
    if (config_.token && bearer_allowed(config_.base_url)) bearer = config_.token->clone();
    co_return co_await post_local(*config_.client, *base, config_.base_url, k_compat_words, std::move(body),
                                  std::move(bearer), WireFormat::openai_compat, 0);
  }

 private:
  CompatProviderConfig config_;
};

class OllamaProvider final : public ModelProvider {
 public:
  explicit OllamaProvider(OllamaProviderConfig config) : config_(std::move(config)) {}

  asio::awaitable<OpenResult> stream(TurnRequest request) const override {
    auto base = config_.is_endpoint ? endpoint_url(config_.base_url) : ollama_base_url(config_.base_url);
    if (!base) co_return std::unexpected(ProviderStreamError::local(base.error().message));
    // num_ctx has to be the same value in three places: this check, the request body and the
    // decoder.
    if (auto fits = context_preflight(request, config_.num_ctx); !fits) co_return std::unexpected(fits.error());
    std::string body = compact_json(build_ollama_request(request, config_.keep_alive, config_.num_ctx));
    co_return co_await post_local(*config_.client, *base, config_.base_url, k_ollama_words, std::move(body),
                                  std::nullopt, WireFormat::ollama, config_.num_ctx);
  }

 private:
  OllamaProviderConfig config_;
};

}  // namespace

// Plain http is accepted for loopback alone, because elsewhere the token would cross the network
// unencrypted.
bool bearer_allowed(std::string_view base_url) { return is_https_url(base_url) || is_loopback_url(base_url); }

std::unique_ptr<ModelProvider> make_cloud_messages_provider(std::shared_ptr<CloudClient> cloud,
                                                            std::optional<core::SecretString> own_key) {
  return std::make_unique<CloudProvider>(WireFormat::messages, std::move(cloud), std::move(own_key));
}
std::unique_ptr<ModelProvider> make_cloud_responses_provider(std::shared_ptr<CloudClient> cloud,
                                                             std::optional<core::SecretString> own_key) {
  return std::make_unique<CloudProvider>(WireFormat::responses, std::move(cloud), std::move(own_key));
}
std::unique_ptr<ModelProvider> make_openai_compat_provider(CompatProviderConfig config) {
  return std::make_unique<CompatProvider>(std::move(config));
}
std::unique_ptr<ModelProvider> make_ollama_provider(OllamaProviderConfig config) {
  return std::make_unique<OllamaProvider>(std::move(config));
}

// Fails each call with the stored text, which lets resolve report a missing endpoint at the first
// turn instead of returning null.
asio::awaitable<OpenResult> UnavailableProvider::stream(TurnRequest) const {
  co_return std::unexpected(ProviderStreamError::local(text_));
}

std::string ProviderStreamError::text() const {
  switch (kind) {
    case Kind::cloud: return detail;
    case Kind::malformed_sse: return "provider returned malformed SSE: " + detail;
    case Kind::stream_ended: return "stream ended before a Completed event";
    case Kind::local_model: return "local model error: " + detail;
    case Kind::context_window_exceeded:
      return "context window exceeded: conversation \u2248" + std::to_string(estimated_tokens) +
             " tokens does not fit the local model window of " + std::to_string(window_tokens) +
             ". Recover context instead of retrying the same read: use read_scrollback with a small max_bytes (or its "
             "match parameter) rather than re-reading whole rings, and prefer commands whose output answers the "
             "question directly";
  }
  // Reached only by a kind that matches no case, since each case returns.
  return detail;
}

// The timeout becomes the client's total limit, separate from the fixed connect limit. Probes pass
// k_probe_timeout, while resolve passes none for the clients that stream replies.
std::shared_ptr<const http::Client> build_provider_client(bool use_os_trust,
                                                          std::optional<std::chrono::milliseconds> timeout) {
  http::ClientSettings settings = use_os_trust ? http::platform_tls_settings() : http::ClientSettings{};
  settings.connect_timeout = k_connect_timeout;
  settings.total_timeout = timeout;
  return std::make_shared<const http::Client>(std::move(settings));
}

// Platform trust settings are taken for https alone; plain http does no TLS and has no certificate
// to check.
std::shared_ptr<const http::Client> endpoint_http_client(std::string_view base_url,
                                                         std::optional<std::chrono::milliseconds> timeout) {
  return build_provider_client(is_https_url(base_url), timeout);
}

}  // namespace velmora::llm
