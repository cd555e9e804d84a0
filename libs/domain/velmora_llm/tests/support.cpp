/*
 * Helpers that turn decoder and provider output into plain strings, so tests can compare whole
 * replies as lists. decode_all drives a decoder directly from bytes, and run_provider drives a
 * provider through its stream; both pass each item to describe. LoopbackCloudClient posts request
 * bodies over real HTTP and hands the reply back as a ByteSource, through a small adapter around
 * the response.
 */
#include "support.hpp"

#include <fstream>
#include <sstream>

#include "velmora/llm/request_bodies.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::llm::test {

namespace asio = boost::asio;

std::string describe(const ProviderItem& item) {
  if (!item) return "error:" + item.error().text();
  const auto& e = *item;
  if (const auto* t = std::get_if<TextDelta>(&e)) return "text:" + t->text;
  if (const auto* c = std::get_if<RawToolCall>(&e))
    return "call:" + c->id + ":" + c->name + ":" + compact_json(c->input);
  // Usage is the last alternative left; std::get would throw if the event held anything else.
  const auto& u = std::get<TokenUsage>(e);
  return "usage:" + std::to_string(u.input_uncached) + "," + std::to_string(u.input_cache_write) + "," +
         std::to_string(u.input_cache_read) + "," + std::to_string(u.output);
}

std::vector<std::string> decode_all(WireFormat format, std::string_view stream, const std::vector<std::size_t>& cuts,
                                    std::uint32_t num_ctx) {
  auto decoder = make_decoder(format, num_ctx);
  std::vector<std::string> out;
  auto drain = [&] {
    while (auto item = decoder->pop()) out.push_back(describe(*item));
  };
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Offsets must ascend because the length is an unsigned difference. Cuts {3, 7} on a 10-byte
    // stream feed bytes 0-2, 3-6 and then 7-9 after the loop; with no cuts the whole stream goes
    // in at once.
    decoder->feed(stream.substr(from, cut - from));
    drain();
    from = cut;
  }
  decoder->feed(stream.substr(from));
  drain();
  // Ending the input can itself release items or an error, so the decoder is drained once more
  // afterwards.
  decoder->finish();
  drain();
  return out;
}

std::string read_data(std::string_view name) {
  // Binary mode keeps line endings as recorded, which matters for offsets and framing. A file that
  // cannot be opened yields an empty string.
  std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/" + std::string(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> run_provider(const ModelProvider& provider, TurnRequest request) {
  // The coroutine lambda captures by reference. That holds because block_on runs it to completion
  // inside this one expression, while the lambda and both parameters are still alive.
  return runtime::block_on([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto opened = co_await provider.stream(std::move(request));
    if (!opened) {
      out.push_back("open-error:" + opened.error().text());
      co_return out;
    }
    // The bound ends the test even if a provider never signals the end of its stream.
    for (int i = 0; i < 10000; ++i) {
      auto item = co_await (*opened)->next();
      if (!item) break;
      out.push_back(describe(*item));
    }
    co_return out;
  }());
}

namespace {

// Owns the response, so the connection's body stays readable for as long as the caller keeps the
// source. Errors are reduced to their message text, and an empty optional passes through as the
// end of the body.
class ResponseBody final : public ByteSource {
 public:
  explicit ResponseBody(http::Response r) : r_(std::move(r)) {}
  asio::awaitable<std::expected<std::optional<std::string>, std::string>> next_chunk() override {
    auto chunk = co_await r_.next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error().message);
    co_return std::move(*chunk);
  }

 private:
  http::Response r_;
};

}  // namespace

asio::awaitable<CloudStreamResult> LoopbackCloudClient::stream_cloud_messages(std::string body) {
  co_return co_await post("/v1/messages", std::move(body));
}
asio::awaitable<CloudStreamResult> LoopbackCloudClient::stream_cloud_responses(std::string body) {
  co_return co_await post("/v1/responses", std::move(body));
}

// Both strings are taken by value so that they live in the coroutine frame across the suspension
// in send. The path is appended as is, so base_url_ should not end in a slash.
asio::awaitable<CloudStreamResult> LoopbackCloudClient::post(std::string path, std::string body) {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + path;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  auto reply = co_await client_.send(std::move(request));
  if (!reply) co_return std::unexpected(CloudClientError{"HTTP transport error: " + reply.error().message});
  // The check comes before the response is wrapped, so a caller never receives the body of a
  // failed request as a stream.
  if (reply->status() < 200 || reply->status() > 299) {
    co_return std::unexpected(CloudClientError{"cloud API returned " + std::to_string(reply->status())});
  }
  std::unique_ptr<ByteSource> source = std::make_unique<ResponseBody>(std::move(*reply));
  co_return source;
}

}  // namespace velmora::llm::test
