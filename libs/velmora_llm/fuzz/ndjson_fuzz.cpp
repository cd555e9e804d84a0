// The line stage and the Ollama format, fed whole and in small pieces.
#include "invariance.hpp"
#include "velmora/llm/stages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::llm;
  fuzz::check(WireFormat::ollama, data, size);
  NdjsonSplitter lines;
  std::vector<NdjsonItem> out;
  lines.feed(std::string_view(reinterpret_cast<const char*>(data), size), out);
  lines.finish(out);
  return 0;
}
