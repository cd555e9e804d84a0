#pragma once

// The four reply formats, each a pure decoder: reply bytes in (cut anywhere),
// provider items out. A decoder is driven by whoever reads the body:
//
//   auto d = make_decoder(WireFormat::messages);
//   d->feed(piece); ... d->finish();        // or d->fail(read error text)
//   while (auto item = d->pop()) ...;       // d->done(): nothing more will come

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/llm/provider.hpp"

namespace velmora::llm {

enum class WireFormat : unsigned char { messages, responses, openai_compat, ollama };

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;

  // Bytes of the body; ignored once the decoder has finished.
  void feed(std::string_view bytes) {
    if (!finished_) on_bytes(bytes);
  }
  // The body ended.
  void finish() {
    if (!finished_) on_end();
    finished_ = true;
  }
  // Reading the body failed with `text`.
  void fail(std::string_view text) {
    if (!finished_) on_fail(text);
    finished_ = true;
  }

  std::optional<ProviderItem> pop() {
    if (queue_.empty()) return std::nullopt;
    ProviderItem item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  // Finished and every item handed out: the stream has ended.
  bool done() const { return finished_ && queue_.empty(); }
  bool finished() const { return finished_; }

 protected:
  virtual void on_bytes(std::string_view bytes) = 0;
  virtual void on_end() = 0;
  virtual void on_fail(std::string_view text) = 0;

  void push(ProviderEvent event) { queue_.emplace_back(std::move(event)); }
  void push_error(ProviderStreamError error) {
    queue_.emplace_back(std::unexpected(std::move(error)));
    finished_ = true;
  }
  void stop() { finished_ = true; }

 private:
  std::deque<ProviderItem> queue_;
  bool finished_ = false;
};

// `num_ctx` is the window the Ollama decoder checks the final prompt count
// against; the other formats ignore it.
std::unique_ptr<StreamDecoder> make_decoder(WireFormat format, std::uint32_t num_ctx = 0);

}  // namespace velmora::llm
