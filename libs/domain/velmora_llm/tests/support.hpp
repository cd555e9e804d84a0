#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/http/client.hpp"
#include "velmora/llm/cloud_client.hpp"
#include "velmora/llm/decoders.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::llm::test {

// "text:<t>", "call:<id>:<name>:<input>", "usage:<a>,<b>,<c>,<d>" or "error:<text>".
std::string describe(const ProviderItem& item);

// Feeds `stream` cut at `cuts` (ascending offsets), then the end.
std::vector<std::string> decode_all(WireFormat format, std::string_view stream,
                                    const std::vector<std::size_t>& cuts = {}, std::uint32_t num_ctx = 16384);

std::string read_data(std::string_view name);

// Reads a provider's whole reply: the opening failure alone, or every item.
std::vector<std::string> run_provider(const ModelProvider& provider, TurnRequest request);

// A cloud account client that posts to a proxy on loopback: `base_url` +
// "/v1/messages" or "/v1/responses"; a status outside 2xx becomes its error.
class LoopbackCloudClient final : public CloudClient {
 public:
  explicit LoopbackCloudClient(std::string base_url) : base_url_(std::move(base_url)) {}
  boost::asio::awaitable<CloudStreamResult> stream_cloud_messages(std::string body) override;
  boost::asio::awaitable<CloudStreamResult> stream_cloud_responses(std::string body) override;

 private:
  boost::asio::awaitable<CloudStreamResult> post(std::string path, std::string body);
  std::string base_url_;
  http::Client client_;
};

}  // namespace velmora::llm::test
