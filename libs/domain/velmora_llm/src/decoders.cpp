/*
 * Decodes the streamed replies of four wire formats into the same items: text deltas, whole tool
 * calls, token usage and errors. Bytes are split into events or lines, and those that may be plain
 * text first go through a quick scan; what the scan declines is read as a full record. Tool calls
 * that arrive in fragments are gathered in a map and pushed once complete. This state belongs to a
 * single stream, which has to end with its format's closing event, or on_end reports an error.
 */
#include "velmora/llm/decoders.hpp"

#include <map>
#include <vector>

#include "event_scanner.hpp"
#include "json_text.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/llm/stages.hpp"
#include "wire_records.hpp"

namespace velmora::llm {
namespace {

constexpr std::string_view k_log_target = "velmora_llm::messages";

// The three formats framed as server-sent events.
class SseFramed : public StreamDecoder {
 protected:
  // Receives one framed event at a time, in stream order; the format classes differ mainly in this
  // method.
  virtual void on_event(const SseEvent& event) = 0;

  void on_bytes(std::string_view bytes) override {
    events_.clear();
    auto failure = sse_.feed(bytes, events_);
    for (const auto& e : events_) {
      // An event may finish the decoder while later ones from the same bytes are still waiting;
      // those are dropped.
      if (finished()) return;
      on_event(e);
    }
    // Reported after the loop, so that events framed before the bad input are still delivered.
    if (failure && !finished()) push_error(ProviderStreamError::malformed("event-stream error: " + *failure));
  }
  void on_fail(std::string_view text) override {
    push_error(ProviderStreamError::malformed("event-stream error: Transport error: " + std::string(text)));
  }

 private:
  SseDecoder sse_;
  // Holds the events of the current on_bytes call only. It is a member so that its storage can be
  // reused from call to call.
  std::vector<SseEvent> events_;
};

// Dispatches on the SSE event name. Usage is collected from message_start and message_delta and
// goes out at message_stop; tool calls are assembled between the start and the stop of their
// content block.
class MessagesDecoder final : public SseFramed {
  struct Accumulator {
    std::string id, name, partial_json;
  };

  void on_event(const SseEvent& e) override {
    const auto& name = e.name;
    if (name == "message_start") {
      auto r = wire::read_text<wire::AnthropicMessageStart>(e.data);
      if (!r) return push_error(ProviderStreamError::malformed("message_start: " + r.error().message));
      const auto& u = r->message.usage;
      // Counts that are missing become 0, so a message_start also resets whatever usage_ held.
      usage_.input_uncached = u && u->input_tokens ? *u->input_tokens : 0;
      usage_.input_cache_write = u && u->cache_creation_input_tokens ? *u->cache_creation_input_tokens : 0;
      usage_.input_cache_read = u && u->cache_read_input_tokens ? *u->cache_read_input_tokens : 0;
      usage_.output = u && u->output_tokens ? *u->output_tokens : 0;
    } else if (name == "message_delta") {
      auto r = wire::read_text<wire::AnthropicMessageDelta>(e.data);
      if (!r) return push_error(ProviderStreamError::malformed("message_delta: " + r.error().message));
      // The delta's count replaces the earlier one and is not added to it: 1 at the start and then
      // 25 gives 25.
      if (r->usage && r->usage->output_tokens) usage_.output = *r->usage->output_tokens;
    } else if (name == "content_block_start") {
      auto r = wire::read_text<wire::AnthropicContentBlockStart>(e.data);
      if (!r) return push_error(ProviderStreamError::malformed("content_block_start: " + r.error().message));
      const auto& head = r->content_block;
      // Other block types need no state: text is pushed straight from its deltas.
      if (head.type != "tool_use") return;
      if (!head.id) return push_error(ProviderStreamError::malformed("tool_use start missing id"));
      if (!head.name) return push_error(ProviderStreamError::malformed("tool_use start missing name"));
      // Keyed by block index, because later deltas and the stop event name the block only by that
      // index.
      calls_[r->index] = Accumulator{*head.id, *head.name, {}};
    } else if (name == "content_block_delta") {
      // The quick path for text. A nullopt does not mean bad data, only that the full record has
      // to be read.
      if (auto text = scan::messages_text_delta(e.data)) return push(TextDelta{std::move(*text)});
      auto r = wire::read_text<wire::AnthropicContentBlockDelta>(e.data);
      if (!r) return push_error(ProviderStreamError::malformed("content_block_delta: " + r.error().message));
      if (r->delta.type == "text_delta" && r->delta.text) {
        push(TextDelta{std::move(*r->delta.text)});
      } else if (r->delta.type == "input_json_delta" && r->delta.partial_json) {
        // Fragments are joined unparsed, since one alone is seldom valid JSON. A fragment for a
        // block that was not opened as tool_use is ignored.
        if (auto it = calls_.find(r->index); it != calls_.end()) it->second.partial_json += *r->delta.partial_json;
      }
    } else if (name == "content_block_stop") {
      auto r = wire::read_text<wire::AnthropicContentBlockStop>(e.data);
      if (!r) return push_error(ProviderStreamError::malformed("content_block_stop: " + r.error().message));
      auto it = calls_.find(r->index);
      // The stop of a text block or of any other block without an accumulator ends here.
      if (it == calls_.end()) return;
      // Taken out of the map before parsing, so calls_ holds open blocks only and the index is
      // free again whatever the parse gives.
      Accumulator call = std::move(it->second);
      calls_.erase(it);
      // A tool called without arguments may send no fragment at all; that counts as an empty
      // object.
      auto input = json::parse_text(call.partial_json.empty() ? std::string_view("{}") : call.partial_json);
      if (!input) {
        return push_error(ProviderStreamError::malformed("tool_use input JSON for " + call.name + ": " +
                                                         input.error().message + ": " + call.partial_json));
      }
      push(RawToolCall{std::move(call.id), std::move(call.name), std::move(*input)});
    } else if (name == "message_stop") {
      saw_stop_ = true;
      push(usage_);
    } else if (name == "error") {
      push_error(ProviderStreamError::malformed("provider error: " + e.data));
    } else if (name == "ping" || name.empty()) {
    } else {
      // Unknown event types are logged and skipped, so a new kind of event does not break the
      // stream.
      VLOG_WARN(k_log_target, "unhandled Anthropic event type event={}", name);
    }
  }

  void on_end() override {
    // Without message_stop the reply may be cut short, even if text has already been passed on.
    if (!saw_stop_) push_error(ProviderStreamError::ended());
  }

  TokenUsage usage_;
  // Tool calls whose content block has started but not yet stopped.
  std::map<std::uint32_t, Accumulator> calls_;
  bool saw_stop_ = false;
};

// Dispatches on the type field inside the JSON, not on the SSE event name. A function call is
// opened by output_item.added, grows through argument deltas and is completed by output_item.done.
class ResponsesDecoder final : public SseFramed {
  struct Pending {
    std::string call_id, name, arguments;
  };

  void on_event(const SseEvent& e) override {
    // This marker is not JSON, so it has to be caught before the scan and the record reader. It
    // counts as a premature end unless a completion event came first.
    if (e.data == "[DONE]") {
      stop();
      if (!saw_completion_) push_error(ProviderStreamError::ended());
      return;
    }
    if (auto text = scan::responses_text_delta(e.data)) return push(TextDelta{std::move(*text)});
    auto r = wire::read_text<wire::RespEvent>(e.data);
    if (!r) return push_error(ProviderStreamError::malformed("responses event: " + r.error().message + ": " + e.data));
    const auto& type = r->type;
    if (type == "response.output_text.delta") {
      if (r->delta) push(TextDelta{std::move(*r->delta)});
    } else if (type == "response.output_item.added") {
      const auto& item = r->item;
      if (item && item->type == "function_call" && item->id && item->call_id && item->name) {
        // Keyed by the item id and not by call_id, because the argument deltas refer to item_id.
        // An item lacking one of these fields is not stored; complete() then works from the final
        // item alone.
        pending_[*item->id] = Pending{*item->call_id, *item->name, item->arguments.value_or("")};
      }
    } else if (type == "response.function_call_arguments.delta") {
      if (r->item_id && r->delta) {
        if (auto it = pending_.find(*r->item_id); it != pending_.end()) it->second.arguments += *r->delta;
      }
    } else if (type == "response.output_item.done") {
      if (r->item && r->item->type == "function_call") complete(*r->item);
    } else if (type == "response.completed" || type == "response.incomplete") {
      if (r->response && r->response->usage) {
        const auto& u = *r->response->usage;
        const std::uint64_t cached = u.input_tokens_details && u.input_tokens_details->cached_tokens
                                         ? *u.input_tokens_details->cached_tokens
                                         : 0;
        const std::uint64_t input = u.input_tokens.value_or(0);
        // The input count includes cached tokens, so they are taken off: 1000 input with 800
        // cached gives 200 uncached and 800 cached. If the cached count were the larger, the
        // difference is held at 0 instead of wrapping.
        usage_ = TokenUsage{input >= cached ? input - cached : 0, 0, cached, u.output_tokens.value_or(0)};
      }
      // An incomplete response counts as a proper end too, for instance when the output limit was
      // reached. If the event has no usage, the zeros in usage_ are pushed.
      saw_completion_ = true;
      push(usage_);
    } else if (type == "error" || type == "response.failed") {
      push_error(ProviderStreamError::malformed("provider error: " + failure_text(e.data, type == "error")));
    }
  }

  // The failure's own message when the event carries one, else its data.
  static std::string failure_text(const std::string& data, bool top_level) {
    auto parsed = json::parse_text(data);
    if (parsed && parsed->is_object()) {
      const nlohmann::json* holder = &*parsed;
      // An "error" event has its message at the top level, while response.failed nests it under
      // response.error. If a step on that path is missing, holder becomes null and the raw data is
      // returned.
      if (!top_level) {
        auto r = parsed->find("response");
        holder = r != parsed->end() && r->is_object() ? &*r : nullptr;
        if (holder) {
          auto err = holder->find("error");
          holder = err != holder->end() && err->is_object() ? &*err : nullptr;
        }
      }
      if (holder) {
        if (auto m = holder->find("message"); m != holder->end() && m->is_string()) return m->get<std::string>();
      }
    }
    return data;
  }

  // Pushes a finished function call. The entry gathered from earlier events takes precedence;
  // without one, the final item has to supply call_id and name itself.
  void complete(const wire::RespItem& item) {
    std::optional<Pending> pending;
    if (item.id) {
      if (auto it = pending_.find(*item.id); it != pending_.end()) {
        pending = std::move(it->second);
        // Each gathered entry is used once, so pending_ keeps only calls that are still open.
        pending_.erase(it);
      }
    }
    std::string call_id, name;
    if (pending) {
      call_id = pending->call_id;
      name = pending->name;
    } else {
      if (!item.call_id) return push_error(ProviderStreamError::malformed("responses function_call missing call_id"));
      if (!item.name) return push_error(ProviderStreamError::malformed("responses function_call missing name"));
      call_id = *item.call_id;
      name = *item.name;
    }
    // Streamed arguments come first, then those of the final item, then "{}". Fragments {"a" and
    // :1} thus give {"a":1}, even if the final item repeats the whole text.
    std::string arguments = pending && !pending->arguments.empty()       ? pending->arguments
                            : item.arguments && !item.arguments->empty() ? *item.arguments
                                                                         : std::string("{}");
    auto input = json::parse_text(arguments);
    if (!input) {
      return push_error(ProviderStreamError::malformed("responses function_call arguments (" + name +
                                                       "): " + input.error().message + ": " + arguments));
    }
    push(RawToolCall{std::move(call_id), std::move(name), std::move(*input)});
  }

  void on_end() override {
    if (!saw_completion_) push_error(ProviderStreamError::ended());
  }

  TokenUsage usage_;
  // Open function calls by item id.
  std::map<std::string, Pending> pending_;
  bool saw_completion_ = false;
};

// Decodes chat-completions chunks. Tool calls arrive in pieces by index and are completed by a
// finish_reason or by [DONE]; usage is held back until [DONE], since its chunk may follow the one
// with the finish_reason.
class CompatDecoder final : public SseFramed {
  struct Accumulator {
    std::string arguments;
    std::optional<std::string> id, name;
  };

  void on_event(const SseEvent& e) override {
    const std::string_view data = core::trim_white_space(e.data);
    // An event with blank data carries nothing and is not treated as malformed.
    if (data.empty()) return;
    if (data == "[DONE]") {
      // Pushes calls that no finish_reason completed. If one of them is faulty, its error takes
      // the place of the usage.
      if (flush()) push(usage_);
      stop();
      return;
    }
    // An empty list also means the chunk was fully handled, for example one whose content is an
    // empty string. Only nullopt leads on to the full record.
    if (auto texts = scan::compat_text_deltas(data)) {
      for (auto& text : *texts) push(TextDelta{std::move(text)});
      return;
    }
    auto r = wire::read_text<wire::CompatChunk>(data);
    if (!r) return push_error(ProviderStreamError::malformed("chat-completions chunk: " + r.error().message));
    if (r->error) return push_error(ProviderStreamError::local("endpoint error: " + compact_json(*r->error)));
    if (r->usage) {
      const std::uint64_t cached = r->usage->prompt_tokens_details ? r->usage->prompt_tokens_details->cached_tokens : 0;
      const std::uint64_t prompt = r->usage->prompt_tokens;
      // Prompt tokens include the cached ones, so the two are separated as in ResponsesDecoder.
      usage_ = TokenUsage{prompt >= cached ? prompt - cached : 0, 0, cached, r->usage->completion_tokens};
    }
    bool ok = true;
    for (auto& choice : r->choices) {
      if (choice.delta.content && !choice.delta.content->empty()) push(TextDelta{std::move(*choice.delta.content)});
      if (choice.delta.tool_calls) {
        for (auto& piece : *choice.delta.tool_calls) {
          // The first piece for an index creates the entry; later pieces usually bring just more
          // arguments.
          auto& acc = calls_[piece.index];
          // Empty ids and names are skipped, so that a later piece with "" does not wipe out the
          // value already received.
          if (piece.id && !piece.id->empty()) acc.id = std::move(piece.id);
          if (piece.function) {
            if (piece.function->name && !piece.function->name->empty()) acc.name = std::move(piece.function->name);
            if (piece.function->arguments) acc.arguments += *piece.function->arguments;
          }
        }
      }
      // After a failed flush, further choices in this chunk do not flush again, so one chunk
      // reports at most one flush error.
      if (choice.finish_reason && ok) ok = flush();
    }
  }

  // Completes the gathered calls in index order; false after an error.
  bool flush() {
    // The map is emptied before anything is pushed. The usual second flush at [DONE] then finds
    // nothing and no call goes out twice.
    auto calls = std::move(calls_);
    calls_.clear();
    for (auto& [index, acc] : calls) {
      // Without a name the call cannot be matched to a tool, so it ends in an error, as does bad
      // argument text.
      if (!acc.name) {
        push_error(ProviderStreamError::malformed("tool_call stream ended without a function name"));
        return false;
      }
      const std::string_view text = core::trim_white_space(acc.arguments);
      // Trimming serves only to detect blank arguments, which count as an empty object; otherwise
      // the untrimmed text is parsed.
      auto input = json::parse_text(text.empty() ? std::string_view("{}") : std::string_view(acc.arguments));
      if (!input || !input->is_object()) {
        push_error(ProviderStreamError::malformed("tool_call arguments for " + *acc.name + ": not a JSON object"));
        return false;
      }
      // A call without an id gets a generated one, because the tool's result has to refer to its
      // call by id.
      push(RawToolCall{acc.id ? *acc.id : "compat_" + core::new_uuid_v4(), *acc.name, std::move(*input)});
    }
    return true;
  }

  // Needs no flag of its own: the proper finish is [DONE], which stops the decoder, so an end
  // reached here is premature.
  void on_end() override { push_error(ProviderStreamError::ended()); }

  TokenUsage usage_;
  std::map<std::uint32_t, Accumulator> calls_;
};

// Decodes newline-delimited JSON. Tool calls arrive whole within a record, so no fragments are
// gathered; the record with done set brings the usage and stops the decoder.
class OllamaDecoder final : public StreamDecoder {
 public:
  // The window has to be the num_ctx sent with the request, otherwise the truncation check
  // compares against the wrong size.
  explicit OllamaDecoder(std::uint32_t num_ctx) : num_ctx_(num_ctx) {}

 private:
  void on_bytes(std::string_view bytes) override {
    lines_.clear();
    splitter_.feed(bytes, lines_);
    take_lines();
  }
  void on_end() override {
    lines_.clear();
    // Whatever the splitter still holds is decoded before the end is judged, since the closing
    // record may be among it.
    splitter_.finish(lines_);
    take_lines();
    if (!finished()) push_error(ProviderStreamError::ended());
  }
  void on_fail(std::string_view text) override {
    push_error(ProviderStreamError::local("stream error: " + std::string(text)));
  }

  void take_lines() {
    for (auto& item : lines_) {
      // Lines after the closing record or after an error that finished the decoder are ignored.
      if (finished()) return;
      if (auto* err = std::get_if<NdjsonError>(&item)) {
        push_error(ProviderStreamError::malformed(err->text));
      } else {
        decode(std::get<std::string>(item));
      }
    }
  }

  void decode(const std::string& line) {
    if (auto text = scan::ollama_text_delta(line)) {
      // The scan accepts a record with empty content; it is handled, but no empty delta is pushed.
      if (!text->empty()) push(TextDelta{std::move(*text)});
      return;
    }
    auto r = wire::read_text<wire::OllamaChunk>(line);
    if (!r) return push_error(ProviderStreamError::malformed("ollama chunk: " + r.error().message));
    if (r->error) return push_error(ProviderStreamError::local("Ollama error: " + *r->error));
    if (r->message) {
      if (r->message->content && !r->message->content->empty()) push(TextDelta{std::move(*r->message->content)});
      if (r->message->tool_calls) {
        for (auto& call : *r->message->tool_calls) {
          const std::string& name = call.function.name;
          nlohmann::json input;
          const auto& args = call.function.arguments;
          // Arguments are accepted in three forms: null stands for no arguments, a string has to
          // parse to an object, and an object is taken as it is. Numbers, booleans and arrays are
          // errors.
          if (args.is_null()) {
            input = nlohmann::json::object();
          } else if (args.is_string()) {
            auto parsed = json::parse_text(args.get_ref<const std::string&>());
            if (!parsed || !parsed->is_object()) {
              return push_error(ProviderStreamError::malformed("tool_call arguments for " + name +
                                                               ": string payload is not a JSON object"));
            }
            input = std::move(*parsed);
          } else if (args.is_object()) {
            input = args;
          } else {
            return push_error(ProviderStreamError::malformed("tool_call arguments for " + name +
                                                             ": expected object, got " + compact_json(args)));
          }
          // An id is made up if the record has none, so that the tool's result can refer to the
          // call.
          std::string id = call.id && !call.id->empty() ? *call.id : "ollama_" + core::new_uuid_v4();
          push(RawToolCall{std::move(id), name, std::move(input)});
        }
      }
    }
    if (r->done) {
      if (r->prompt_eval_count) {
        const std::uint64_t count = *r->prompt_eval_count;
        // Adds a margin of 256 tokens, capped at the largest value so that the sum cannot wrap and
        // slip under the window.
        const std::uint64_t padded = count > UINT64_MAX - 256 ? UINT64_MAX : count + 256;
        // A prompt that fills the window almost completely is taken as a sign of truncation. With
        // a window of 4096, a count of 3840 is an error and 3839 passes. The text and calls of
        // this record have already been pushed by then.
        if (padded >= num_ctx_) {
          return push_error(ProviderStreamError::local(
              "context truncation detected: the local model evaluated " + std::to_string(count) + " tokens of a " +
              std::to_string(num_ctx_) +
              "-token window \u2014 earlier conversation (possibly including system instructions) was silently "
              "dropped. Raise the context window in Settings \u2192 Local models, or start a new chat."));
        }
      }
      push(TokenUsage{r->prompt_eval_count.value_or(0), 0, 0, r->eval_count.value_or(0)});
      stop();
    }
  }

  std::uint32_t num_ctx_;
  NdjsonSplitter splitter_;
  std::vector<NdjsonItem> lines_;
};

}  // namespace

// Creates a fresh decoder, one for each stream, as the state is not reset between streams. num_ctx
// matters to the Ollama format only. A value outside the enumerators gives a null pointer.
std::unique_ptr<StreamDecoder> make_decoder(WireFormat format, std::uint32_t num_ctx) {
  switch (format) {
    case WireFormat::messages: return std::make_unique<MessagesDecoder>();
    case WireFormat::responses: return std::make_unique<ResponsesDecoder>();
    case WireFormat::openai_compat: return std::make_unique<CompatDecoder>();
    case WireFormat::ollama: return std::make_unique<OllamaDecoder>(num_ctx);
  }
  return nullptr;
}

}  // namespace velmora::llm
