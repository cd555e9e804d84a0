// The line stage and the Ollama format, fed whole and in small pieces; and the
// input read as one line by the one-pass readers.
#include <cstdlib>

#include "../tests/scan_agreement.hpp"
#include "invariance.hpp"
#include "velmora/llm/stages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::llm;
  // The input as one event's JSON: the one-pass readers answer as the records do.
  if (!testing::scanners_agree(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  fuzz::check(WireFormat::ollama, data, size);
  NdjsonSplitter lines;
  std::vector<NdjsonItem> out;
  lines.feed(std::string_view(reinterpret_cast<const char*>(data), size), out);
  lines.finish(out);
  return 0;
}
