#pragma once

// What the cloud model providers need of the cloud account client: an
// authorised streaming POST of a JSON body to the proxy's "/v1/messages" or
// "/v1/responses", with the account's token refresh and one retry inside.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/llm/provider.hpp"

namespace velmora::llm {

// A reply body in pieces: a piece, none at its end, or the read error's text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> next_chunk() = 0;
};

using CloudStreamResult = std::expected<std::unique_ptr<ByteSource>, CloudClientError>;

class CloudClient {
 public:
  virtual ~CloudClient() = default;
  // `body` is the JSON text; a 2xx answer gives its body.
  virtual boost::asio::awaitable<CloudStreamResult> stream_cloud_messages(std::string body) = 0;
  virtual boost::asio::awaitable<CloudStreamResult> stream_cloud_responses(std::string body) = 0;
};

}  // namespace velmora::llm
