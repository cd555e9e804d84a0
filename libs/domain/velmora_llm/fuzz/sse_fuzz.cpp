// The event-stream stage and the three formats framed by it, fed whole and
// in small pieces; and the input read as one event by the one-pass readers.
#include <cstdlib>

#include "../tests/scan_agreement.hpp"
#include "invariance.hpp"
#include "velmora/llm/stages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::llm;
  // The input as one event's JSON: the one-pass readers answer as the records do.
  if (!testing::scanners_agree(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  fuzz::check(WireFormat::messages, data, size);
  fuzz::check(WireFormat::responses, data, size);
  fuzz::check(WireFormat::openai_compat, data, size);
  SseDecoder sse;
  std::vector<SseEvent> events;
  (void)sse.feed(std::string_view(reinterpret_cast<const char*>(data), size), events);
  sse.finish(events);
  return 0;
}
