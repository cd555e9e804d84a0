#pragma once

// Whether the one-pass text delta readers answer as the strict reader and the
// records do: a reader that declines agrees, one that answers must give what
// the records give. Shared by the decoder tests and the fuzzers.

#include <string>
#include <string_view>
#include <vector>

#include "../src/event_scanner.hpp"
#include "../src/wire_records.hpp"

namespace velmora::llm::testing {

inline bool scanners_agree(std::string_view data) {
  if (auto text = scan::messages_text_delta(data)) {
    auto r = wire::read_text<wire::AnthropicContentBlockDelta>(data);
    if (!r || r->delta.type != "text_delta" || !r->delta.text || *r->delta.text != *text) return false;
  }
  if (auto text = scan::responses_text_delta(data)) {
    auto r = wire::read_text<wire::RespEvent>(data);
    if (!r || r->type != "response.output_text.delta" || !r->delta || *r->delta != *text) return false;
  }
  if (auto texts = scan::compat_text_deltas(data)) {
    auto r = wire::read_text<wire::CompatChunk>(data);
    if (!r || r->error || r->usage) return false;
    std::vector<std::string> expected;
    for (const auto& choice : r->choices) {
      if (choice.finish_reason || choice.delta.tool_calls) return false;
      if (choice.delta.content && !choice.delta.content->empty()) expected.push_back(*choice.delta.content);
    }
    if (expected != *texts) return false;
  }
  if (auto text = scan::ollama_text_delta(data)) {
    auto r = wire::read_text<wire::OllamaChunk>(data);
    if (!r || r->error || r->done || r->prompt_eval_count || r->eval_count || !r->message || r->message->tool_calls ||
        !r->message->content || *r->message->content != *text) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::llm::testing
