/*
 * Checks the one-pass text delta readers in two ways: a fixed event per wire format must decode to
 * known bytes, and a large corpus must never get an answer that differs from the strict record
 * reader. The corpus joins recorded streams with events built from k_shapes, each varied by its
 * text, by swapped fields, by trailing bytes and by truncation. Every payload goes to all four
 * readers, whichever format it was built for, so an answer to another format's event is checked
 * too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scan_agreement.hpp"
#include "support.hpp"

namespace velmora::llm {
namespace {

// The JSON of every event and line of the recorded streams.
std::vector<std::string> recorded_payloads() {
  std::vector<std::string> out;
  for (const char* file : {"messages.sse", "responses.sse", "compat.sse", "ollama.ndjson"}) {
    std::istringstream lines(test::read_data(file));
    for (std::string line; std::getline(lines, line);) {
      // Server-sent event streams carry JSON behind "data: ", six characters, while the ndjson
      // file has bare objects. Event names and blank lines match neither test and are dropped.
      if (line.starts_with("data: ")) {
        out.push_back(line.substr(6));
      } else if (line.starts_with("{")) {
        out.push_back(line);
      }
    }
  }
  return out;
}

// Both halves are raw JSON source: before stops just inside the opening quote of the text and
// after starts with the closing quote. Whatever goes between them must already be escaped, which
// also lets a test put malformed escapes there.
struct Shape {
  const char* name;
  const char* before;  // the event up to the text
  const char* after;   // the event after the text
};

// One text delta event of each format.
const Shape k_shapes[] = {
    {"messages", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")", "\"}}"},
    {"responses", R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"delta":")", "\"}"},
    {"compat", R"({"id":"c1","choices":[{"index":0,"delta":{"role":"assistant","content":")",
     "\"},\"finish_reason\":null}],\"usage\":null}"},
    {"ollama", R"({"model":"m","message":{"role":"assistant","content":")", "\"},\"done\":false}"},
};

TEST(Scanners, TakeEachFormatsTextDelta) {
  // Plain text, escapes of every kind, a BMP \u escape and multi-byte text.
  const std::string text = R"(up \"x\" \\ \/ \b\f\n\r\t \u00e9 r)"
                           "\xC3\xA9seau \xE2\x86\x92";
  const std::string decoded = "up \"x\" \\ / \b\f\n\r\t \xC3\xA9 r\xC3\xA9seau \xE2\x86\x92";
  const std::string event_of[] = {
      k_shapes[0].before + text + k_shapes[0].after,
      k_shapes[1].before + text + k_shapes[1].after,
      k_shapes[2].before + text + k_shapes[2].after,
      k_shapes[3].before + text + k_shapes[3].after,
  };
  EXPECT_EQ(scan::messages_text_delta(event_of[0]), decoded);
  EXPECT_EQ(scan::responses_text_delta(event_of[1]), decoded);
  EXPECT_EQ(scan::compat_text_deltas(event_of[2]), std::vector<std::string>{decoded});
  EXPECT_EQ(scan::ollama_text_delta(event_of[3]), decoded);
  for (const auto& event : event_of) EXPECT_TRUE(testing::scanners_agree(event)) << event;
}

TEST(Scanners, AnswerAsTheRecordsDoOrDecline) {
  std::vector<std::string> corpus = recorded_payloads();
  // Texts and fields the strict reader refuses or reads differently.
  const std::vector<std::string> texts = {
      "", "plain", R"(\ud83d\ude00)", R"(\udc00)", R"(\u12)", R"(\x)", "\x01", "\xC3", "\xFF", R"(a\)",
  };
  // Each pair is text to find and its replacement. A pair applies only to shapes that contain the
  // first string, so the "done" pairs touch the ollama event alone.
  const std::vector<std::pair<std::string, std::string>> swaps = {
      {"\"index\":0", "\"index\":-1"},
      {"\"index\":0", "\"index\":0.0"},
      {"\"index\":0", "\"index\":4294967296"},
      {"\"index\":0", "\"index\":1,\"index\":2"},
      {"\"index\":0", "\"index\":01"},
      {"\"text_delta\"", "\"input_json_delta\""},
      {"\"text\":", "\"text\":null,\"text\":"},
      {"\"type\":", "\"t\\u0079pe\":"},
      {"\"done\":false", "\"done\":true"},
      {"\"done\":false", "\"done\":null"},
      {"\"done\":false", "\"done\":0"},
      {"\"finish_reason\":null", "\"finish_reason\":\"stop\""},
      {"\"usage\":null", "\"usage\":{}"},
      {"\"usage\":null", "\"error\":null"},
      {"\"item_id\":\"msg_1\"", "\"item_id\":5"},
      {"\"item_id\":\"msg_1\"", "\"item\":null"},
      {"\"model\":\"m\"", "\"model\":[1,{\"a\":[true,false,null,-2,1e5]}]"},
      {"\"model\":\"m\"", "\"model\":- 2"},
      {"\"model\":\"m\"", "\"model\":-\t2"},
      {"\"model\":\"m\"", "\"prompt_eval_count\":3"},
      {"\"role\":\"assistant\"", "\"content\":\"a\""},
      {"{", "[ "},
      {"{", " \t\r\n{ "},
      {"\"delta\":{", "\"delta\":[\"text_delta\",\"x\"],\"d\":{"},
  };
  for (const auto& shape : k_shapes) {
    for (const auto& text : texts) {
      const std::string event = shape.before + text + shape.after;
      corpus.push_back(event);
      // Extra non-space bytes after the object make the document invalid, whereas the trailing
      // space and newline of the next entry are legal JSON whitespace.
      corpus.push_back(event + " x");
      corpus.push_back(event + " \n");
      for (const auto& [from, to] : swaps) {
        // Only the first match is replaced: in the messages event the "type" swap changes the
        // outer key and leaves the one inside delta alone.
        if (const auto at = event.find(from); at != std::string::npos) {
          corpus.push_back(std::string(event).replace(at, from.size(), to));
        }
      }
      // Cut anywhere.
      for (std::size_t n = 0; n < event.size(); n += 3) corpus.push_back(event.substr(0, n));
    }
  }
  // scanners_agree accepts a reader that declines, so readers that declined everything would pass
  // the loop. Counting the answers rules that out.
  std::size_t answered = 0;
  for (const auto& data : corpus) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(testing::scanners_agree(data));
    answered += scan::messages_text_delta(data).has_value() + scan::responses_text_delta(data).has_value() +
                scan::compat_text_deltas(data).has_value() + scan::ollama_text_delta(data).has_value();
  }
  // The readers do answer for most well-formed deltas, not only decline.
  EXPECT_GT(answered, 40u);
}

}  // namespace
}  // namespace velmora::llm
