/*
 * Renders decoded items as strings and aborts the process when two runs over the same bytes give
 * different lists. The first input byte picks the piece size and the rest is the stream; each run
 * gets a fresh decoder, so no state passes between them.
 */
#pragma once

// Shared by the two fuzzers: a stream decoded whole and decoded in pieces
// must give the same items.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/llm/decoders.hpp"
#include "velmora/llm/request_bodies.hpp"

namespace velmora::llm::fuzz {

inline std::string describe(const ProviderItem& item) {
  if (!item) return "error:" + item.error().text();
  if (const auto* t = std::get_if<TextDelta>(&*item)) return "text:" + t->text;
  if (const auto* c = std::get_if<RawToolCall>(&*item)) {
    // Made-up ids differ from run to run; only their prefix is compared.
    const bool made_up = c->id.size() > 36 && (c->id.starts_with("compat_") || c->id.starts_with("ollama_"));
    // Cuts the last 36 characters: a 43-character "compat_" id leaves just "compat_".
    return "call:" + (made_up ? c->id.substr(0, c->id.size() - 36) : c->id) + ":" + c->name + ":" +
           compact_json(c->input);
  }
  const auto& u = std::get<TokenUsage>(*item);
  return "usage:" + std::to_string(u.input_uncached) + "," + std::to_string(u.input_cache_read) + "," +
         std::to_string(u.output);
}

inline std::vector<std::string> decode(WireFormat format, std::string_view stream, std::size_t step) {
  auto d = make_decoder(format, 4096);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stream.size(); i += step) {
    // substr shortens the last piece to what is left.
    d->feed(stream.substr(i, step));
    while (auto item = d->pop()) out.push_back(describe(*item));
  }
  d->finish();
  while (auto item = d->pop()) out.push_back(describe(*item));
  if (!d->done()) std::abort();
  return out;
}

inline void check(WireFormat format, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // Between 1 and 17, so decode's loop always advances; a byte of 20 gives 4.
  const std::size_t step = 1 + data[0] % 17;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The + 1 keeps the step above zero for an empty stream, which is finished without being fed.
  if (decode(format, stream, stream.size() + 1) != decode(format, stream, step)) std::abort();
}

}  // namespace velmora::llm::fuzz
