/*
 * Converts chat messages to and from JSON and reads a whole history file. A message is one object
 * whose "role" selects the variant: reading dispatches on that tag, and writing emits it first,
 * followed by the variant's own keys. Both directions spell the keys out separately, so a key
 * changed in one must change in the other for written messages to read back.
 */
#include "velmora/chat/records.hpp"

#include "velmora/json/record_reader.hpp"
#include "velmora/json/tagged.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::chat {

Result<ChatMessage> ChatMessage::read_json(const nlohmann::json& v) {
  using M = ChatMessage;
  // Built on the first call and reused by later ones; initialization of a local static is
  // thread-safe.
  static const auto reader =
      json::TaggedReader<M>("ChatMessage", "role")
          .fields<M::User>("user", "User", json::RecordReader<M::User>("User").field("text", &M::User::text))
          .fields<M::Assistant>("assistant", "Assistant",
                                json::RecordReader<M::Assistant>("Assistant").field("text", &M::Assistant::text))
          .fields<M::ToolUse>("tool_use", "ToolUse",
                              json::RecordReader<M::ToolUse>("ToolUse")
                                  .field("id", &M::ToolUse::id)
                                  .field("name", &M::ToolUse::name)
                                  .field("input", &M::ToolUse::input)
                                  .field("output", &M::ToolUse::output)
                                  .field("is_error", &M::ToolUse::is_error));
  return reader.read(v);
}

void write_json(json::Writer& w, const ChatMessage& message) {
  w.begin_object();
  std::visit(
      [&w](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ChatMessage::ToolUse>) {
          json::write_member(w, "role", "tool_use");
          json::write_member(w, "id", m.id);
          json::write_member(w, "name", m.name);
          json::write_member(w, "input", m.input);
          json::write_member(w, "output", m.output);
          json::write_member(w, "is_error", m.is_error);
        } else {
          // Whatever is neither ToolUse nor User is written as "assistant", so a new variant with
          // a text member would compile and take that role.
          json::write_member(w, "role", std::is_same_v<T, ChatMessage::User> ? "user" : "assistant");
          json::write_member(w, "text", m.text);
        }
      },
      message.value);
  w.end_object();
}

Result<ChatHistoryFile> read_chat_history_file(std::string_view bytes) {
  // The false argument turns off exceptions: bad syntax comes back as a discarded value and
  // becomes an error result.
  auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return fail("the file is not valid JSON");
  return json::read_value<ChatHistoryFile>(parsed);
}

}  // namespace velmora::chat
