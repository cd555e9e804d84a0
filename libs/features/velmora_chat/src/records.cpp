/*
 * Turns JSON into chat records through the shared value reader; the parser runs with exceptions
 * off, so malformed bytes come back as an error result instead of a throw.
 */
#include "velmora/chat/records.hpp"

#include "velmora/json/record_reader.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::chat {

Result<ChatMessage> ChatMessage::read_json(const nlohmann::json& v) { return json::read_value<ChatMessage>(v); }

Result<ChatHistoryFile> read_chat_history_file(std::string_view bytes) {
  auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return fail("the file is not valid JSON");
  return json::read_value<ChatHistoryFile>(parsed);
}

}  // namespace velmora::chat
